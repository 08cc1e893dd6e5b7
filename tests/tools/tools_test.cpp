// kithost's own commands: help, bad arguments, messages, the sealed-file
// tools, the catalogue lint, and the example kit's commands and content.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <numeric>
#include <regex>
#include <set>
#include <sstream>

#include "kit_fixture.hpp"
#include "namespaces.hpp"

namespace {

using namespace kit_test;
using test_files::ScratchDir;
using test_files::slurp;
using test_files::spit;

const std::vector<std::string> kSubcommands = {"capture", "stamp",  "check",   "notes", "status",
                                               "report",  "message", "pick",   "forms", "seal",
                                               "unseal",  "inspect", "diff",   "lint",  "demo",
                                               "journal", "doctor"};

// Each name must open a line of the help, indented by two blanks and followed by one. The blanks
// keep a longer name from passing for a shorter one: the line for unseal does not satisfy the
// search for seal.
TEST(KithostHelp, ListsEverySubcommand) {
    auto run = kithost({"--help"});
    EXPECT_EQ(run.status, 0);
    for (const auto& s : kSubcommands) EXPECT_NE(run.out.find("\n  " + s + " "), std::string::npos) << s;
}

TEST(KithostHelp, EachSubcommandNamesWhatItCalls) {
    struct Row {
        std::vector<std::string> args;
        std::string says;
    };
    for (const Row& row : std::vector<Row>{
             {{"capture"}, "b_sysfileinfo"},
             {{"stamp"}, "b_testfileinfo"},
             {{"check"}, "sysfilechk"},
             {{"notes"}, "get_journ_stat"},
             {{"status", "set"}, "b_setrunstat"},
             {{"status", "get"}, "getrunstat"},
             {{"report", "seal"}, "setfileinfo"},
             {{"report", "unseal"}, "newfileinfo"},
             {{"message"}, "GetMessage"},
             {{"pick"}, "getfileinfo"},
             {{"unseal"}, "- for standard output"},
             {{"inspect"}, "trailer length"},
             {{"diff"}, "configuration report or in the driver lines"},
             {{"doctor"}, "cannot read"},
             {{"lint"}, "missing, empty or overlong"},
             {{"demo"}, "capture, stamp"},
             {{"journal"}, "ROOT/common/bin/unc_read"},
             {{"status"}, "sysfilechk"},
         }) {
        auto args = row.args;
        args.push_back("--help");
        auto run = kithost(args);
        EXPECT_EQ(run.status, 0) << args[0];
        EXPECT_NE(run.out.find(row.says), std::string::npos) << args[0] << ":\n" << run.out;
    }
}

TEST(KithostArgs, OneLineErrorAndStatus2) {
    ScratchDir d;
    spit(d / "file", "x");
    const std::string dir = d.str(), file = (d / "file").string();
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"nosuch"},
        {"check"},
        {"check", dir},
        {"check", dir, "floppy"},
        {"check", dir + "/missing", "cdrom"},
        {"check", dir, "cdrom", "extra"},
        {"notes", dir, "cdrom"},
        {"stamp", dir, "hd"},  // no suite directory to run in
        {"status"},
        {"status", "set", dir, "hd"},
        {"status", "set", dir, "hd", "P/F"},
        {"status", dir + "/missing"},
        {"journal", dir},
        {"journal", dir, "floppy"},
        {"report", "seal"},
        {"message"},
        {"message", "abc"},
        {"pick", file, "AB"},
        {"pick", file, "Z"},  // 1, 2 and A to T have lists of their own
        {"pick", file, "a"},
        {"pick", file, "3"},
        {"pick", file, "@"},
        {"pick", dir + "/missing", "1"},
        {"pick", file, "1", "--mode", "x"},
        {"seal", dir + "/missing", file + ".sealed"},
        {"unseal", file},
        {"lint", file, "--type", ""},
        {"lint", file, "--type", "Z"},
        {"forms", "--lists", file},
        {"demo", dir},  // not empty
        {"capture", dir, "--colour"},
    };
    for (const auto& args : cases) {
        auto run = kithost(args);
        std::string shown;
        for (const auto& a : args) shown += a + " ";
        EXPECT_EQ(run.status, 2) << shown << run.err;
        EXPECT_TRUE(run.err.starts_with("kithost: ")) << shown << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << shown << run.err;
        EXPECT_EQ(run.out, "") << shown;
    }
}

