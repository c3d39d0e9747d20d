#pragma once

#include <filesystem>
#include <stdexcept>
#include <string_view>

namespace tarnbox::core {

// A file that could not be written; the message names it and says why.
class SaveError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Writes bytes to a hidden temporary file beside target, syncs it and renames it over target, so
// that target is either the whole new file or untouched. The file is user-only. Throws SaveError
// (and leaves no temporary file behind).
void SaveFileAtomically(const std::filesystem::path& target, std::string_view bytes);

} // namespace tarnbox::core
