#include "Wipe.h"

#include <sodium.h>

namespace tarnbox::core {

void Wipe(std::string& secret) noexcept
{
    // The capacity, not the size: a shorter value written over a longer one leaves the rest behind.
    sodium_memzero(secret.data(), secret.capacity());
    secret.clear();
}

} // namespace tarnbox::core