// Where a subcommand is required, the error names the word that is none and
// lists the subcommands there are.
TEST(KithostArgs, AMissingOrUnknownSubcommandIsNamedWithTheChoices) {
    const std::vector<std::string> report = {"seal", "unseal"};
    struct Row {
        std::vector<std::string> args;
        std::string says;
        const std::vector<std::string>& choices;
    };
    for (const Row& row : std::vector<Row>{
             {{}, "kithost needs a subcommand", kSubcommands},
             {{"bogus"}, "\"bogus\" is not a subcommand of kithost", kSubcommands},
             {{"bogus", "x"}, "\"bogus\" is not a subcommand of kithost", kSubcommands},
             {{"--bogus"}, "--bogus is not an option of kithost, which needs a subcommand", kSubcommands},
             {{"report"}, "kithost report needs a subcommand", report},
             {{"report", "open"}, "\"open\" is not a subcommand of kithost report", report},
         }) {
        auto run = kithost(row.args);
        const std::string lead = "kithost: " + row.says + "; the subcommands are: ";
        EXPECT_EQ(run.status, 2);
        ASSERT_TRUE(run.err.starts_with(lead) && run.err.ends_with("\n")) << run.err;
        std::set<std::string> listed;
        std::istringstream names(run.err.substr(lead.size(), run.err.size() - lead.size() - 1));
        for (std::string name; std::getline(names >> std::ws, name, ',');) listed.insert(name);
        for (const auto& c : row.choices) EXPECT_TRUE(listed.count(c)) << c << " in " << run.err;
    }
}

// The whole text is compared byte for byte, so even the missing blank in "to/etc" counts. 9998
// without an argument names the Pre-Certification test; 0 and 4711 share a fallback text that
// repeats the number.
TEST(KithostMessage, RendersTheLibrarysTexts) {
    struct Row {
        std::vector<std::string> args;
        std::string text;
    };
    for (const Row& row : std::vector<Row>{
             {{"9998", "tape"}, "Error: Differences found in your configuration.\nYou must run the Tape test again!"},
             {{"9998"}, "Error: Differences found in your configuration.\nYou must run the Pre-Certification test again!"},
             {{"9995", "/tmp/x"}, "Error: Can not open file /tmp/x"},
             {{"13", "/etc"}, "Error: Access denied to/etc!"},
             {{"12"}, "Error: Can not allocate memory!"},
             {{"0"}, "Error number 0 received!"},
             {{"4711"}, "Error number 4711 received!"},
         }) {
        std::vector<std::string> args{"message"};
        args.insert(args.end(), row.args.begin(), row.args.end());
        auto run = kithost(args);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, row.text + "\n") << args[1];
    }
}

// Each run of 256 bytes takes every value once, because 7 is odd, so NUL and bytes above 127 are
// covered. Adding i / 256 shifts the pattern by one in each new run, which makes swapped or
// repeated blocks show: byte 1 is 7, byte 256 is (1792 + 1) & 0xFF = 1.
std::string all_bytes(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 256) & 0xFF);
    return s;
}

TEST(KithostSealed, SealAndUnsealGoThroughTheKitsCodec) {
    ScratchDir d;
    // The lengths take in the empty file, both sides of 32 and several kilobytes. Names are
    // reused, so from the second pass on each command also replaces an earlier file.
    for (std::size_t length : {0u, 1u, 31u, 32u, 33u, 1000u, 9000u}) {
        const std::string plain = all_bytes(length);
        spit(d / "plain", plain);
        auto seal = kithost({"seal", (d / "plain").string(), (d / "sealed").string()});
        ASSERT_EQ(seal.status, 0) << seal.err;
        // The library's codec, called directly, reads what kithost wrote.
        EXPECT_EQ(test_files::unseal_text(d / "sealed"), plain) << length;

        auto to_file = kithost({"unseal", (d / "sealed").string(), (d / "back").string()});
        EXPECT_EQ(to_file.status, 0);
        EXPECT_EQ(slurp(d / "back"), plain);
        auto to_stdout = kithost({"unseal", (d / "sealed").string(), "-"});
        EXPECT_EQ(to_stdout.status, 0);
        EXPECT_EQ(to_stdout.out, plain);
    }
    // Three names after seven passes: neither command leaves a work file beside its target.
    EXPECT_EQ(test_files::listing(d.path()), "back\nplain\nsealed\n");
}

