#pragma once
// A thread row's user labels in one column: joined by U+001F, a control character no label holds.
#include <string>
#include <string_view>
#include <vector>

namespace tarnbox::store {

inline std::string JoinLabels(const std::vector<std::string>& labels)
{
    std::string out;
    for (const auto& label : labels)
        out += (out.empty() ? "" : "\x1f") + label;
    return out;
}

inline std::vector<std::string> SplitLabels(std::string_view joined)
{
    std::vector<std::string> out;
    while (!joined.empty()) {
        const auto end = joined.find('\x1f');
        out.emplace_back(joined.substr(0, end));
        joined = end == std::string_view::npos ? std::string_view() : joined.substr(end + 1);
    }
    return out;
}

} // namespace tarnbox::store
