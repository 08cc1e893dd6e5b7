#include <gtest/gtest.h>

#include "sealed/codec.hpp"
#include "test_files.hpp"

TEST(Codec, RoundTrip) {
    test_files::ScratchDir d;
    test_files::seal_text(d / "s", "hello");
    EXPECT_EQ(test_files::unseal_text(d / "s"), "hello");
}
