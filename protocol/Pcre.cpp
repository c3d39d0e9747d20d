#include "Pcre.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <stdexcept>

namespace tarnbox::protocol {

struct Pcre::Impl
{
    pcre2_code* code = nullptr;
    ~Impl() { pcre2_code_free(code); }
};

namespace {
struct MatchData
{
    explicit MatchData(const pcre2_code* code) : data(pcre2_match_data_create_from_pattern(code, nullptr))
    {
        if (!data)
            throw std::bad_alloc();
    }
    ~MatchData() { pcre2_match_data_free(data); }
    MatchData(const MatchData&) = delete;
    MatchData& operator=(const MatchData&) = delete;
    pcre2_match_data* data;
};
} // namespace

Pcre::Pcre(std::string_view pattern, std::uint32_t options) : impl_(std::make_unique<Impl>())
{
    int error = 0;
    PCRE2_SIZE offset = 0;
    impl_->code =
        pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options, &error, &offset, nullptr);
    if (!impl_->code) {
        PCRE2_UCHAR message[256];
        pcre2_get_error_message(error, message, sizeof message);
        throw std::invalid_argument("bad pattern at " + std::to_string(offset) + ": " +
                                    reinterpret_cast<const char*>(message));
    }
    pcre2_jit_compile(impl_->code, PCRE2_JIT_COMPLETE); // optional speed-up; falls back silently
}

Pcre::~Pcre() = default;
Pcre::Pcre(Pcre&&) noexcept = default;
Pcre& Pcre::operator=(Pcre&&) noexcept = default;

std::optional<Pcre::Match> Pcre::search(std::string_view subject, std::size_t offset) const
{
    MatchData md(impl_->code);
    const int rc = pcre2_match(impl_->code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), offset, 0,
                               md.data, nullptr);
    if (rc == PCRE2_ERROR_NOMATCH)
        return std::nullopt;
    if (rc < 0)
        throw std::runtime_error("regular expression match failed (" + std::to_string(rc) + ")");
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.data);
    const std::uint32_t pairs = pcre2_get_ovector_count(md.data);
    Match m;
    m.groups.reserve(pairs);
    for (std::uint32_t i = 0; i < pairs; ++i) {
        if (ov[2 * i] == PCRE2_UNSET || i >= static_cast<std::uint32_t>(rc))
            m.groups.emplace_back();
        else
            m.groups.push_back(subject.substr(ov[2 * i], ov[2 * i + 1] - ov[2 * i]));
    }
    m.begin = ov[0];
    m.end = ov[1];
    return m;
}

std::string Pcre::replaceAll(std::string_view subject, std::string_view literal) const
{
    MatchData md(impl_->code);
    std::string out;
    out.reserve(subject.size() + subject.size() / 16);
    std::size_t pos = 0;
    while (pos <= subject.size()) {
        const int rc = pcre2_match(impl_->code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), pos, 0,
                                   md.data, nullptr);
        if (rc == PCRE2_ERROR_NOMATCH)
            break;
        if (rc < 0)
            throw std::runtime_error("regular expression match failed (" + std::to_string(rc) + ")");
        const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.data);
        out.append(subject.substr(pos, ov[0] - pos));
        out.append(literal);
        if (ov[1] == ov[0]) { // empty match: copy one character to make progress
            if (ov[1] < subject.size())
                out.push_back(subject[ov[1]]);
            pos = ov[1] + 1;
        } else {
            pos = ov[1];
        }
    }
    if (pos < subject.size())
        out.append(subject.substr(pos));
    return out;
}

} // namespace tarnbox::protocol
