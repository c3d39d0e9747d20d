#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace tarnbox::testing {

// The bytes of a saved page under tests/fixtures/pages/.
inline std::string ReadPageFixture(const std::string& name)
{
    std::ifstream in(std::string(TARNBOX_FIXTURES_DIR) + "/pages/" + name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    return {std::istreambuf_iterator<char>(in), {}};
}

} // namespace tarnbox::testing
