#pragma once

// Fuzz input as an element list: the bytes split at every NUL.
#include "protocol/DataPack.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tarnbox::fuzz {

inline protocol::ElementList ElementsFrom(const std::uint8_t* data, std::size_t size)
{
    protocol::ElementList list;
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    for (;;) {
        const std::size_t at = rest.find('\0');
        list.add(rest.substr(0, at));
        if (at == std::string_view::npos)
            break;
        rest.remove_prefix(at + 1);
    }
    return list;
}

} // namespace tarnbox::fuzz
