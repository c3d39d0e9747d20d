#pragma once
// What the program does to its own process before it holds any secret.

namespace tarnbox::core {

// Marks the process not dumpable: no core file of it is written, and other processes of the user
// cannot attach to it or read its memory through /proc. The password passes through its memory
// during a sign-in. False when the kernel refused.
bool ForbidCoreDumps() noexcept;

} // namespace tarnbox::core
