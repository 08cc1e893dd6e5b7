// kithost status: one row per suite with what the kit holds for it and what
// the check answers now, on kits that are ready, half-run, run twice or left
// with another call's scratch files; and the kit is left as it was.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
#include <map>

#include <nlohmann/json.hpp>

#include "kit_fixture.hpp"

namespace {

using namespace kit_test;
using nlohmann::json;
using test_files::slurp;
using test_files::spit;

const std::vector<std::string> kSuites = {"cdrom", "fdd", "hd", "tape", "pdiext", "precert", "mtest"};

// Every file below a directory with its content, and every directory.
std::map<std::string, std::string> tree(const fs::path& dir) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        const std::string rel = fs::relative(e.path(), dir).string();
        files[rel] = e.is_regular_file() ? slurp(e.path()) : "(directory)";
    }
    return files;
}

class KitStatus : public KitRoot {
protected:
    json status_json(int expected, const proc::Env& env = {}) {
        auto run = kh({"status", r, "--json"}, env);
        EXPECT_EQ(run.status, expected) << run.err;
        return json::parse(run.out);
    }
    static const json& row(const json& doc, const std::string& suite) {
        for (const auto& s : doc["suites"])
            if (s["suite"] == suite) return s;
        throw std::runtime_error("no row for " + suite);
    }
};

TEST_F(KitStatus, ReadyKitIsTakenOverAndLeftAsItWas) {
    ready_kit();
    const auto before = tree(root);
    auto run = kh({"status", r});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(tree(root), before);

    EXPECT_TRUE(run.out.starts_with("SUITE    SNAPSHOT  JOURNAL")) << run.out;
    for (const auto& s : kSuites)
        EXPECT_NE(run.out.find("\n" + s + std::string(9 - s.size(), ' ') + "stamped   all, finished, "),
                  std::string::npos)
            << s << "\n"
            << run.out;
    const std::string last = run.out.substr(run.out.rfind('\n', run.out.size() - 2) + 1);
    EXPECT_EQ(last, "7 of 7 suites may be taken over\n");
    EXPECT_NE(run.out.find("\ncommon snapshot: captured "), std::string::npos) << run.out;
    auto porcelain = kh({"status", "--porcelain", r});
    EXPECT_EQ(porcelain.status, 0);
    std::string lines;
    for (const auto& s : kSuites) lines += s + "\tyes\t0\tP\t-\n";
    EXPECT_EQ(porcelain.out, lines);

    json doc = status_json(0);
    EXPECT_EQ(tree(root), before);
    EXPECT_EQ(doc["root"], r);
    EXPECT_EQ(doc["taken_over"], true);
    ASSERT_EQ(doc["suites"].size(), kSuites.size());
    for (std::size_t i = 0; i < kSuites.size(); ++i) {
        const json& s = doc["suites"][i];
        EXPECT_EQ(s["suite"], kSuites[i]);
        EXPECT_EQ(s["snapshot"]["stamped"], true) << kSuites[i];
        EXPECT_EQ(s["snapshot"]["marker"].get<std::string>().substr(0, kSuites[i].size()), kSuites[i]);
        EXPECT_EQ(s["journal"]["all_run"], true) << kSuites[i];
        EXPECT_EQ(s["run_status"], "P") << kSuites[i];
        EXPECT_EQ(s["check"], json::parse(R"({"result": 0, "messages": []})")) << kSuites[i];
        EXPECT_EQ(s["taken_over"], true) << kSuites[i];
        EXPECT_EQ(s["warnings"], json::array()) << kSuites[i];
    }
    EXPECT_EQ(doc["common_snapshot"]["present"], true);
}

