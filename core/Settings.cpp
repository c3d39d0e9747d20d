#include "Settings.h"

#include "PosixFd.h"

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace tarnbox::core {

namespace {

namespace fs = std::filesystem;

// A '\r' that does not stand right before '\n' stays in the line's content, so it is listed here
// to be trimmed like a blank.
constexpr std::string_view Blanks = " \t\v\f\r";

std::string_view Trim(std::string_view s)
{
    const auto first = s.find_first_not_of(Blanks);
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = s.find_last_not_of(Blanks);
    return s.substr(first, last - first + 1);
}

char LowerAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (LowerAscii(a[i]) != LowerAscii(b[i])) {
            return false;
        }
    }
    return true;
}

struct Line
{
    std::string_view content; // without its line ending
    std::string_view eol;     // "\n", "\r\n" or "" for a last line without one

    enum class Kind { Other, Section, Key } kind = Kind::Other;
    std::string_view name;  // section or key name, trimmed
    std::string_view value; // raw text after '=' for a key line
};

// The first non-blank character decides the kind, so indented comments and section headers count
// too. For a key line such as " a = b " the name is "a" and the value is still " b ", blanks
// included, because FindValue does that trimming.
Line Classify(std::string_view content, std::string_view eol)
{
    Line line;
    line.content = content;
    line.eol = eol;
    const std::string_view body = Trim(content);
    if (body.empty() || body.front() == ';' || body.front() == '#') {
        return line;
    }
    if (body.front() == '[') {
        std::string_view inner = body.substr(1);
        // A header with no ']' still opens a section: "[mail" gives the name "mail". With one, the
        // text after the first ']' is ignored.
        if (const auto close = inner.find(']'); close != std::string_view::npos) {
            inner = inner.substr(0, close);
        }
        line.kind = Line::Kind::Section;
        line.name = Trim(inner);
        return line;
    }
    // Splitting at the first '=' lets a value hold more of them: "k=a=b" gives the value "a=b". A
    // line without '=' stays Other and is copied through by ReplaceValue.
    const auto eq = content.find('=');
    if (eq == std::string_view::npos) {
        return line;
    }
    line.kind = Line::Kind::Key;
    line.name = Trim(content.substr(0, eq));
    line.value = content.substr(eq + 1);
    return line;
}

// Joining content and eol of all lines gives back the text byte for byte, which ReplaceValue
// relies on to leave other lines alone. "a\r\nb" becomes "a" with "\r\n" and "b" with an empty
// ending; a final newline adds no extra empty line.
std::vector<Line> SplitLines(std::string_view text)
{
    std::vector<Line> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const auto nl = text.find('\n', pos);
        if (nl == std::string_view::npos) {
            lines.push_back(Classify(text.substr(pos), {}));
            break;
        }
        std::size_t end = nl;
        std::size_t eolStart = nl;
        // For an empty line end equals pos, and the test then keeps the code from looking at a
        // byte of the line before.
        if (end > pos && text[end - 1] == '\r') {
            --end;
            eolStart = end;
        }
        lines.push_back(Classify(text.substr(pos, end - pos), text.substr(eolStart, nl + 1 - eolStart)));
        pos = nl + 1;
    }
    return lines;
}

// Cut to at most max bytes without splitting a UTF-8 sequence.
std::string_view CutValue(std::string_view value, std::size_t max)
{
    if (value.size() <= max) {
        return value;
    }
    std::size_t end = max;
    // value[end] is the first byte to be cut off. If it is a continuation byte (10xxxxxx), the cut
    // falls inside a character, so end moves back to the lead byte and the whole character goes.
    // With max 2047 and a three-byte character at 2046 to 2048, the result has 2046 bytes.
    while (end > 0 && (static_cast<unsigned char>(value[end]) & 0xC0U) == 0x80U) {
        --end;
    }
    return value.substr(0, end);
}

std::string_view Dequote(std::string_view value)
{
    // Both ends must carry the same quote, and a lone quote character is kept because one
    // character cannot be a pair.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
        return value.substr(1, value.size() - 2);
    }
    return value;
}

bool HasLineBreakOrNul(std::string_view s)
{
    // The length is given by hand because the view would otherwise end at the NUL and never search
    // for it.
    return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

std::string FullPathText(const fs::path& path)
{
    std::error_code ec;
    // Used for error text, so a failure to make the path absolute is not an error of its own: the
    // path is then shown as it was given.
    fs::path full = fs::absolute(path, ec);
    return (ec ? path : full).lexically_normal().string();
}

// Appends until read returns 0, the end of the file. After a false return, out may already hold
// part of the data.
bool ReadAll(int fd, std::string& out)
{
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (n == 0) {
            return true;
        }
        out.append(buffer, static_cast<std::size_t>(n));
    }
}

