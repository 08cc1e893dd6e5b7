// A copy of the example kit in a scratch directory, and kithost run on it.
#pragma once

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "process.hpp"
#include "test_files.hpp"

namespace kit_test {

namespace fs = std::filesystem;

inline const fs::path kKitSource = KIT_SOURCE;

proc::Result kithost(const std::vector<std::string>& args, const proc::Env& env = {}, const fs::path& cwd = {});

// The file names of the journals (*.journal) in a directory.
std::set<std::string> journal_files(const fs::path& dir);
// A test's name for a journal file: "tape-all-3unsup.journal" gives "tape_all_3unsup".
std::string journal_test_name(const std::string& file);

class KitRoot : public ::testing::Test {
protected:
    KitRoot();
    // The suite's TET run leaves the kit's sample journal of that run.
    void leave_journal(const std::string& suite, const std::string& run);
    proc::Result kh(std::vector<std::string> args, const proc::Env& env = {});
    // Every suite captured, stamped, run with "all" and recorded "P".
    void ready_kit();
    // The plain text of a sealed file below the root.
    std::string unsealed(const std::string& rel) const;

    test_files::ScratchDir scratch;
    fs::path root;
    std::string r;  // root as a string
};

}  // namespace kit_test