TEST(KithostSealed, SealReplacesTheTargetWhole) {
    ScratchDir d;
    spit(d / "plain", "new content\n");
    // The earlier target is far longer than the new sealed file, which by the layout checked in
    // the inspect test is at most 36 + 12 + 255 = 303 bytes. Writing over it without cutting it
    // would leave old bytes at the end.
    spit(d / "sealed", std::string(5000, 'o'));
    ASSERT_EQ(kithost({"seal", (d / "plain").string(), (d / "sealed").string()}).status, 0);
    EXPECT_EQ(test_files::unseal_text(d / "sealed"), "new content\n");
}

// In private mounts: a temporary directory too small for the file, so that
// only work beside the target can succeed, and a full target filesystem, on
// which every failure must leave the earlier files as they were.
TEST(KithostSealed, WorkBesideTheTargetAndReplaceItOnlyWhenComplete) {
    ScratchDir d;
    for (const char* dir : {"tmp", "roomy", "full"}) fs::create_directories(d / dir);
    const std::string plain = all_bytes(200 * 1024);
    spit(d / "plain", plain);
    // The number returned decides the outcome below: 77 when a mount failed, 1 when an expectation
    // inside failed, 0 otherwise. An empty status means that the namespaces were refused. That
    // case and 77 skip the test, since they depend on what the machine permits.
    auto status = test_ns::run_with_private_mounts([&] {
        if (!test_ns::mount_tmpfs((d / "tmp").c_str(), 16) || !test_ns::mount_tmpfs((d / "roomy").c_str(), 2048) ||
            !test_ns::mount_tmpfs((d / "full").c_str(), 256))
            return 77;
        const proc::Env small_tmp = {{"TMPDIR", (d / "tmp").string()}};
        auto seal = kithost({"seal", (d / "plain").string(), (d / "roomy/sealed").string()}, small_tmp);
        EXPECT_EQ(seal.status, 0) << seal.err;
        auto unseal = kithost({"unseal", (d / "roomy/sealed").string(), (d / "roomy/back").string()}, small_tmp);
        EXPECT_EQ(unseal.status, 0) << unseal.err;
        EXPECT_EQ(slurp(d / "roomy/back"), plain);
        EXPECT_EQ(test_files::listing(d / "roomy"), "back\nsealed\n");

        // 100 KiB of earlier files leave no room for a second copy of the file.
        const std::string earlier_sealed = slurp(d / "roomy/sealed").substr(0, 50 * 1024);
        // The two earlier files take 50 KiB each, so 256 - 100 leaves at most 156 KiB, while
        // either command has to write 200 KiB or more.
        const std::string earlier_plain(50 * 1024, 'e');
        spit(d / "full/sealed", earlier_sealed);
        spit(d / "full/plain", earlier_plain);
        struct Case {
            std::vector<std::string> args;
            int status;
        };
        for (const Case& c : {Case{{"seal", (d / "plain").string(), (d / "full/sealed").string()}, 1},
                              Case{{"unseal", (d / "roomy/sealed").string(), (d / "full/plain").string()}, 1}}) {
            auto run = kithost(c.args);
            EXPECT_EQ(run.status, c.status) << c.args[0] << ": " << run.err;
            // Both files are compared after each command, not just the one aimed at, and the
            // listing shows that the unfinished copy is gone too.
            EXPECT_EQ(slurp(d / "full/sealed"), earlier_sealed) << c.args[0];
            EXPECT_EQ(slurp(d / "full/plain"), earlier_plain) << c.args[0];
            EXPECT_EQ(test_files::listing(d / "full"), "plain\nsealed\n") << c.args[0];
        }
        return testing::Test::HasFailure() ? 1 : 0;
    });
    if (!status) GTEST_SKIP() << "private mount namespaces are not permitted here";
    if (*status == 77) GTEST_SKIP() << "no tmpfs could be mounted";
    EXPECT_EQ(*status, 0);
}

