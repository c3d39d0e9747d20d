/*
 * Replaces a file by filling a temporary one in the same folder and renaming it over the target.
 * The bytes are synced and the descriptor closed before the rename, so a failure up to there
 * leaves the old file in place. The folder is synced last, as a best effort.
 */
#include "SaveFile.h"

#include "PosixFd.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

namespace tarnbox::core {

namespace {

bool WriteAllBytes(int fd, std::string_view data)
{
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        // An interrupted write is repeated; a short one goes on with the bytes that remain.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

} // namespace

void SaveFileAtomically(const std::filesystem::path& target, std::string_view bytes)
{
    const std::filesystem::path folder = target.parent_path().empty() ? "." : target.parent_path();
    std::string tempName = (folder / ("." + target.filename().string() + ".part-XXXXXX")).string();
    Fd temp(::mkostemp(tempName.data(), O_CLOEXEC));
    if (!temp.valid())
        throw SaveError("Cannot write " + target.string() + ": " + std::strerror(errno));
    int error = 0;
    // The chain stops at the first failing step and keeps its errno before unlink can change it.
    // release() gives up the descriptor so that close is checked here and not repeated by the
    // destructor.
    const bool written = (WriteAllBytes(temp.get(), bytes) || (error = errno, false)) &&
                         (::fchmod(temp.get(), S_IRUSR | S_IWUSR) == 0 || (error = errno, false)) &&
                         (::fsync(temp.get()) == 0 || (error = errno, false)) &&
                         (::close(temp.release()) == 0 || (error = errno, false)) &&
                         (::rename(tempName.c_str(), target.c_str()) == 0 || (error = errno, false));
    if (!written) {
        ::unlink(tempName.c_str());
        // EIO stands in when the failed step left errno at 0.
        throw SaveError("Cannot write " + target.string() + ": " + std::strerror(error ? error : EIO));
    }
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.valid())
        ::fsync(dir.get());
}

} // namespace tarnbox::core
