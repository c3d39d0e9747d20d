#include "UrlEncode.h"

namespace tarnbox::protocol {

namespace {
bool staysAsIs(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '*';
}
} // namespace

std::string PercentEncode(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 2);
    AppendPercentEncoded(bytes, out);
    return out;
}

void AppendPercentEncoded(std::string_view bytes, std::string& out)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (staysAsIs(c)) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0x0F]);
        }
    }
}

} // namespace tarnbox::protocol