TEST_F(KitStatus, AbortedAndRepeatedRunsAreNotTakenOverThoughTheCheckPasses) {
    ready_kit();
    // The tape run was killed after three test cases and run again.
    const std::string full = slurp(root / "tape/samples/journal.all");
    const std::size_t ref = full.find("TC Start, scenario ref 5-0");
    ASSERT_NE(ref, std::string::npos);
    const std::size_t cut = full.rfind('\n', ref) + 1;
    spit(root / "tape/results/0001e/journal", full.substr(0, cut));
    // Stamped, then run an hour ago and killed.
    const auto now = fs::file_time_type::clock::now();
    fs::last_write_time(root / "tape/hbainfo", now - std::chrono::hours(2));
    fs::last_write_time(root / "tape/results/0001e/journal", now - std::chrono::hours(1));
    fs::create_directories(root / "tape/results/0002e");
    spit(root / "tape/results/0002e/journal", full);
    leave_journal("fdd", "basic");
    ASSERT_EQ(kh({"status", "set", r, "fdd", "N/T"}).status, 0);

    json doc = status_json(1);
    EXPECT_EQ(doc["taken_over"], false);
    const json& tape = row(doc, "tape");
    EXPECT_EQ(tape["check"]["result"], 0);
    EXPECT_EQ(tape["journal"]["finished"], false);
    EXPECT_EQ(tape["journal"]["later_results"][0]["finished"], true);
    EXPECT_EQ(tape["taken_over"], false);
    EXPECT_EQ(tape["reasons"], json::array({"cut-short", "cases-not-run", "other-results", "later-run"}));
    EXPECT_EQ(tape["reason"], "cut-short");
    EXPECT_EQ(tape["warnings"][2], r + "/tape/results/0002e is not read by the check");
    EXPECT_EQ(tape["warnings"][3],
              "the suite was run again: the check would take over the earlier run of results/0001e");
    const json& fdd = row(doc, "fdd");
    EXPECT_EQ(fdd["check"]["result"], 6);
    EXPECT_EQ(fdd["check"]["messages"],
              json::array({"The scenario \"all\" was not run for the Floppy Disk tests.\n"
                           "Please run the tests with the \"all\" scenario and then Update."}));
    EXPECT_EQ(fdd["run_status"], "N/T");
    EXPECT_EQ(row(doc, "cdrom")["taken_over"], true);

    auto run = kh({"status", r}, {{"COLUMNS", "300"}});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find("\nfdd      stamped   basic, finished, "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(" N/T  no         6\n"), std::string::npos) << run.out;
    // The journal says the cause; the check's message says it again, which
    // --verbose shows.
    EXPECT_NE(run.out.find("\nfdd: not an \"all\" run: run the suite with the scenario all\n"), std::string::npos) << run.out;
    const std::string said = "\nfdd: the check answers 6: The scenario \"all\" was not run for the Floppy Disk tests. "
                             "Please run the tests with the \"all\" scenario and then Update.\n";
    EXPECT_EQ(run.out.find(said), std::string::npos) << run.out;
    EXPECT_NE(kh({"status", r, "--verbose"}, {{"COLUMNS", "300"}}).out.find(said), std::string::npos);
    EXPECT_NE(run.out.find("\ntape     stamped   all, cut short, 3 of 7 test cases: PASS 3; later, not read: 0002e "),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("\ntape: " + r + "/tape/results/0002e is not read by the check\n"), std::string::npos);
}

// A finished "all" run in 0001e and the suite run again: the check would
// take over the earlier run. A build or clean run's directory, or one that
// no run made, is only listed.
TEST_F(KitStatus, SuiteRunAgainIsNotTakenOver) {
    ready_kit();
    for (const auto& [dir, taken] : std::vector<std::pair<std::string, bool>>{{"0002b", true},
                                                                              {"0002e", false},
                                                                              {"0003bec", false},
                                                                              {"0004ce", false},
                                                                              {"save", true},
                                                                              {"e", true},
                                                                              {"0002e.old", true},
                                                                              {"old-0002e", true}}) {
        fs::remove_all(root / "cdrom/results");
        leave_journal("cdrom", "all");
        fs::create_directories(root / "cdrom/results" / dir);
        fs::copy_file(root / "cdrom/results/0001e/journal", root / "cdrom/results" / dir / "journal");
        json doc = status_json(taken ? 0 : 1);
        const json& cdrom = row(doc, "cdrom");
        EXPECT_EQ(cdrom["check"]["result"], 0) << dir;
        EXPECT_EQ(cdrom["journal"]["exit_status"], 0) << dir;
        EXPECT_EQ(cdrom["taken_over"], taken) << dir;
        EXPECT_EQ(cdrom["warnings"][0], r + "/cdrom/results/" + dir + " is not read by the check") << dir;
    }
}

