/*
 * Turns url-encoded and multipart request text into named fields. A form keeps its fields in the
 * order they were added and searches them from the front, so whoever adds first wins a lookup by
 * name. The multipart reader settles the boundary, then walks from delimiter to delimiter, reading
 * each part's headers, their parameters and the bytes up to the next delimiter. The first problem
 * ends the walk with a reason and no parts, so a caller never sees half a form.
 */
#include "service/Forms.h"

#include "service/Text.h"

namespace tarnbox::service {

namespace {

constexpr std::size_t kMaxPartHeaderBytes = 8192;
constexpr std::size_t kMaxBoundary = 200;

bool blank(char ch)
{
    return ch == ' ' || ch == '\t';
}

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && (blank(text.front()) || text.front() == '\r' || text.front() == '\n')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (blank(text.back()) || text.back() == '\r' || text.back() == '\n')) {
        text.remove_suffix(1);
    }
    return text;
}

// The value of one `;`-separated parameter of a header value (quoted or not), or nullopt.
std::optional<std::string> parameter(std::string_view header, std::string_view name)
{
    // Whatever stands before the first semicolon is the header's main value and is skipped;
    // without a semicolon the loop never runs.
    std::size_t i = header.find(';');
    while (i != std::string_view::npos && i < header.size()) {
        ++i;
        while (i < header.size() && blank(header[i])) {
            ++i;
        }
        const std::size_t eq = header.find('=', i);
        const std::size_t semi = header.find(';', i);
        // This segment has no "=" of its own, so it is passed over: in "form-data; x; name=a" the
        // "=" found from x lies beyond the next semicolon.
        if (eq == std::string_view::npos || (semi != std::string_view::npos && semi < eq)) {
            i = semi;
            continue;
        }
        const std::string key = toLower(trimmed(header.substr(i, eq - i)));
        std::size_t at = eq + 1;
        while (at < header.size() && blank(header[at])) {
            ++at;
        }
        std::string value;
        if (at < header.size() && header[at] == '"') {
            // A quoted string; a backslash keeps the character after it.
            for (++at; at < header.size() && header[at] != '"'; ++at) {
                if (header[at] == '\\' && at + 1 < header.size()) {
                    ++at;
                }
                value += header[at];
            }
            if (at >= header.size()) {
                return std::nullopt; // never closed
            }
            ++at;
            // The search resumes behind the closing quote, so a semicolon inside the quotes does
            // not split the value: filename="a;b.txt" yields a;b.txt.
            i = header.find(';', at);
        } else {
            const std::size_t end = header.find(';', at);
            value = std::string(trimmed(header.substr(at, end == std::string_view::npos ? end : end - at)));
            i = end;
        }
        // Only the key was lower-cased, so callers must pass the name in lower case.
        if (key == name) {
            return value;
        }
    }
    return std::nullopt;
}

// The header lines of one part, folded lines joined to the line they continue.
std::optional<std::vector<std::pair<std::string, std::string>>> partHeaders(std::string_view block,
                                                                            std::string& problem)
{
    std::vector<std::pair<std::string, std::string>> headers;
    std::size_t pos = 0;
    while (pos < block.size()) {
        std::size_t end = block.find("\r\n", pos);
        if (end == std::string_view::npos) {
            end = block.size();
        }
        const std::string_view line = block.substr(pos, end - pos);
        // For a last line without a line break this lands past the end of the block, which ends
        // the loop.
        pos = end + 2;
        // Lines are cut at CR LF pairs only, so a lone CR or LF would otherwise end up inside a
        // header value.
        if (line.find_first_of("\r\n") != std::string_view::npos) {
            problem = "a part's header holds a bare line break";
            return std::nullopt;
        }
        if (!line.empty() && blank(line.front())) {
            if (headers.empty()) {
                problem = "a part's headers begin with a continued line";
                return std::nullopt;
            }
            if (!trimmed(line).empty()) {
                // A fold becomes one blank, but none is put before the first text of a value that
                // was empty so far.
                headers.back().second += headers.back().second.empty() ? "" : " ";
                headers.back().second += trimmed(line);
            }
            continue;
        }
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0) {
            problem = "a part holds a header line that is no header";
            return std::nullopt;
        }
        // Names are stored in lower case because parseMultipart compares them with lower-case
        // literals.
        headers.emplace_back(toLower(trimmed(line.substr(0, colon))), std::string(trimmed(line.substr(colon + 1))));
    }
    return headers;
}

std::optional<std::string> boundaryOf(std::string_view contentType, std::string_view body)
{
    if (auto b = parameter(contentType, "boundary"); b && !b->empty()) {
        return b;
    }
    // The boundary parameter was on a folded line that the header reader did not keep: the
    // body's first line is the boundary itself.
    if (body.substr(0, 2) != "--") {
        return std::nullopt;
    }
    const std::size_t end = body.find("\r\n");
    // An end of 2 or less means the line is just "--". The length limit applies to this guessed
    // boundary, not to one given as a parameter.
    if (end == std::string_view::npos || end <= 2 || end - 2 > kMaxBoundary) {
        return std::nullopt;
    }
    std::string_view b = body.substr(2, end - 2);
    while (!b.empty() && blank(b.back())) {
        b.remove_suffix(1);
    }
    // A blank inside the line marks it as ordinary text rather than a boundary.
    if (b.empty() || b.find_first_of(" \t") != std::string_view::npos) {
        return std::nullopt;
    }
    return std::string(b);
}

} // namespace

