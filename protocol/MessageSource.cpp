#include "MessageSource.h"

#include "UrlEncode.h"

namespace tarnbox::protocol {

std::string AttachmentAddress(std::string_view mailBaseUrl, std::string_view messageId, std::string_view attachmentId)
{
    std::string address(mailBaseUrl);
    address += "?view=att&attid=";
    address += PercentEncode(attachmentId);
    address += "&th=";
    address += PercentEncode(messageId);
    address += "&disp=attd";
    return address;
}

std::string OriginalAddress(std::string_view mailBaseUrl, std::string_view messageId)
{
    return std::string(mailBaseUrl) + "?view=om&th=" + PercentEncode(messageId);
}

std::string SafeFileName(std::string_view name)
{
    constexpr std::size_t kMaxBytes = 200;
    std::string out;
    for (const char ch : name) {
        const auto c = static_cast<unsigned char>(ch);
        out += c < 0x20 || c == 0x7F || ch == '/' || ch == '\\' ? '_' : ch;
    }
    // Leading dots hide a file and "..", once a separator is gone, is no longer a way up; a
    // leading blank or dash is left alone, as a file dialog would take it.
    for (char& ch : out) {
        if (ch != '.')
            break;
        ch = '_';
    }
    if (out.size() > kMaxBytes) {
        std::size_t cut = kMaxBytes;
        while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80)
            --cut; // not inside a UTF-8 sequence
        out.resize(cut);
    }
    return out.empty() ? std::string("attachment") : out;
}

} // namespace tarnbox::protocol
