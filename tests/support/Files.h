#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace tarnbox::testing {

// A file's bytes; empty when it cannot be read (a missing file, a folder).
inline std::string ReadFileBytes(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf(); // a folder or a missing file reads as nothing, without an exception
    return bytes.str();
}

// Writes the bytes, replacing the file; the folder must exist.
inline void WriteFileBytes(const std::filesystem::path& file, const std::string& bytes)
{
    std::ofstream(file, std::ios::binary) << bytes;
}

} // namespace tarnbox::testing
