/*
 * Closes a descriptor when its owner leaves scope; a negative number means none, so the result of
 * a failed open can be wrapped directly.
 */
#pragma once

#include <unistd.h>

namespace tarnbox::core {

// Owns a POSIX file descriptor.
class Fd
{
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd()
    {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release()
    {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

} // namespace tarnbox::core
