#pragma once

#include <stdexcept>

namespace tarnbox::store {

// A read or write of the store failed (disk full, the file gone bad under us, ...). The
// transaction it was in is rolled back: the store still holds what it held before.
class StoreError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

} // namespace tarnbox::store
