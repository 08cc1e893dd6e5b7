// The two loops every fault test runs over an operation: once for each call
// of the system-call seam failing in turn, and once for each allocation
// failing in turn until the operation gets through.
//
// A scene is made fresh for every run, before anything is armed, so that the
// run itself holds nothing but the library's call.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include "alloc_hook.hpp"
#include "fake_host.hpp"
#include "io_faults.hpp"
#include "tree_state.hpp"

namespace fault_loops {

// What changed from `before` to `after`, apart from new entries that
// `may_appear` accepts ("" when nothing else).
inline std::string unexpected_changes(const tree_state::Tree& before, const tree_state::Tree& after,
                                      const std::function<bool(const std::string&)>& may_appear) {
    std::set<std::string> allowed;
    for (const auto& p : tree_state::added(before, after))
        if (may_appear(p)) allowed.insert(p);
    return tree_state::difference(before, after, allowed);
}

// Failures reported so far in the running test.
inline int reports() {
    return testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
}

// Runs `run` once to count its seam calls (it must give `undisturbed`),
// then once for every fault. For each faulty run `verify(scene, rc, fault,
// tree_before)` judges the outcome; the open descriptors are compared here.
// `dir(scene)` is the directory whose tree is compared.
template <class Scene, class Run, class Verify, class Dir>
void each_seam_fault(int undisturbed, Run run, Verify verify, Dir dir) {
    std::vector<io_faults::Fault> faults;
    {
        Scene s;
        fake_host::reset();
        io_faults::Injector counter;
        ASSERT_EQ(run(s), undisturbed) << "the counting run";
        faults = io_faults::every_fault(counter);
    }
    ASSERT_FALSE(faults.empty());
    for (const auto& fault : faults) {
        SCOPED_TRACE(fault.describe());
        Scene s;
        const auto before = tree_state::capture(dir(s));
        const int fds = tree_state::open_descriptors();
        fake_host::reset();
        int rc;
        {
            io_faults::Injector inject(fault.call, fault.n, fault.error);
            rc = run(s);
            ASSERT_TRUE(inject.fired());
        }
        EXPECT_EQ(tree_state::open_descriptors(), fds) << "descriptors lost";
        verify(s, rc, fault, before);
        if (testing::Test::HasFatalFailure()) return;
    }
}

// Runs `run` with the first, second, ... allocation failing until a run in
// which no allocation failed. For each run `verify(scene, rc, failed,
// tree_before, host)` judges the outcome, with what the host was asked to do;
// the heap blocks (once the host's record is gone) and the descriptors are
// compared here, and the first allocation must fail, or the hook does
// nothing.
template <class Scene, class Run, class Verify, class Dir>
void each_allocation_failure(Run run, Verify verify, Dir dir) {
    for (std::size_t n = 1; n < 2000; ++n) {
        SCOPED_TRACE("allocation #" + std::to_string(n) + " fails");
        Scene s;
        const auto before = tree_state::capture(dir(s));
        const int fds = tree_state::open_descriptors();
        fake_host::reset();
        const long live = alloc_hook::live_blocks();
        int rc;
        bool failed;
        {
            alloc_hook::Armed armed(n);
            rc = run(s);
            failed = alloc_hook::failed();
        }
        EXPECT_EQ(tree_state::open_descriptors(), fds) << "descriptors lost";
        if (n == 1) {
            EXPECT_TRUE(failed) << "the first allocation must fail, or the hook does nothing";
        }
        const int reported = reports();
        {
            // Moved out, not copied: the record's blocks are the host's.
            const fake_host::Record host = std::move(fake_host::record());
            fake_host::reset();
            verify(s, rc, failed, before, host);
        }
        // GoogleTest keeps the text of every failure it has reported.
        if (reports() == reported) {
            EXPECT_EQ(alloc_hook::live_blocks(), live) << "heap blocks lost";
        }
        if (testing::Test::HasFatalFailure() || !failed) return;
    }
    ADD_FAILURE() << "never got through";
}

}  // namespace fault_loops
