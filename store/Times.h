#pragma once

#include "Store.h"

#include <cstdint>

namespace tarnbox::store {

// Times are kept as milliseconds since 1970 (UTC).
inline std::int64_t ToMillis(Time at)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
}

inline Time FromMillis(std::int64_t millis)
{
    return Time(std::chrono::duration_cast<Time::duration>(std::chrono::milliseconds(millis)));
}

} // namespace tarnbox::store
