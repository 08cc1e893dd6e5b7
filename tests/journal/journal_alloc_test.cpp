// The pass over a journal copy allocates nothing: every operator new in this
// program is counted by the allocation hook.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "alloc_hook.hpp"
#include "journal/journal.hpp"
#include "short_reads.hpp"
#include "tet_journal.hpp"
#include "test_files.hpp"

namespace {

int filed = 0;

}  // namespace

// This program plays the host: a make_gennote that only counts.
extern "C" int make_gennote(gennote*) {
    ++filed;
    return 0;
}

namespace {

TEST(JournalPass, AllocatesNothing) {
    using tet::Result;
    const std::string journals[] = {
        tet::header() + tet::test_case(1, "MAN_HOT_01", tet::passes(10)),
        tet::header() + tet::test_case(1, "TAPE_PASS_THRU_04", {Result::unsupported}) +
            tet::long_info(3 * davo::kLineBuffer) + "\n" +
            tet::test_case(2, "TAPE_SFB_01", {Result::unsupported}) +
            tet::test_case(3, "TAPE_SBB_01", {Result::unsupported}),
    };
    const davo::journal::Suite suites[] = {davo::journal::Suite::manual, davo::journal::Suite::tape};
    test_files::ScratchDir dir;
    for (int i = 0; i < 2; ++i) {
        davo::Fd fd = short_reads::open_copy(dir, journals[i]);
        ASSERT_TRUE(fd);
        gennote note{};
        filed = 0;
        const long before = alloc_hook::allocations();
        auto outcome = davo::journal::examine_copy(fd.get(), suites[i], note, make_gennote);
        const long during = alloc_hook::allocations() - before;
        EXPECT_EQ(outcome, davo::journal::Outcome::examined);
        EXPECT_EQ(filed, i == 0 ? 0 : 3);
        EXPECT_EQ(during, 0);
    }
    // The counter itself works.
    const long before = alloc_hook::allocations();
    auto probe = std::make_unique<std::string>(100, 'x');
    EXPECT_GT(alloc_hook::allocations(), before);
}

}  // namespace