TEST(KithostSealed, AnInputThatCannotBeReadChangesNothing) {
    ScratchDir d;
    spit(d / "sealed", "earlier sealed\n");
    spit(d / "plain", "earlier plain\n");
    // A plain open of a FIFO for reading blocks until something writes to it. A tool that did so
    // would hang until the deadline in proc::run and give -1, so status 1 also shows that the
    // input was turned down in time.
    ASSERT_EQ(mkfifo((d / "fifo").c_str(), 0600), 0);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"seal", (d / "fifo").string(), (d / "sealed").string()},
          std::vector<std::string>{"unseal", (d / "fifo").string(), (d / "plain").string()},
          std::vector<std::string>{"unseal", (d / "fifo").string(), "-"},
          std::vector<std::string>{"inspect", (d / "fifo").string()}}) {
        auto run = kithost(args);
        EXPECT_EQ(run.status, 1) << args[0] << " " << args.back() << run.err;
        EXPECT_EQ(run.out, "") << args[0];
        EXPECT_EQ(slurp(d / "sealed"), "earlier sealed\n");
        EXPECT_EQ(slurp(d / "plain"), "earlier plain\n");
        EXPECT_EQ(test_files::listing(d.path()), "fifo\nplain\nsealed\n") << args[0];
    }
}

// The library's paths hold 127 characters; the tools work in a directory of
// their own under a short name, whatever the target's path.
TEST(KithostSealed, TargetsBelowLongPaths) {
    ScratchDir d;
    // Two names of 100 characters pass the library's 127 by themselves, while each stays within
    // the usual limit of 255 for a single name.
    const fs::path deep = d / std::string(100, 'd') / std::string(100, 'e');
    fs::create_directories(deep);
    spit(deep / "plain", "deep content\n");
    ASSERT_EQ(kithost({"seal", (deep / "plain").string(), (deep / "sealed").string()}).status, 0);
    ASSERT_EQ(kithost({"unseal", (deep / "sealed").string(), (deep / "back").string()}).status, 0);
    EXPECT_EQ(slurp(deep / "back"), "deep content\n");
    // Relative names are taken from the current directory.
    auto run = kithost({"unseal", "sealed", "again"}, {}, deep);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(slurp(deep / "again"), "deep content\n");
    EXPECT_EQ(test_files::listing(deep), "again\nback\nplain\nsealed\n");
}

