#pragma once
// The fields of a request to the mail service, however its client sent them: the query of a
// GET, an url-encoded body or a multipart body (folded part headers and a boundary lost to a
// folded Content-Type line included).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnbox::service {

struct FormField
{
    std::string name;
    std::string value;
    std::string filename;    // a file part's name as sent
    std::string contentType; // a part's own Content-Type
    bool file = false;       // the part carried a filename parameter
};

class Form
{
public:
    // The first field of that name (the body's before the query's), or "".
    std::string value(std::string_view name) const;
    const FormField* find(std::string_view name) const;
    std::vector<std::string> values(std::string_view name) const;
    bool has(std::string_view name) const { return find(name) != nullptr; }
    void add(FormField field) { fields_.push_back(std::move(field)); }
    // name=value pairs joined by "&", "+" as a blank; a pair without "=" has an empty value.
    void addUrlEncoded(std::string_view text);

private:
    std::vector<FormField> fields_;
};

constexpr std::size_t kMaxFormParts = 64;

// The parts of a multipart/form-data body; nullopt and the reason when the body cannot be
// read whole (a part without a name, a header line that is no header, the closing boundary
// missing), so that no part is ever dropped in silence.
std::optional<std::vector<FormField>> parseMultipart(std::string_view contentType, std::string_view body,
                                                     std::string& problem);

} // namespace tarnbox::service