// A first run that TET numbered 0002e (0001e was removed before it): the
// check finds no journal, and nothing earlier is taken over.
TEST_F(KitStatus, SuiteRunIntoALaterDirectoryOnly) {
    ready_kit();
    fs::rename(root / "cdrom/results/0001e", root / "cdrom/results/0002e");
    json doc = status_json(1);
    const json& cdrom = row(doc, "cdrom");
    EXPECT_EQ(cdrom["check"]["result"], 3);
    EXPECT_EQ(cdrom["reasons"], json::array({"journal-missing", "other-results", "later-run", "check-failed"}));
    EXPECT_EQ(cdrom["warnings"][2],
              "the suite was run into a later results directory only: the check reads results/0001e, which holds no "
              "journal");
}

TEST_F(KitStatus, EmptyKitNamesWhatIsMissing) {
    json doc = status_json(1, {{"AREVFILE", std::nullopt}});
    for (const auto& s : kSuites) {
        const json& x = row(doc, s);
        EXPECT_EQ(x["snapshot"]["present"], false);
        EXPECT_EQ(x["journal"]["present"], false);
        EXPECT_EQ(x["run_status"], nullptr);
        EXPECT_EQ(x["check"]["result"], 3);
    }
    EXPECT_EQ(doc["common_snapshot"], json({{"path", r + "/common/hbainfo"},
                                            {"present", false},
                                            {"modified", nullptr},
                                            {"age_seconds", nullptr}}));
    EXPECT_EQ(doc["report"], json({{"file", nullptr}, {"sealed", nullptr}, {"damaged", nullptr}}));
    auto run = kh({"status", r}, {{"AREVFILE", std::nullopt}, {"COLUMNS", "300"}});
    EXPECT_NE(run.out.find("\nhd       missing   no journal  -    no         3\n"), std::string::npos) << run.out;
    // One line for the cause every suite shares; each suite's own reasons,
    // the check's message among them, with --verbose.
    EXPECT_NE(run.out.find("\nkit: no suite has run yet: capture (kithost capture), then stamp and run each suite\n"
                           "common snapshot:"),
              std::string::npos)
        << run.out;
    for (const auto& s : kSuites) EXPECT_EQ(run.out.find("\n" + s + ": "), std::string::npos) << run.out;
    auto verbose = kh({"status", r, "--verbose"}, {{"AREVFILE", std::nullopt}, {"COLUMNS", "300"}});
    EXPECT_NE(verbose.out.find("\nhd: the check answers 3: There are no results for the Hard Disk tests. Run the "
                               "tests to create valid results.\n"),
              std::string::npos)
        << verbose.out;
    EXPECT_EQ(doc["reasons"], json::array({"no-run-yet"}));
    EXPECT_TRUE(run.out.ends_with("\ncommon snapshot: missing (kithost capture ROOT makes it); report: unknown "
                                  "(AREVFILE is not set; name it with --report FILE)\n0 of 7 suites may be taken "
                                  "over\n"))
        << run.out;
}

