#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "as_user.hpp"
#include "conf_namespace.hpp"
#include "forked.hpp"
#include "host/file_io.hpp"
#include "kit_fixture.hpp"
#include "snapshot/snapshot.hpp"
#include "test_files.hpp"

namespace {

using davo::snapshot::driver_objects;
using davo::snapshot::DriverScan;
using davo::snapshot::parse_for_hba;
using Names = std::vector<std::string>;

struct ScanCase {
    // Printed when the case fails, as all cases share one expectation.
    const char* what;
    std::string report;
    Names names;
};

const std::vector<ScanCase>& scan_cases() {
    static const std::vector<ScanCase> cases = {
        {"no entry", "CPU: i486\nMemory: 16 MB\n", {}},
        {"empty report", "", {}},
        {"parenthesised and upper case", "HBA 0: (QRS)\n", {"qrs"}},
        {"a digit ends the name", "HBA 0: abc2\n", {"abc"}},
        {"two blanks give an empty name", "HBA 0:  adsc\n", {""}},
        {"colon of a later line", "HBA adapter\nslot 3: xyz7\n", {"xyz"}},
        {"tags passed on the way start nothing", "HBA one\nHBA two\nslot: ha\n", {"ha"}},
        {"duplicates kept", "HBA 0: aha\nHBA 1: aha\n", {"aha", "aha"}},
        {"report order", "HBA 0: zed\nHBA 1: abc\n", {"zed", "abc"}},
        {"anywhere in a line", "board HBA, port: (dpt)\n", {"dpt"}},
        {"case matters for the tag", "hba 0: abc\nHbA 1: def\n", {}},
        {"mixed case name", "HBA: AdSc\n", {"adsc"}},
        {"a Z inside a name", "HBA: aZz\n", {"azz"}},
        {"a stray H just before the tag", "HHBA 0: abc\n", {"abc"}},
        {"any character after the colon is skipped", "HBA:xqrs\n", {"qrs"}},
        {"a newline after the colon is skipped", "HBA:\nabc\n", {"abc"}},
        {"only one parenthesis is stepped over", "HBA: ((x)\n", {""}},
        {"parenthesis after the second blank is no name", "HBA:  (x)\n", {""}},
        {"underscore ends the name", "HBA: ab_cd\n", {"ab"}},
        {"name runs to the end of the report", "HBA: ab", {"ab"}},
        {"the scan goes on after the name", "HBA: abcHBA: d\nHBA: e\n", {"abchba", "e"}},
        {"no colon after the tag", "HBA adapter\n", {}},
        {"nothing after the colon", "HBA:", {}},
        {"one character after the colon", "HBA: ", {}},
        {"cut short after an earlier entry", "HBA: a\nHBA:x", {"a"}},
        {"two characters after the colon", "HBA: (", {""}},
        {"characters after z end the name", "HBA: ab{c\nHBA: d~\n", {"ab", "d"}},
        {"bytes beyond ASCII end the name", "HBA: ab\xe9z\n", {"ab"}},
        {"a name keeps its first 128 letters",
         "HBA: " + std::string(300, 'Q') + " HBA: b\n", {std::string(128, 'q'), "b"}},
    };
    return cases;
}

TEST(DriverScan, FindsTheNamesOfTheEntries) {
    for (const auto& c : scan_cases()) EXPECT_EQ(parse_for_hba(c.report), c.names) << c.what;
}

// However the report is cut into pieces: in two at every place, and into
// single characters.
TEST(DriverScan, FindsTheSameNamesInPieces) {
    for (const auto& c : scan_cases()) {
        const std::string_view report = c.report;
        for (std::size_t cut = 0; cut <= report.size(); ++cut) {
            DriverScan scan;
            scan.feed(report.substr(0, cut));
            scan.feed(report.substr(cut));
            EXPECT_EQ(scan.finish(), c.names) << c.what << ", cut at " << cut;
        }
        DriverScan scan;
        for (char ch : report) scan.feed(std::string_view(&ch, 1));
        EXPECT_EQ(scan.finish(), c.names) << c.what << ", a character at a time";
    }
}

// The report in a file is read in pieces to its first NUL byte; an entry
// that straddles the pieces (64 KiB each) is found whole.
TEST(DriverScan, ScansAReportFileToItsFirstNulByte) {
    test_files::ScratchDir dir;
    const std::string filler(64 * 1024 - 2, '.');
    const struct {
        const char* what;
        std::string report;
        Names names;
    } cases[] = {
        {"the tag split between two pieces", filler + "HBA 0: adsc\n", {"adsc"}},
        {"the name split between two pieces", filler.substr(4) + "HBA: adsc\n", {"adsc"}},
        {"the colon of the next piece", "HBA 0" + filler + ": (qrs)\n", {"qrs"}},
        {"a NUL byte ends the report", std::string("HBA: ab\0HBA: cd\n", 17), {"ab"}},
        {"a NUL byte in a later piece", "HBA: ab\n" + filler + std::string("\0HBA: cd\n", 9),
         {"ab"}},
        {"an empty report", "", {}},
    };
    for (const auto& c : cases) {
        const auto path = dir / "report";
        test_files::spit(path, c.report);
        davo::Fd fd = davo::open_for_reading(path.string());
        ASSERT_TRUE(fd);
        EXPECT_EQ(davo::snapshot::scan_report(fd.get()), c.names) << c.what;
    }
}

// One name more than the list holds is kept, so that the caller sees that
// there were too many; none after it.
TEST(DriverScan, KeepsOneNameMoreThanTheListHolds) {
    std::string report;
    for (std::size_t i = 0; i < davo::snapshot::kMaxDrivers + 5; ++i)
        report += i == davo::snapshot::kMaxDrivers ? "HBA: last\n" : "HBA: a\n";
    const Names names = parse_for_hba(report);
    ASSERT_EQ(names.size(), davo::snapshot::kMaxDrivers + 1);
    EXPECT_EQ(names.back(), "last");
}

TEST(DriverScan, ReadsOnlyTheGivenText) {
    // The view ends before the name; the bytes after it must not be read.
    const std::string text = "HBA: abcdef";
    // Eight characters are "HBA: abc", so the name is cut there. Five are "HBA: ", which leaves
    // one character after the colon and so no entry.
    EXPECT_EQ(parse_for_hba(std::string_view(text).substr(0, 8)), Names{"abc"});
    EXPECT_EQ(parse_for_hba(std::string_view(text).substr(0, 5)), Names{});
}

TEST(DriverScan, NamesTheObjectFilesInTheConfigurationTree) {
    // The empty name is not dropped: it gives a path with two slashes in a row, and the paths stay
    // in step with the names.
    const Names names = {"adsc", "", "qrs"};
    auto objects = driver_objects(names);
    ASSERT_TRUE(objects);
    EXPECT_EQ(*objects, (Names{"/etc/conf/pack.d/adsc/Driver.o", "/etc/conf/pack.d//Driver.o",
                               "/etc/conf/pack.d/qrs/Driver.o"}));
}

TEST(DriverScan, RefusesANameTooLongForAPath) {
    // "/etc/conf/pack.d/" and "/Driver.o" leave 101 characters of 127.
    EXPECT_TRUE(driver_objects(Names{std::string(101, 'a')}));
    // One name of 102 characters makes a path of 128 and refuses the whole list, though "adsc"
    // alone would fit.
    EXPECT_FALSE(driver_objects(Names{"adsc", std::string(102, 'a')}));
}

// The commands for a list of objects give the lines one cksum per object
// gives, in order, whether the limit takes all objects in one command, one
// per command or a few per command; a missing object adds no line.
TEST(DriverScan, ChecksumCommandsGiveEveryLineInOrderHoweverSplit) {
    test_files::ScratchDir dir;
    Names objects;
    std::string expected;
    for (int i = 0; i < 10; ++i) {
        const std::string path = (dir / "f").string() + std::to_string(i);
        objects.push_back(path);
        if (i == 4) continue;
        const std::string content(static_cast<std::size_t>(i * 37), static_cast<char>('a' + i));
        test_files::spit(path, content);
        expected += conf_namespace::expected_cksum_line(content, path);
    }
    // Three objects' words fit this limit, a fourth does not.
    const std::size_t three = 3 * (davo::shell_word(objects[0]).size() + 1 + sizeof(char*));
    struct Split {
        std::size_t limit, commands;
    };
    for (const Split split : {Split{std::numeric_limits<std::size_t>::max(), 1}, Split{0, 10},
                              Split{three, 4}}) {
        SCOPED_TRACE(split.limit);
        const std::string out = (dir / "out").string();
        std::filesystem::remove(out);
        const auto commands = davo::snapshot::checksum_commands(objects, out, split.limit);
        EXPECT_EQ(commands.size(), split.commands);
        for (const auto& command : commands) command.run();
        EXPECT_EQ(test_files::slurp(out), expected);
    }
    EXPECT_TRUE(davo::snapshot::checksum_commands({}, "out", 0).empty());
}

// The drivers are recorded by as many cksum commands as the system's limit
// on a command line needs. Only the status cksum gives for an object it
// cannot read (1) lets the next command run; any other failure ends the
// step at once, as a failure.
TEST(DriverScan, AddingTheDriverLinesStopsAtTheFirstCommandThatFails) {
    namespace fs = std::filesystem;
    test_files::ScratchDir dir;
    Names objects;
    for (int i = 0; i < 3000; ++i) objects.push_back("/etc/conf/pack.d/" + std::string(100, 'd') + std::to_string(i) + "/Driver.o");
    const std::string plain = (dir / "plain").string();
    const std::size_t commands =
        davo::snapshot::checksum_commands(objects, plain, davo::snapshot::command_line_limit()).size();
    ASSERT_GE(commands, 2u);
    const fs::path bin = dir / "bin", log = dir / "cksum.log";
    fs::create_directory(bin);
    kit::EnvVar path("PATH", bin.string() + ":" + std::getenv("PATH"));
    const struct {
        int status;
        bool recorded;
        std::size_t runs;
    } cases[] = {{0, true, commands}, {1, true, commands}, {2, false, 1}, {126, false, 1}, {127, false, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        test_files::spit(bin / "cksum", "#!/bin/sh\necho \"$#\" >> '" + log.string() + "'\nexit " +
                                            std::to_string(c.status) + "\n");
        fs::permissions(bin / "cksum", fs::perms::owner_all);
        fs::remove(log);
        EXPECT_EQ(davo::snapshot::add_driver_info(plain, objects), c.recorded);
        const std::string runs = test_files::slurp(log);
        EXPECT_EQ(static_cast<std::size_t>(std::count(runs.begin(), runs.end(), '\n')), c.runs);
    }
}

// An object that is missing adds no line; one that exists but cannot be
// read (root's object that the user may not read; a read error, from a
// cksum that gives no line and the status 1) fails the step, whatever the
// other objects give. Run as a user where the mode is to hold, since it
// does not hold root.
TEST(DriverScan, AnObjectThatExistsButCannotBeReadFailsTheStep) {
    namespace fs = std::filesystem;
    test_files::ScratchDir dir;
    fs::permissions(dir.path(), fs::perms::all);
    const std::string readable = (dir / "readable").string(), missing = (dir / "missing").string();
    const std::string closed = (dir / "closed").string();
    test_files::spit(readable, "object\n");
    fs::permissions(readable, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    const fs::path bin = dir / "bin";
    fs::create_directory(bin);
    test_files::spit(bin / "cksum", "#!/bin/sh\nexit 1\n");
    fs::permissions(bin / "cksum", fs::perms::all);
    test_files::spit(closed, "root's object\n");
    fs::permissions(closed, fs::perms::owner_read | fs::perms::owner_write);
    const fs::path out = dir / "out";
    fs::create_directory(out);
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown(out.c_str(), as_user::kUid, as_user::kGid), 0);
    }
    const struct {
        const char* what;
        Names objects;
        bool as_user;
        bool read_error;
        bool recorded;
    } cases[] = {
        {"readable and missing", {missing, readable, missing}, false, false, true},
        {"missing only", {missing}, false, false, true},
        {"a read error", {readable}, false, true, false},
        {"a read error beside a missing one", {missing, readable}, false, true, false},
        {"readable and missing as a user", {readable, missing}, true, false, true},
        {"root's object as a user", {readable, closed, missing}, true, false, false},
        {"root's object alone as a user", {closed}, true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.as_user && !root) continue;
        const std::string plain = (out / "plain").string();
        fs::remove(plain);
        const auto outcome = forked::run([&] {
            if (c.as_user && !as_user::become()) return 97;
            if (c.read_error && setenv("PATH", (bin.string() + ":/usr/bin:/bin").c_str(), 1) != 0)
                return 98;
            return davo::snapshot::add_driver_info(plain, c.objects) ? 0 : 1;
        });
        EXPECT_EQ(outcome.describe(), c.recorded ? "exited with status 0" : "exited with status 1");
    }
    if (!root) GTEST_SKIP() << "the cases as a user need root, to run as one";
}

}  // namespace
