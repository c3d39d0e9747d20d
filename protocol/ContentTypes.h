#pragma once

#include <string>
#include <string_view>

namespace tarnbox::protocol {

// The content type a file goes out with when it is sent as it is, from its name's extension (any
// case); "application/octet-stream" for one not known.
std::string ContentTypeOf(std::string_view fileName);

} // namespace tarnbox::protocol