bool WriteAll(int fd, std::string_view data)
{
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        // write may take fewer bytes than offered, so the loop goes on with what is left.
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// The file a write must replace: a symbolic link is followed so the link itself survives.
fs::path WriteTarget(const fs::path& path)
{
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(path, ec))) {
        fs::path resolved = fs::weakly_canonical(path, ec);
        // If the link cannot be resolved, the path as given becomes the target.
        if (!ec) {
            return resolved;
        }
    }
    return path;
}

} // namespace

namespace profile {

// Walks the lines once and returns at the first matching key. Keys above the first section header
// are never found, since inSection starts out false.
std::optional<std::string> FindValue(std::string_view text, std::string_view section, std::string_view key)
{
    section = Trim(section);
    key = Trim(key);
    bool inSection = false;
    bool sectionSeen = false;
    for (const Line& line : SplitLines(text)) {
        if (line.kind == Line::Kind::Section) {
            if (sectionSeen) {
                break; // only the first section of that name counts
            }
            inSection = EqualNoCase(line.name, section);
            sectionSeen = inSection;
        } else if (inSection && line.kind == Line::Kind::Key && EqualNoCase(line.name, key)) {
            // Trimming comes before the quotes are removed, so blanks inside quotes survive: k = "
            // a " gives the value with both blanks. The length limit applies to what remains after
            // that.
            return std::string(CutValue(Dequote(Trim(line.value)), MaxSettingValueLength));
        }
    }
    return std::nullopt;
}

// Works in two passes: the first finds the section, the key line and the place for a new line, the
// second copies the text with the change made. The value is stored exactly as given, so a caller
// who needs blanks at its ends kept has to pass it in quotes.
std::string ReplaceValue(std::string_view text, std::string_view section, std::string_view key, std::string_view value)
{
    // A ']' in the name would end it early when Classify reads the header back, and a line break
    // would split the header in two.
    if (Trim(section).empty() || HasLineBreakOrNul(section) || section.find(']') != std::string_view::npos) {
        throw SettingsError("'" + std::string(section) + "' cannot be used as a section name");
    }
    // The emptiness test must come first, because front() on an empty view is undefined. A key
    // starting with ';', '#' or '[' would be read back as a comment or a section, and '=' would
    // cut the key short.
    if (Trim(key).empty() || HasLineBreakOrNul(key) || key.find('=') != std::string_view::npos ||
        std::string_view(";#[").find(Trim(key).front()) != std::string_view::npos) {
        throw SettingsError("'" + std::string(key) + "' cannot be used as a key name");
    }
    if (HasLineBreakOrNul(value)) {
        throw SettingsError("The value of '" + std::string(key) + "' cannot hold a line break");
    }

    const std::vector<Line> lines = SplitLines(text);
    std::string_view eol = "\n";
    // Added lines follow the ending of the first line, so a "\r\n" file keeps its style.
    if (!lines.empty() && !lines.front().eol.empty()) {
        eol = lines.front().eol;
    }
    const std::string keyLine = std::string(Trim(key)) + "=" + std::string(value);

    // Where the first section of that name starts and ends, and its first line for key.
    std::optional<std::size_t> sectionLine;
    std::size_t insertAfter = 0;
    std::optional<std::size_t> keyIndex;
    bool inSection = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const Line& line = lines[i];
        if (line.kind == Line::Kind::Section) {
            inSection = EqualNoCase(line.name, Trim(section));
            if (inSection && !sectionLine) {
                sectionLine = i;
                insertAfter = i;
            } else if (sectionLine) {
                inSection = false;
                break;
            }
        } else if (inSection) {
            if (line.kind == Line::Kind::Key && EqualNoCase(line.name, Trim(key)) && !keyIndex) {
                keyIndex = i;
            }
            // Only non-blank lines move the insertion point, so a new key goes above the blank
            // lines that separate sections. For "[a]", "x=1", "", "[b]" insertAfter is 1 and the
            // new line lands right below "x=1".
            if (!Trim(line.content).empty()) {
                insertAfter = i;
            }
        }
    }

    std::string out;
    // The 8 spare bytes cover the largest addition, a new section: two brackets and three "\r\n"
    // endings.
    out.reserve(text.size() + keyLine.size() + section.size() + 8);
    if (!sectionLine) {
        out.append(text);
        // Without this ending the new header would be glued to the last line.
        if (!lines.empty() && lines.back().eol.empty()) {
            out.append(eol);
        }
        out.append("[").append(Trim(section)).append("]").append(eol);
        out.append(keyLine).append(eol);
        return out;
    }