TEST_F(KitStatus, SnapshotOfAnotherSuiteOrUnstampedIsShown) {
    ready_kit();
    fs::copy_file(root / "cdrom/hbainfo", root / "hd/hbainfo", fs::copy_options::overwrite_existing);
    fs::copy_file(root / "common/hbainfo", root / "fdd/hbainfo", fs::copy_options::overwrite_existing);
    json doc = status_json(1);
    EXPECT_EQ(row(doc, "hd")["snapshot"]["marker"], "cdrom__");
    EXPECT_EQ(row(doc, "hd")["snapshot"]["stamped"], false);
    EXPECT_EQ(row(doc, "fdd")["snapshot"]["marker"], "SYSTEM_");
    auto run = kh({"status", r});
    EXPECT_NE(run.out.find("\nhd       stamp cdrom__"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\nfdd      not stamped"), std::string::npos) << run.out;
}

// A scratch file that a killed call left: the calls that status makes read
// private copies and answer as ever; the leftover is named once, with its
// age and what to do, and stays where it is.
TEST_F(KitStatus, ScratchFilesLeftByKilledCallsAreNamedOnceAndTouchNothing) {
    ready_kit();
    spit(root / "hd/hbainfo.tmp", "a stamping killed\n");
    spit(root / "cdrom/cdrom_tmp", "F");
    spit(root / "common/hbainfo.tmp", "a capture killed\n");
    const auto before = tree(root);
    json doc = status_json(0);
    EXPECT_EQ(tree(root), before);
    for (const auto& s : kSuites) {
        EXPECT_EQ(row(doc, s)["check"]["result"], 0) << s;
        EXPECT_EQ(row(doc, s)["run_status"], "P") << s;
    }
    EXPECT_EQ(row(doc, "hd")["reasons"], json::array({"scratch-file"}));
    EXPECT_TRUE(row(doc, "hd")["warnings"][0].get<std::string>().starts_with(
        r + "/hd/hbainfo.tmp was left by a stamping (b_testfileinfo) that did not finish (written "));
    EXPECT_EQ(row(doc, "cdrom")["reasons"], json::array({"scratch-file"}));
    EXPECT_EQ(row(doc, "tape")["reasons"], json::array());
    EXPECT_EQ(doc["reasons"], json::array({"scratch-file"}));
    EXPECT_NE(doc["warnings"][0].get<std::string>().find(
                  "the common snapshot is the last capture that finished: remove it"),
              std::string::npos);
    auto run = kh({"status", r}, {{"COLUMNS", "300"}});
    EXPECT_EQ(run.status, 0);
    std::size_t named = 0;
    for (std::size_t at = 0; (at = run.out.find("common/hbainfo.tmp was left", at)) != std::string::npos; ++at) ++named;
    EXPECT_EQ(named, 1u) << run.out;
}

// The report sealed (which removes the suites' snapshots): the kit's work
// is finished, said once; nothing sends the suites back to the tests.
TEST_F(KitStatus, SealedReportIsTheKitsWorkFinished) {
    ready_kit();
    const std::string report = r + "/results.rpt";
    spit(report, "the report\n");
    ASSERT_EQ(kh({"report", "seal", r, "--report", report}).status, 0);
    auto run = kh({"status", r, "--report", report}, {{"COLUMNS", "300"}});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find("\nkit: the report " + report + " is sealed (" + report +
                           ".arv), and its sealing removed the suites' snapshots: the kit's work is finished\n"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(run.out.find("run it again"), std::string::npos) << run.out;
    for (const auto& s : kSuites) EXPECT_EQ(run.out.find("\n" + s + ": "), std::string::npos) << run.out;
    json doc = status_json(1, {{"AREVFILE", report}});
    EXPECT_EQ(doc["reasons"], json::array({"report-sealed"}));
    EXPECT_EQ(row(doc, "hd")["reasons"], json::array({"snapshot-missing", "check-failed"}));
    // A damaged seal is said so.
    spit(report + ".arv", "");
    run = kh({"status", r, "--report", report}, {{"COLUMNS", "300"}});
    EXPECT_NE(run.out.find("\nkit: the report " + report + " was sealed, but " + report + ".arv is damaged: "),
              std::string::npos)
        << run.out;
    // Without the report's name the maintainer is told where to look.
    run = kh({"status", r}, {{"AREVFILE", std::nullopt}, {"COLUMNS", "300"}});
    EXPECT_NE(run.out.find("\nkit: no suite has its snapshot: if the report was sealed (which removes them), name "
                           "it with --report FILE to see its seal; else stamp each suite, then run it again\n"),
              std::string::npos)
        << run.out;
}

// A kit copied without its file times: the cause is the copy's, said once
// for the kit, not "run the suite again" for each suite.
TEST_F(KitStatus, CopyWithoutFileTimesIsSaidOnce) {
    ready_kit();
    const auto now = fs::file_time_type::clock::now();
    fs::last_write_time(root / "common/hbainfo", now);
    for (const auto& s : kSuites) {
        fs::last_write_time(root / s / "results/0001e/journal", now);
        fs::last_write_time(root / s / "hbainfo", now + std::chrono::milliseconds(20));
    }
    auto run = kh({"status", r}, {{"COLUMNS", "300"}});
    EXPECT_EQ(run.status, 1);
    std::size_t said = 0;
    for (std::size_t at = 0; (at = run.out.find("file times were not kept", at)) != std::string::npos; ++at) ++said;
    EXPECT_EQ(said, 1u) << run.out;
    EXPECT_NE(run.out.find("\nkit: the kit's file times were not kept: "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("cp -a"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("run the suite again"), std::string::npos) << run.out;
    json doc = status_json(1);
    EXPECT_EQ(doc["reasons"], json::array({"times-not-kept"}));
    EXPECT_EQ(row(doc, "tape")["reasons"], json::array({"times-not-kept"}));
}

// Each journal goes through the kit's reader once: the check is made on the
// copy that status read, where the machine lets it have a mount namespace.
TEST_F(KitStatus, EachJournalIsReadOnce) {
    if (!proc::on_path("unshare") || (proc::run({"unshare", "-m", "true"}).status != 0 &&
                                      proc::run({"unshare", "-r", "-m", "true"}).status != 0))
        GTEST_SKIP() << "no mount namespace for this user";
    ready_kit();
    const fs::path reader = root / "common/bin/unc_read", reads = scratch / "reads";
    fs::rename(reader, root / "common/bin/unc_read.kit");
    spit(reader, "#!/bin/sh\necho \"$1\" >>'" + reads.string() + "'\nexec \"$0.kit\" \"$@\"\n");
    fs::permissions(reader, fs::perms::owner_all);
    const auto before = tree(root);
    for (const auto& form : {"--porcelain", "--json", "--verbose"}) {
        fs::remove(reads);
        auto run = kh({"status", r, form});
        EXPECT_EQ(run.status, 0) << form << run.out << run.err;
        std::string expected;
        for (const auto& s : kSuites) expected += r + "/" + s + "/results/0001e/journal\n";
        EXPECT_EQ(slurp(reads), expected) << form;
    }
    EXPECT_EQ(tree(root), before);
}

TEST_F(KitStatus, ReportSealAndCommonSnapshotAge) {
    ready_kit();
    const std::string report = r + "/results.rpt";
    const std::time_t then = std::time(nullptr) - (2 * 3600 + 5 * 60 + 30);
    const struct timespec times[2] = {{then, 0}, {then, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (root / "common/hbainfo").c_str(), times, 0), 0);

    json doc = status_json(0, {{"AREVFILE", report}});
    EXPECT_EQ(doc["report"], json({{"file", report}, {"sealed", false}, {"damaged", nullptr}}));
    const long long age = doc["common_snapshot"]["age_seconds"];
    EXPECT_GE(age, 7530);
    EXPECT_LT(age, 7530 + 29);
    std::tm tm{};
    gmtime_r(&then, &tm);
    char iso[32];
    std::strftime(iso, sizeof iso, "%Y-%m-%dT%H:%M:%SZ", &tm);
    EXPECT_EQ(doc["common_snapshot"]["modified"], iso);

    spit(report, "the report\n");
    ASSERT_EQ(kh({"seal", report, report + ".arv"}).status, 0);
    auto run = kh({"status", r, "--report", report}, {{"AREVFILE", std::nullopt}, {"COLUMNS", "300"}});
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find(", 2 h 5 min ago; report: " + report + " sealed (" + report + ".arv)\n"),
              std::string::npos)
        << run.out;
    run = kh({"status", r}, {{"AREVFILE", r + "/other.rpt"}, {"COLUMNS", "300"}});
    EXPECT_NE(run.out.find("report: " + r + "/other.rpt not sealed (no " + r + "/other.rpt.arv)\n"),
              std::string::npos)
        << run.out;
}

TEST_F(KitStatus, RootNamedLikeASubcommand) {
    const fs::path set = scratch / "set";
    fs::copy(root, set, fs::copy_options::recursive);
    auto run = kithost({"status", "./set"}, {}, scratch.path());
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_TRUE(run.out.starts_with("SUITE ")) << run.out;
    EXPECT_EQ(kithost({"status", "set", "./set", "hd", "F"}, {}, scratch.path()).status, 0);
    auto get = kithost({"status", "get", "./set", "hd"}, {}, scratch.path());
    EXPECT_EQ(get.out, "F\n");
    EXPECT_NE(kithost({"status", "--help"}).out.find("written ./set or ./get"), std::string::npos);
}

}  // namespace
