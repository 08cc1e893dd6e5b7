/*
 * Pins the length limit of bounded_path: 119 characters plus the 8 of "/hbainfo" pass, one more
 * gives no path.
 */
#include <gtest/gtest.h>

#include "host/bounded_path.hpp"

TEST(BoundedPath, JoinsPartsUpTo127Characters) {
    EXPECT_EQ(davo::bounded_path({"/r", "/", "tape", "/hbainfo"}), "/r/tape/hbainfo");
    std::string root(127 - 8, 'r');
    EXPECT_EQ(davo::bounded_path({root, "/hbainfo"})->size(), 127u);
    EXPECT_FALSE(davo::bounded_path({root, "/hbainfo", "x"}));
    EXPECT_EQ(davo::bounded_path({}), "");
}
