#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnbox::protocol {

// A PCRE2 (8-bit) pattern compiled once; thread-safe to use from several threads because each
// call creates its own match data.
class Pcre
{
public:
    // options: PCRE2_* compile options (PCRE2_MULTILINE, PCRE2_UNGREEDY, ...). Throws std::invalid_argument.
    explicit Pcre(std::string_view pattern, std::uint32_t options = 0);
    ~Pcre();
    Pcre(Pcre&&) noexcept;
    Pcre& operator=(Pcre&&) noexcept;

    // First match in subject starting at offset: group 0 and every capture group (unset groups empty).
    struct Match
    {
        std::vector<std::string_view> groups;
        std::size_t begin = 0, end = 0; // of group 0 within subject
    };
    std::optional<Match> search(std::string_view subject, std::size_t offset = 0) const;

    // Every non-overlapping match, left to right, replaced by the literal text.
    std::string replaceAll(std::string_view subject, std::string_view literal) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace tarnbox::protocol
