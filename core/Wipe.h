#pragma once
// Wiping secrets out of memory before the memory goes back.
#include <string>

namespace tarnbox::core {

// Overwrites every byte the string holds (its whole capacity) with zeros and empties it; the
// compiler may not leave the writes out.
void Wipe(std::string& secret) noexcept;

// Wipes a string when the scope ends, however it ends.
class WipeOnExit
{
public:
    explicit WipeOnExit(std::string& secret) : secret_(secret) {}
    ~WipeOnExit() { Wipe(secret_); }
    WipeOnExit(const WipeOnExit&) = delete;
    WipeOnExit& operator=(const WipeOnExit&) = delete;

private:
    std::string& secret_;
};

} // namespace tarnbox::core