TEST(KithostSealed, InspectDescribesTheLayout) {
    ScratchDir d;
    spit(d / "plain", std::string(100, 'p'));
    ASSERT_EQ(kithost({"seal", (d / "plain").string(), (d / "sealed").string()}).status, 0);
    std::string sealed = slurp(d / "sealed");
    const unsigned trailer = static_cast<unsigned char>(sealed[0]);
    ASSERT_EQ(sealed.size(), 36 + 100 + trailer);

    auto run = kithost({"inspect", (d / "sealed").string()});
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find("trailer length: " + std::to_string(trailer) + " bytes"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("signature:      intact (24 CE 90 F4)"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("plain length:   100 bytes"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("ppp"), std::string::npos);

    sealed.replace(32, 4, "ABCD");
    spit(d / "altered", sealed);
    run = kithost({"inspect", (d / "altered").string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find("signature:      altered (41 42 43 44, expected 24 CE 90 F4)"), std::string::npos)
        << run.out;

    // The header whole and nothing after it: whatever the trailer length
    // (1 to 255), the file is short of all of it.
    spit(d / "short", sealed.substr(0, 36));
    run = kithost({"inspect", (d / "short").string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find("plain length:   0 bytes (the trailer needs " + std::to_string(trailer) +
                           " bytes more than the file holds)"),
              std::string::npos)
        << run.out;

    spit(d / "stub", sealed.substr(0, 10));
    run = kithost({"inspect", (d / "stub").string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find("header:         cut short (10 of 36 bytes)"), std::string::npos) << run.out;
}

// ---- lint ----

const std::string S = "\xB3";

struct LintCase {
    std::string line;      // one line of the catalogue, its line end included
    std::string problems;  // what lint says about it; empty when nothing
};

// Builds the findings lint should print. The line number is the case's index plus one, which holds
// only while each case contains exactly one line feed, at its end: a problem in the fourth case
// comes out under number 4.
std::string lint_expectation(const std::string& file, const std::vector<LintCase>& cases) {
    std::string out;
    for (std::size_t i = 0; i < cases.size(); ++i)
        if (!cases[i].problems.empty()) out += file + ":" + std::to_string(i + 1) + ": " + cases[i].problems + "\n";
    return out;
}

// Cuts off the last line, lint's summary. The search starts one character before the closing line
// feed: in "a\nb\n" it starts at 2, finds the line feed at 1 and keeps "a\n". When the summary
// stands alone, rfind gives npos, npos + 1 wraps to 0 and the result is empty.
std::string findings_of(const std::string& out) { return out.substr(0, out.rfind('\n', out.size() - 2) + 1); }

TEST(KithostLint, CompanyCatalogue) {
    const std::vector<LintCase> cases = {
        {"* comment" + S + S + "\r\n", ""},
        {"0001" + S + "AD" + S + "Adaptec" + S + "Milpitas\r\n", ""},
        {"0002" + S + "AD" + S + "Adaptec" + S + "Milpitas\n", ""},  // LF alone reads the same
        {"\r\n", "field 1 empty; fields 2 to 4 missing"},
        {"0003" + S + S + "Name" + S + "Place\r\n", "field 2 empty"},
        {"0004" + S + "X" + S + "Y\r\n", "field 4 missing"},
        {"0005" + S + "X" + S + "Y" + S + "\r\n", "field 4 empty"},
        {std::string(36, 'A') + S + "b" + S + "c" + S + "d\r\n", "field 1 has 36 characters, room for 35"},
        {std::string(35, 'A') + S + "b" + S + "c" + S + "d\r\n", ""},
        {"0006" + S + "b" + S + std::string(100, 'n') + S + std::string(168, 'l') + "\r\n",
         "the list entry has 268 characters, room for 267"},
        {"0007" + S + "b" + S + "name" + S + std::string(245, 'l') + "\r\n", ""},  // 22 + 245 = 267
        {"0008" + S + "b" + S + "c" + S + "d" + S + "e\r\n", ""},  // the fifth field belongs to the label
        {"*" + std::string(9000, 'x') + "\n", ""},  // the reader drops its rest with it
    };
    ScratchDir d;
    std::string content;
    for (const auto& c : cases) content += c.line;
    spit(d / "company.lst", content);
    const std::string file = (d / "company.lst").string();
    auto run = kithost({"lint", file});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(findings_of(run.out), lint_expectation(file, cases)) << run.out;
    EXPECT_NE(run.out.find(": 11 records checked as company records, 6 with problems\n"), std::string::npos)
        << run.out;
}

TEST(KithostLint, LinesTheReaderCutsOrShortens) {
    ScratchDir d;
    const std::string file = (d / "lan.lst").string();
    spit(file, "L1" + S + "a" + S + std::string(9000, 'x') + "\r\n" + "L2" + S + "b" + S + "ok\r\n" + "L3" + S + "c" +
                   S + "lastline");
    auto run = kithost({"lint", file, "--type", "2"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(findings_of(run.out),
              file + ":1: longer than 8191 bytes: the reader drops the rest of the line; field 3 has " +
                  std::to_string(8190 - 5) + " characters, room for 555\n" + file +
                  ":3: no line feed at its end: the reader drops its last character\n")
        << run.out;
}

TEST(KithostLint, CodedCatalogueByType) {
    const std::vector<LintCase> cases = {
        {"A:01" + S + "CDROM" + S + "CD-ROM drive" + S + "cdrom" + S + "Optical\r\n", ""},
        {"A7:02" + S + "FDD" + S + "Floppy" + S + "fdd" + S + "\r\n", "field 5 empty"},
        {"B:1" + S + S + "DMA 1" + S + "isa" + S + "x\r\n", "field 2 empty"},
        {"no colon" + S + "x\r\n", "no prefix (no colon): the list it belongs to is undefined"},
        {":01" + S + "a" + S + "b" + S + "c" + S + "d\r\n", "empty prefix: the list it belongs to is undefined"},
        {"A:03" + S + "HD" + S + "Hard disk\r\n", "fields 4 to 5 missing"},
    };
    ScratchDir d;
    std::string content;
    for (const auto& c : cases) content += c.line;
    const std::string file = (d / "codes.lst").string();
    spit(file, content);

    auto every = kithost({"lint", file});
    EXPECT_EQ(every.status, 1);
    EXPECT_EQ(findings_of(every.out), lint_expectation(file, cases)) << every.out;
    EXPECT_NE(every.out.find("coded records of every list"), std::string::npos);

    // Only the records of list A count, and the lines whose list is undefined.
    auto a = kithost({"lint", file, "--type", "A"});
    auto only_a = cases;
    // Index 2 is the record of list B. Five lines remain: the three whose prefix starts with A, A7
    // included, and the two without a usable prefix. Of these only A:01 has no problem, which
    // gives 4.
    only_a[2].problems.clear();
    EXPECT_EQ(findings_of(a.out), lint_expectation(file, only_a)) << a.out;
    EXPECT_NE(a.out.find(": 5 records checked as coded records of type A, 4 with problems"), std::string::npos)
        << a.out;
}

TEST(KithostLint, TheKitsCataloguesAreClean) {
    // The second string goes to --type. An empty one leaves the option out, because kithost
    // rejects an empty type, as the table of bad arguments above expects.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"company.lst", ""}, {"lancard.lst", ""}, {"codes.lst", ""}, {"codes.lst", "G"}, {"company.lst", "1"}};
    for (const auto& [name, type] : cases) {
        std::vector<std::string> args{"lint", (kKitSource / "common/lists" / name).string()};
        if (!type.empty()) args.insert(args.end(), {"--type", type});
        auto run = kithost(args);
        EXPECT_EQ(run.status, 0) << name << run.out;
        // The comma and blank before the 0 keep a count such as 10 from matching.
        EXPECT_NE(run.out.find(", 0 with problems\n"), std::string::npos) << run.out;
    }
}

TEST(KithostKit, CataloguesAreWrittenAsTheKitWritesThem) {
    for (const char* name : {"company.lst", "lancard.lst", "codes.lst"}) {
        std::string text = slurp(kKitSource / "common/lists" / name);
        std::size_t lines = std::count(text.begin(), text.end(), '\n');
        std::size_t crlf = 0;
        // Starts at 1 because it looks one byte back. The two counts agree only when every line
        // feed follows a carriage return: "a\r\nb\n" has 2 lines and 1 such pair.
        for (std::size_t i = 1; i < text.size(); ++i) crlf += text[i] == '\n' && text[i - 1] == '\r';
        EXPECT_GT(lines, 5u) << name;
        EXPECT_EQ(crlf, lines) << name;
        EXPECT_NE(text.find('\xB3'), std::string::npos) << name;
    }
    std::string codes = slurp(kKitSource / "common/lists/codes.lst");
    for (std::string list : {"A:", "B:", "D:", "E:", "G:", "L:", "M:"})
        EXPECT_NE(codes.find("\n" + list), std::string::npos) << list;
}

TEST(KithostKit, EverySuiteHasAJournalWithAndWithoutAll) {
    for (std::string suite : {"cdrom", "fdd", "hd", "tape", "pdiext", "precert", "mtest"}) {
        for (std::string run : {"all", "basic"}) {
            // Either form will do, since leave_journal falls back to the .gz name in the same way.
            fs::path plain = kKitSource / suite / "samples" / ("journal." + run);
            EXPECT_TRUE(fs::exists(plain) || fs::exists(plain.string() + ".gz")) << plain;
        }
    }
}

// What is wrong with a journal's layout against what tcc writes: one problem
// a line, empty when none. `command` is the end of the opening line.
std::string layout_problems(const std::string& journal, const std::string& command) {
    std::istringstream lines(journal);
    std::vector<std::string> all;
    for (std::string line; std::getline(lines, line);) all.push_back(line);
    std::string problems;
    auto need = [&](bool holds, const std::string& what) {
        if (!holds) problems += what + "\n";
    };
    // The checks that follow index the lines directly, so a journal of three lines or fewer is
    // reported and left at once.
    need(all.size() > 3, "too short");
    if (all.size() <= 3) return problems;
    // regex_match has to cover the whole line, so nothing may follow command. It goes in as part
    // of the pattern, so characters special to regular expressions would not stand for themselves.
    need(std::regex_match(all[0], std::regex("0\\|3\\.3-lite [0-9:]{8} [0-9]{8}\\|User: \\S+ \\([0-9]+\\) TCC Start, "
                                             "Command line: \\S*/tcc -e -s tet_scen -x tetexec\\.cfg " +
                                             command)),
         "opening line: " + all[0]);
    need(std::regex_match(all[1], std::regex("5\\|[^|]+\\|System Information")), "system line: " + all[1]);
    need(std::find(all.begin(), all.end(), "30||TET_VERSION=3.3-lite") != all.end(), "no TET_VERSION");
    need(std::regex_match(all.back(), std::regex("900\\|[0-9:]{8}\\|TCC End")), "closing line: " + all.back());
    // Holds the reference of the test case now open, empty between cases. A 10 line ending in ref
    // 3-0 sets it to 3-0, and the next 80 line must end in the same reference and clears it. An 80
    // line with no case open is therefore a problem.
    std::string open_ref;
    for (const auto& line : all) {
        std::smatch m;
        if (line.starts_with("10|")) {
            need(std::regex_search(line, m, std::regex("\\|TC Start, scenario ref ([0-9]+-0)$")), line);
            // A failed search leaves m without submatches, so the reference becomes empty and the
            // matching 80 line is reported as well.
            open_ref = m.size() > 1 ? m[1].str() : "";
        } else if (line.starts_with("80|")) {
            need(!open_ref.empty() && line.ends_with("|TC End, scenario ref " + open_ref), line);
            open_ref.clear();
        } else if (line.starts_with("520|")) {
            need(std::regex_search(line, std::regex("^520\\|[0-9]+ [0-9]+ [0-9]{8} [0-9]+ [0-9]+\\|")), line);
        }
    }
    return problems;
}

TEST(KithostKit, JournalsAreLaidOutAsTccWritesThem) {
    ScratchDir d;
    const std::string reader = (kKitSource / "common/bin/unc_read").string();
    auto text_of = [&](const fs::path& journal) {
        EXPECT_EQ(proc::run({reader, journal.string(), (d / "plain").string()}).status, 0) << journal;
        return slurp(d / "plain");
    };
    // The layout as a real harness wrote it, which the check must accept.
    for (const auto& e : fs::directory_iterator(TET_JOURNALS)) {
        if (e.path().extension() != ".journal") continue;
        const std::string name = e.path().stem().string();
        const std::string suite = name.substr(0, name.find('-'));
        // Takes the part between the first and second hyphens. In tape-all-3unsup they stand at 4
        // and 8, and 8 - 4 - 1 = 3 characters give all. In cdrom-all there is no second one: find
        // returns npos, the length becomes huge and substr stops at the end of the name.
        const std::string run = name.substr(suite.size() + 1, name.find('-', suite.size() + 1) - suite.size() - 1);
        EXPECT_EQ(layout_problems(text_of(e.path()), suite + " " + run), "") << e.path();
    }
    // The hand-written journals of the tests, named <suite>_all_...
    for (const auto& e : fs::directory_iterator(fs::path(TET_JOURNALS).parent_path())) {
        if (e.path().extension() != ".jnl") continue;
        const std::string name = e.path().stem().string();
        EXPECT_EQ(layout_problems(text_of(e.path()), name.substr(0, name.find('_')) + " all"), "") << e.path();
    }
    for (std::string suite : {"cdrom", "fdd", "hd", "tape", "pdiext", "precert", "mtest"}) {
        for (std::string run : {"all", "basic"}) {
            fs::path journal = kKitSource / suite / "samples" / ("journal." + run);
            if (!fs::exists(journal)) journal += ".gz";
            EXPECT_EQ(layout_problems(text_of(journal), suite + " " + run), "") << journal;
        }
    }
}

TEST(KithostKit, UncReadWritesPlainAndCompressedJournalsAsLines) {
    ScratchDir d;
    const std::string reader = (kKitSource / "common/bin/unc_read").string();
    // The last line lacks its line feed, yet the output expected below ends in one, for the plain
    // and the compressed input alike.
    spit(d / "plain", "0|3.3|TCC Start\n220|0 1 0|PASS");
    ASSERT_EQ(proc::run({"sh", "-c", "gzip -c \"$0\" > \"$0.gz\"", (d / "plain").string()}).status, 0);
    for (const char* in : {"plain", "plain.gz"}) {
        auto run = proc::run({reader, (d / in).string(), (d / "out").string()});
        EXPECT_EQ(run.status, 0) << in << run.err;
        EXPECT_EQ(slurp(d / "out"), "0|3.3|TCC Start\n220|0 1 0|PASS\n") << in;
    }
    // A failed read must not leave an output file behind.
    EXPECT_NE(proc::run({reader, (d / "missing").string(), (d / "out2").string()}).status, 0);
    EXPECT_FALSE(fs::exists(d / "out2"));
    EXPECT_NE(proc::run({reader, "only-one"}).status, 0);
}

TEST(KithostKit, UncReadReplacesAPlantedLinkInsteadOfWritingThroughIt) {
    ScratchDir d;
    spit(d / "victim", "keep me\n");
    spit(d / "journal", "900|TCC End\n");
    // Opening out for writing would follow the link and overwrite victim, so the reader has to put
    // a new file in the link's place. The listing at the end shows that no work file stays behind.
    fs::create_symlink(d / "victim", d / "out");
    auto run = proc::run({(kKitSource / "common/bin/unc_read").string(), (d / "journal").string(),
                          (d / "out").string()});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(slurp(d / "victim"), "keep me\n");
    EXPECT_FALSE(fs::is_symlink(d / "out"));
    EXPECT_EQ(slurp(d / "out"), "900|TCC End\n");
    EXPECT_EQ(test_files::listing(d.path()), "journal\nout\nvictim\n");
}

TEST(KithostKit, SysconfReportsEveryHostBusAdapterInTheCapturesForm) {
    ScratchDir d;
    fs::create_directories(d / "common");
    spit(d / "common/site.conf", "# comment\nPlotter: HP 7475A\n");
    auto run = proc::run({(kKitSource / "common/bin/sysconf").string()}, {{"TET_SUITE_ROOT", d.str()}});
    ASSERT_EQ(run.status, 0) << run.err;
    std::string report = slurp(d / "common/hbainfo.tmp");
    std::size_t hbas = 0;
    // Visits the lines that start with HBA. The position found is that of the line feed before the
    // line, so the text starts one further on: with line feeds at 10 and 30 it has 30 - 10 - 1 =
    // 19 characters.
    for (std::size_t at = report.find("\nHBA "); at != std::string::npos; at = report.find("\nHBA ", at + 1)) {
        std::string line = report.substr(at + 1, report.find('\n', at + 1) - at - 1);
        EXPECT_TRUE(std::regex_search(line, std::regex("^HBA [0-9]+: \\(?[a-z]+"))) << line;
        ++hbas;
    }
    EXPECT_GE(hbas, 1u) << report;
    EXPECT_TRUE(report.ends_with("Plotter: HP 7475A\n")) << report;
    EXPECT_EQ(report.find("comment"), std::string::npos);
    // Nothing in it changes by itself between two captures.
    ASSERT_EQ(proc::run({(kKitSource / "common/bin/sysconf").string()}, {{"TET_SUITE_ROOT", d.str()}}).status, 0);
    // A time or a running counter in the report would make the second capture differ from the
    // first.
    EXPECT_EQ(slurp(d / "common/hbainfo.tmp"), report);
}

}  // namespace
