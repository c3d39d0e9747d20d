// The password key in a file only its owner may read.
#include "PasswordStore.h"

#include "PosixFd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tarnbox::core {

namespace fs = std::filesystem;

// ---- KeyFileStorage ----

KeyFileStorage::KeyFileStorage(std::filesystem::path file) : file_(std::move(file)) {}

// Gives the full path in plain text, fit for a message; the file is not touched.
std::string KeyFileStorage::Describe() const
{
    return "key file " + file_.string();
}

std::optional<SecretKey> KeyFileStorage::Load()
{
    // O_NOFOLLOW makes open fail when the last part of the path is a symbolic link, so a link ends
    // in the throw below.
    Fd fd(::open(file_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) {
        // Only a missing file means that no key was made yet. Other errors throw, so LoadOrCreate
        // does not go on to make a second key beside one it could not open.
        if (errno == ENOENT) {
            return std::nullopt;
        }
        throw PasswordStoreError("Unable to read the key file " + file_.string() + ": " + std::strerror(errno));
    }
    struct stat st = {};
    // Asked of the open descriptor and not of the path, so the checks hold for the very file that
    // is read.
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        throw PasswordStoreError("The key file " + file_.string() + " is not a regular file");
    }
    // One group or other bit is enough to refuse: mode 0640 leaves 040 after the mask and throws,
    // while 0600 leaves 0.
    if (st.st_uid != ::geteuid() || (st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        throw PasswordStoreError("The key file " + file_.string() +
                                 " is open to other users; make it private to its owner (chmod 600) and "
                                 "owned by you, or remove it and save the password again");
    }
    SecretKey key;
    std::size_t got = 0;
    // A read may return fewer bytes than asked, so the loop gathers them. End of file or an error
    // stops it with got below Size, which the check below refuses.
    while (got < SecretKey::Size) {
        const ssize_t n = ::read(fd.get(), key.data() + got, SecretKey::Size - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    char extra = 0;
    // One byte more is asked for to prove the file ends here: a 33-byte file returns 1 and counts
    // as damaged.
    if (got != SecretKey::Size || ::read(fd.get(), &extra, 1) != 0) {
        throw PasswordStoreError("The key file " + file_.string() +
                                 " is damaged; remove it and save the password again");
    }
    return key;
}

SecretKey KeyFileStorage::LoadOrCreate()
{
    if (auto key = Load()) {
        return *key;
    }
    const fs::path folder = file_.parent_path().empty() ? fs::path(".") : file_.parent_path();
    std::error_code ec;
    if (!fs::exists(folder, ec)) {
        fs::create_directories(folder.parent_path().empty() ? fs::path(".") : folder.parent_path(), ec);
        // EEXIST is accepted because another process may make the folder between the check and
        // this call.
        if (::mkdir(folder.c_str(), S_IRWXU) != 0 && errno != EEXIST) {
            throw PasswordStoreError("Unable to create the folder " + folder.string());
        }
    }

    const SecretKey key = SecretKey::Random();
    // The temporary file sits in the key's own folder because link() cannot cross file systems.
    std::string tempName = (folder / ("." + file_.filename().string() + ".XXXXXX")).string();
    const int raw = ::mkostemp(tempName.data(), O_CLOEXEC); // mode 0600
    if (raw < 0) {
        throw PasswordStoreError("Unable to write the key file " + file_.string() + ": " + std::strerror(errno));
    }
    bool ok = false;
    {
        Fd fd(raw);
        // Synced before it gets its final name, so that name does not come to stand for bytes not
        // yet on disk.
        ok = ::write(fd.get(), key.data(), SecretKey::Size) == static_cast<ssize_t>(SecretKey::Size) &&
             ::fsync(fd.get()) == 0;
    }
    // link() never replaces: when another instance made a key meanwhile, that key wins and
    // nothing it protected is lost.
    const bool linked = ok && ::link(tempName.c_str(), file_.c_str()) == 0;
    // Kept now, since unlink may change errno.
    const int linkError = errno;
    ::unlink(tempName.c_str());
    if (!linked) {
        if (ok && linkError == EEXIST) {
            if (auto existing = Load()) {
                return *existing;
            }
        }
        throw PasswordStoreError("Unable to write the key file " + file_.string() + ": " + std::strerror(linkError));
    }
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.valid()) {
        ::fsync(dir.get());
    }
    return key;
}

} // namespace tarnbox::core
