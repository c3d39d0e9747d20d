#include "ContentTypes.h"

#include <algorithm>
#include <utility>

namespace tarnbox::protocol {

std::string ContentTypeOf(std::string_view fileName)
{
    static const std::pair<std::string_view, std::string_view> kTypes[] = {
        {"txt", "text/plain"},
        {"csv", "text/csv"},
        {"htm", "text/html"},
        {"html", "text/html"},
        {"png", "image/png"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},
        {"webp", "image/webp"},
        {"svg", "image/svg+xml"},
        {"pdf", "application/pdf"},
        {"zip", "application/zip"},
        {"json", "application/json"},
        {"xml", "application/xml"},
        {"gz", "application/gzip"},
        {"doc", "application/msword"},
        {"odt", "application/vnd.oasis.opendocument.text"},
        {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
        {"mp3", "audio/mpeg"},
        {"ogg", "audio/ogg"},
        {"mp4", "video/mp4"},
    };
    const auto dot = fileName.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return "application/octet-stream";
    std::string extension(fileName.substr(dot + 1));
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    for (const auto& [ext, type] : kTypes)
        if (ext == extension)
            return std::string(type);
    return "application/octet-stream";
}

} // namespace tarnbox::protocol