// The pointer leads into the field vector, so adding another field may invalidate it.
const FormField* Form::find(std::string_view name) const
{
    for (const FormField& f : fields_) {
        if (f.name == name) {
            return &f;
        }
    }
    return nullptr;
}

std::string Form::value(std::string_view name) const
{
    const FormField* f = find(name);
    return f ? f->value : std::string();
}

std::vector<std::string> Form::values(std::string_view name) const
{
    std::vector<std::string> out;
    for (const FormField& f : fields_) {
        if (f.name == name) {
            out.push_back(f.value);
        }
    }
    return out;
}

void Form::addUrlEncoded(std::string_view text)
{
    std::size_t pos = 0;
    // The last pair sets pos to size + 1, which ends the loop; with pos equal to size, the pair is
    // empty and gets skipped. "a=1&&b=2" thus gives two fields.
    while (pos <= text.size()) {
        std::size_t end = text.find('&', pos);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        const std::string_view pair = text.substr(pos, end - pos);
        if (!pair.empty()) {
            const std::size_t eq = pair.find('=');
            FormField f;
            // Splitting comes before decoding, so an encoded "&" or "=" stays part of its name or
            // value. Without "=", the substr takes the whole pair as the name.
            f.name = percentDecode(pair.substr(0, eq), true);
            f.value = eq == std::string_view::npos ? std::string() : percentDecode(pair.substr(eq + 1), true);
            fields_.push_back(std::move(f));
        }
        pos = end + 1;
    }
}

std::optional<std::vector<FormField>> parseMultipart(std::string_view contentType, std::string_view body,
                                                     std::string& problem)
{
    const auto boundary = boundaryOf(contentType, body);
    if (!boundary) {
        problem = "the form names no boundary";
        return std::nullopt;
    }
    const std::string delimiter = "--" + *boundary;
    // The first delimiter opens the body or a line of its own after a preamble.
    std::size_t pos = body.substr(0, delimiter.size()) == delimiter ? 0 : body.find("\r\n" + delimiter);
    if (pos == std::string_view::npos) {
        problem = "the form's boundary never occurs";
        return std::nullopt;
    }
    // After a preamble, pos stands on the line break before the delimiter, which must be skipped
    // too: with boundary AB the step is 6 characters, at the very start of the body only 4.
    pos += body.substr(pos, 2) == "\r\n" ? 2 + delimiter.size() : delimiter.size();
    std::vector<FormField> parts;
    const std::string next = "\r\n" + delimiter;
    // At the top of each round pos stands just behind a delimiter, and what follows decides
    // between the end of the form and another part.
    for (;;) {
        if (body.substr(pos, 2) == "--") {
            return parts; // the closing delimiter; anything after it is an epilogue
        }
        while (pos < body.size() && blank(body[pos])) {
            ++pos;
        }
        // This also stops a delimiter that merely begins a longer word, such as "--ABC" when the
        // boundary is AB.
        if (body.substr(pos, 2) != "\r\n") {
            problem = "the form ends before its closing boundary";
            return std::nullopt;
        }
        pos += 2;
        // Checked before the part is read: 64 parts followed by the closing delimiter pass, a 65th
        // part is refused.
        if (parts.size() == kMaxFormParts) {
            problem = "the form has more than " + std::to_string(kMaxFormParts) + " parts";
            return std::nullopt;
        }
        std::size_t headersEnd = body.find("\r\n\r\n", pos);
        std::string_view block;
        if (body.substr(pos, 2) == "\r\n") {
            headersEnd = pos; // a part without headers
        } else if (headersEnd == std::string_view::npos) {
            problem = "a part's headers never end";
            return std::nullopt;
        } else {
            block = body.substr(pos, headersEnd - pos);
            // Moves to the line break of the empty line, so that contentStart is headersEnd + 2
            // here and for a part without headers alike.
            headersEnd += 2;
        }
        if (block.size() > kMaxPartHeaderBytes) {
            problem = "a part's headers are too long";
            return std::nullopt;
        }
        const auto headers = partHeaders(block, problem);
        if (!headers) {
            return std::nullopt;
        }
        const std::size_t contentStart = headersEnd + 2;
        // The line break before a delimiter belongs to the delimiter, so it is not in the value;
        // line breaks the content itself ends with are kept.
        const std::size_t contentEnd = body.find(next, contentStart);
        if (contentEnd == std::string_view::npos) {
            problem = "the form ends before its closing boundary";
            return std::nullopt;
        }
        FormField field;
        bool named = false;
        for (const auto& [name, value] : *headers) {
            if (name == "content-disposition") {
                if (toLower(trimmed(value.substr(0, value.find(';')))) != "form-data") {
                    problem = "a part is not form data";
                    return std::nullopt;
                }
                if (auto n = parameter(value, "name")) {
                    field.name = *n;
                    // An empty name counts as no name, and the part is then refused below.
                    named = !n->empty();
                }
                if (auto f = parameter(value, "filename")) {
                    field.filename = *f;
                    // Set even when the file name is empty, so a file part without a file name
                    // still differs from a plain field.
                    field.file = true;
                }
            } else if (name == "content-type") {
                field.contentType = value;
            }
        }
        if (!named) {
            problem = "a part has no name";
            return std::nullopt;
        }
        field.value = std::string(body.substr(contentStart, contentEnd - contentStart));
        parts.push_back(std::move(field));
        pos = contentEnd + next.size();
    }
}

} // namespace tarnbox::service
