/*
 * Checks that text::trim removes the spaces on both sides of a string.
 */
#include <gtest/gtest.h>
#include "text.hpp"
TEST(Smoke, Trim) { EXPECT_EQ(text::trim("  a "), "a"); }
