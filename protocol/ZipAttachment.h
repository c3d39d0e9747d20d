#pragma once

#include <filesystem>
#include <stdexcept>
#include <vector>

namespace tarnbox::protocol {

class ZipError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Packs `source` into a ZIP archive holding the one entry named like the file (no folder part)
// and leaves it in `folder` as "<name>.png", the form the compose post sends it in. A file packed
// earlier under that name is replaced, so the file just chosen is the one that goes out.
// `folder` must exist. Throws ZipError; nothing is left behind on failure. Returns the path.
std::filesystem::path PackAttachment(const std::filesystem::path& source, const std::filesystem::path& folder);

// Several files in one archive, named after the first ("<first name>.png"); each entry is named
// like its file, and a name already taken gets " (2)", " (3)" ... before its extension.
std::filesystem::path PackAttachments(const std::vector<std::filesystem::path>& sources,
                                      const std::filesystem::path& folder);

} // namespace tarnbox::protocol
