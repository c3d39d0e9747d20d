#pragma once

#include <stdexcept>

namespace tarnbox::core {

// The settings file, its folder or a value in it that cannot be read, written or used.
class SettingsError : public std::runtime_error
{
    using runtime_error::runtime_error;
};

} // namespace tarnbox::core
