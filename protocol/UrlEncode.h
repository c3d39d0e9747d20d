#pragma once

#include <string>
#include <string_view>

namespace tarnbox::protocol {

// Form and address encoding: ASCII letters, digits, "-", ".", "_" and "*" stay; a blank becomes
// "%20"; every other byte becomes "%XX" with upper-case hex digits. Works on code-page bytes.
std::string PercentEncode(std::string_view bytes);
// The same, appended to out.
void AppendPercentEncoded(std::string_view bytes, std::string& out);

} // namespace tarnbox::protocol