    bool inMatching = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const Line& line = lines[i];
        if (line.kind == Line::Kind::Section) {
            inMatching = EqualNoCase(line.name, Trim(section));
        }
        // inMatching is true in each section of that name, not just the first, which is what lets
        // duplicates in later ones be dropped. If the key stands only in a later section, that
        // line goes and the new one is added to the first.
        const bool isKeyLine = inMatching && line.kind == Line::Kind::Key && EqualNoCase(line.name, Trim(key));
        if (isKeyLine && keyIndex && i == *keyIndex) {
            // The key keeps the spelling it has in the file.
            out.append(line.name).append("=").append(value).append(line.eol);
        } else if (!isKeyLine) {
            out.append(line.content).append(line.eol);
        }
        // Any other line for the same key in a section of that name is dropped: reads never see
        // it, and it could hold an old plain-text password.
        if (!keyIndex && i == insertAfter) {
            // A line without an ending can only be the last of the text; it needs one before
            // another line may follow.
            if (line.eol.empty()) {
                out.append(eol);
            }
            out.append(keyLine).append(line.eol.empty() ? eol : line.eol);
        }
    }
    return out;
}

} // namespace profile

std::string IniFile::Snapshot::ReadString(std::string_view section, std::string_view key,
                                          std::string_view defaultValue) const
{
    if (auto value = profile::FindValue(text_, section, key)) {
        return std::move(*value);
    }
    // The default gets the same length limit as a stored value but is neither trimmed nor stripped
    // of quotes.
    return std::string(CutValue(defaultValue, MaxSettingValueLength));
}

IniFile::IniFile(std::filesystem::path path) : path_(std::move(path)) {}

IniFile::Snapshot IniFile::Read() const
{
    Snapshot snapshot;
    Fd fd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) {
        // ENOTDIR means that a part of the path is not a folder, so the file cannot exist either;
        // the empty snapshot then makes lookups fall back to their defaults.
        if (errno == ENOENT || errno == ENOTDIR) {
            return snapshot;
        }
        throw SettingsError("Unable to read " + FullPathText(path_));
    }
    if (!ReadAll(fd.get(), snapshot.text_)) {
        throw SettingsError("Unable to read " + FullPathText(path_));
    }
    // A byte-order mark is not part of the first line.
    if (snapshot.text_.starts_with("\xEF\xBB\xBF")) {
        // Left in place, the mark would stand before a '[' on the first line, and Classify would
        // not see that section.
        snapshot.text_.erase(0, 3);
    }
    return snapshot;
}

std::string IniFile::ReadString(std::string_view section, std::string_view key, std::string_view defaultValue) const
{
    // Opens and loads the file for this one value; callers after several values that belong
    // together should use one Snapshot.
    return Read().ReadString(section, key, defaultValue);
}

void IniFile::WriteString(std::string_view section, std::string_view key, std::string_view value)
{
    WriteStrings({IniValue{std::string(section), std::string(key), std::string(value)}});
}

void IniFile::WriteStrings(const std::vector<IniValue>& values)
{
    const std::string refused = "Unable to write to " + FullPathText(path_);
    const fs::path target = WriteTarget(path_);

    std::string old;
    mode_t mode = S_IRUSR | S_IWUSR; // a new file may come to hold a password: private from the start
    std::optional<std::pair<uid_t, gid_t>> owner;
    {
        Fd fd(::open(target.c_str(), O_RDONLY | O_CLOEXEC));
        if (fd.valid()) {
            struct stat st = {};
            if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || !ReadAll(fd.get(), old)) {
                throw SettingsError(refused);
            }
            mode = st.st_mode & 07777;
            owner.emplace(st.st_uid, st.st_gid);
            // The rename below would replace a read-only file; the system's own rule says no.
            if (::access(target.c_str(), W_OK) != 0) {
                throw SettingsError(refused);
            }
        } else if (errno != ENOENT) {
            throw SettingsError(refused);
        }
    }

    // A file made by hand or by an older version may be readable by all; a password makes it private.
    if (std::any_of(values.begin(), values.end(), [](const IniValue& v) { return v.secret; }))
        mode = S_IRUSR | S_IWUSR;

    std::string_view body = old;
    std::string_view bom;
    if (body.starts_with("\xEF\xBB\xBF")) {
        bom = body.substr(0, 3);
        body.remove_prefix(3);
    }
    std::string updated(body);
    for (const IniValue& v : values)
        updated = profile::ReplaceValue(updated, v.section, v.key, v.value);
    updated.insert(0, bom);

    const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    std::string tempName = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
    Fd temp(::mkostemp(tempName.data(), O_CLOEXEC));
    if (!temp.valid()) {
        throw SettingsError(refused);
    }
    if (owner && (owner->first != ::geteuid() || owner->second != ::getegid())) {
        // Root writing a user's file, or a file of another group: keep its owner where the system allows.
        [[maybe_unused]] const int ignored = ::fchown(temp.get(), owner->first, owner->second);
    }
    const bool written = WriteAll(temp.get(), updated) && ::fchmod(temp.get(), mode) == 0 && ::fsync(temp.get()) == 0 &&
                         ::close(temp.release()) == 0 && ::rename(tempName.c_str(), target.c_str()) == 0;
    if (!written) {
        ::unlink(tempName.c_str());
        throw SettingsError(refused);
    }
    // Make the rename itself durable; a failure here loses nothing already written.
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.valid()) {
        ::fsync(dir.get());
    }
}

} // namespace tarnbox::core
