// Multipart bodies are outside input: any bytes are either refused with a reason, or read into
// parts that are pieces of the body and that, written out again with a boundary of their own,
// read back the same.

#include "service/Forms.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using namespace tarnbox::service;

std::string quoted(const std::string& text)
{
    std::string out = "\"";
    for (char ch : text) {
        if (ch == '"' || ch == '\\') {
            out += '\\';
        }
        out += ch;
    }
    return out + "\"";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The first line is the Content-Type, the rest the body.
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t eol = input.find('\n');
    const std::string_view type = eol == std::string_view::npos ? std::string_view() : input.substr(0, eol);
    const std::string_view body = eol == std::string_view::npos ? input : input.substr(eol + 1);
    std::string problem;
    const auto parts = parseMultipart(type, body, problem);
    if (!parts) {
        if (problem.empty()) {
            std::abort(); // a refusal always says why
        }
        return 0;
    }
    if (parts->size() > kMaxFormParts) {
        std::abort();
    }
    const std::string boundary = "fuzz-boundary-7f3a9c";
    std::string again;
    for (const FormField& f : *parts) {
        if (f.name.empty() || body.find(f.value) == std::string_view::npos ||
            f.value.find(boundary) != std::string::npos) {
            if (f.name.empty() || body.find(f.value) == std::string_view::npos) {
                std::abort();
            }
            return 0; // the round trip would need another boundary
        }
        if (f.name.find_first_of("\r\n") != std::string::npos ||
            f.filename.find_first_of("\r\n") != std::string::npos ||
            f.contentType.find_first_of("\r\n") != std::string::npos) {
            std::abort(); // header values never keep a line break
        }
        again += "--" + boundary + "\r\nContent-Disposition: form-data; name=" + quoted(f.name);
        if (f.file) {
            again += "; filename=" + quoted(f.filename);
        }
        if (!f.contentType.empty()) {
            again += "\r\nContent-Type: " + f.contentType;
        }
        again += "\r\n\r\n" + f.value + "\r\n";
    }
    again += "--" + boundary + "--\r\n";
    std::string problemAgain;
    const auto reread = parseMultipart("multipart/form-data; boundary=" + boundary, again, problemAgain);
    if (!reread || reread->size() != parts->size()) {
        std::abort();
    }
    for (std::size_t i = 0; i < parts->size(); ++i) {
        const FormField& a = (*parts)[i];
        const FormField& b = (*reread)[i];
        if (a.name != b.name || a.value != b.value || a.filename != b.filename || a.file != b.file ||
            a.contentType != b.contentType) {
            std::abort();
        }
    }
    return 0;
}
