// Kits damaged the ways operators damage them, and journals that real TET
// runs leave: what `kithost status --porcelain` says of the suite, its exit
// status, and the line that `journal` or the host call says.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include <nlohmann/json.hpp>

#include "as_user.hpp"
#include "kit_fixture.hpp"

namespace {

using namespace kit_test;
using nlohmann::json;
using test_files::slurp;
using test_files::spit;

const fs::path kJournals = TET_JOURNALS;

class DamagedKit : public KitRoot {
public:
    // The damages of the table below work on the kit through these.
    using KitRoot::kh;
    using KitRoot::r;
    using KitRoot::root;
    fs::path journal(const std::string& suite) { return root / suite / "results/0001e/journal"; }
    // The suite's run journal, as a real harness wrote it, some while ago.
    void place(const std::string& suite, const std::string& text) {
        fs::create_directories(journal(suite).parent_path());
        spit(journal(suite), text);
        fs::last_write_time(journal(suite), fs::file_time_type::clock::now() - std::chrono::minutes(10));
    }
    // A snapshot's text changed by `edit`, sealed as `to`.
    void reseal(const std::string& from, const std::string& to,
                const std::function<std::string(std::string)>& edit) {
        const fs::path plain = scratch / "plain";
        spit(plain, edit(unsealed(from)));
        ASSERT_EQ(kh({"seal", plain.string(), (root / to).string()}).status, 0);
    }
    std::string porcelain_line(const std::string& suite, int expected_status) {
        auto run = kh({"status", "--porcelain", r});
        EXPECT_EQ(run.status, expected_status)
            << run.err << run.out << kh({"status", "--verbose", r}, {{"COLUMNS", "300"}}).out;
        const std::size_t at = run.out.find(suite + "\t");
        return at == std::string::npos ? "" : run.out.substr(at, run.out.find('\n', at) - at);
    }
};

struct Damage {
    std::string name;
    std::function<void(DamagedKit&)> make;
    std::string suite;
    std::string porcelain;  // the suite's line
    int status;             // of kithost status
    // What the check answers is not kithost's judgement: the line is
    // compared with its check field as "*" and without check-failed.
    bool any_check = false;
};

std::string without_check(std::string line) {
    const std::size_t a = line.find('\t', line.find('\t') + 1) + 1, b = line.find('\t', a);
    line.replace(a, b - a, "*");
    if (const std::size_t at = line.find(",check-failed"); at != std::string::npos) line.erase(at, 13);
    return line;
}

void PrintTo(const Damage& d, std::ostream* os) { *os << d.name; }

std::string with_driver_line(std::string text) { return text + "/etc/conf/pack.d/newhba/Driver.o 1234 5678\n"; }

// Removes the lines from `from` up to (not including) the line that begins
// with `to`.
std::string without(std::string text, const std::string& from, const std::string& to) {
    const std::size_t a = text.find(from), b = text.find(to, a);
    return text.erase(a, b - a);
}

class DamagedKits : public DamagedKit, public ::testing::WithParamInterface<Damage> {};

const std::vector<Damage> kDamages = {
    {"scenario_file_missing",
     [](DamagedKit& k) { fs::remove(k.root / "cdrom/tet_scen"); }, "cdrom",
     "cdrom\tno\t0\tP\tscenario-file-missing", 1},
    {"scenario_file_named_elsewhere",
     [](DamagedKit& k) {
         std::string text = slurp(kJournals / "cdrom-all.journal");
         const std::string s = "-s tet_scen";
         text.replace(text.find(s), s.size(), "-s /usr/share/kit/tet_scen");
         k.place("cdrom", text);
     },
     "cdrom", "cdrom\tno\t0\tP\tscenario-file-missing", 1},
    {"kit_moved_since_its_run",
     [](DamagedKit& k) {
         // The harness named the scenario file in the suite's folder where
         // the kit was, /usr/kit/cdrom, as its configuration line does.
         std::string text = slurp(kJournals / "cdrom-all.journal");
         const std::string s = "-s tet_scen";
         text.replace(text.find(s), s.size(), "-s /usr/kit/cdrom/tet_scen");
         k.place("cdrom", text);
     },
     "cdrom", "cdrom\tyes\t0\tP\tscenario-file-moved", 0},
    {"test_case_without_result_or_end",
     [](DamagedKit& k) {
         // TAPE_RW_01's result, IC End and TC End are gone; the run closed.
         std::string text = slurp(kJournals / "tape-all-3unsup.journal");
         const std::size_t start = text.find("10|1 ");
         const std::size_t result = text.find("220|1 ", start);
         k.place("tape", without(text, text.substr(result, 6), "10|2 "));
     },
     "tape", "tape\tno\t0\tP\tcase-incomplete,purpose-without-result", 1},
    {"killed_test_case_with_noresult",
     [](DamagedKit& k) {
         std::string text = slurp(kJournals / "tape-all-3unsup.journal");
         const std::size_t tc = text.find("80|1 0 ");
         text.replace(tc, 7, "80|1 137 ");
         const std::size_t result = text.find("|PASS", text.find("220|1 "));
         text.replace(text.rfind('\n', result) + 1, result - text.rfind('\n', result) - 1 + 5,
                      "220|1 1 7 16:05:30|NORESULT (auto-generated by TCC)");
         k.place("tape", text);
     },
     "tape", "tape\tyes\t0\tP\tcase-exit-status", 0},
    {"another_suites_journal",
     [](DamagedKit& k) { k.place("tape", slurp(kJournals / "cdrom-all.journal")); }, "tape",
     "tape\tno\t0\tP\tother-suite,cases-not-run", 1},
    {"journal_being_written",
     [](DamagedKit& k) {
         const std::string text = slurp(kJournals / "cdrom-all.journal");
         spit(k.journal("cdrom"), text.substr(0, text.find("10|3 ")));
     },
     "cdrom", "cdrom\tno\t0\tP\tin-progress,cut-short,cases-not-run", 1},
    {"journal_cut_short_long_ago",
     [](DamagedKit& k) {
         const std::string text = slurp(kJournals / "cdrom-all.journal");
         k.place("cdrom", text.substr(0, text.find("10|3 ")));
     },
     "cdrom", "cdrom\tno\t0\tP\tcut-short,cases-not-run", 1},
    {"snapshot_deleted",
     [](DamagedKit& k) { fs::remove(k.root / "hd/hbainfo"); }, "hd",
     "hd\tno\t7\tP\tsnapshot-missing,check-failed", 1},
    {"stamped_again_after_the_run",
     [](DamagedKit& k) {
         fs::last_write_time(k.journal("hd"), fs::file_time_type::clock::now() - std::chrono::hours(2));
         fs::remove(k.root / "hd/hbainfo");
         ASSERT_EQ(k.kh({"stamp", k.r, "hd"}).status, 0);
     },
     "hd", "hd\tno\t0\tP\tstamp-after-run", 1},
    {"run_status_scratch_file_left",
     [](DamagedKit& k) { spit(k.root / "tape/tape_tmp", "P"); }, "tape", "tape\tyes\t0\tP\tscratch-file", 0},
    {"snapshot_of_another_suite_with_a_driver_line",
     [](DamagedKit& k) {
         k.reseal("cdrom/hbainfo", "fdd/hbainfo", with_driver_line);
         fs::last_write_time(k.root / "fdd/hbainfo", fs::file_time_type::clock::now() - std::chrono::minutes(20));
     },
     "fdd",
     "fdd\tno\t*\tP\tsnapshot-foreign", 1, true},
    {"common_report_line_changed_and_driver_line_added",
     [](DamagedKit& k) {
         k.reseal("common/hbainfo", "common/hbainfo", [](std::string text) {
             const std::string line = "Memory:";
             text.insert(text.find(line) + line.size(), " 1");
             return with_driver_line(text);
         });
     },
     "precert", "precert\tno\t*\tP\tdriver-changed", 1, true},
    {"driver_line_added_for_a_suite_that_reports_configuration",
     [](DamagedKit& k) { k.reseal("common/hbainfo", "common/hbainfo", with_driver_line); }, "cdrom",
     "cdrom\tno\t*\tP\tdriver-changed", 1, true},
    {"second_run_written_after_the_closing_line",
     [](DamagedKit& k) {
         std::string text = slurp(k.journal("hd"));
         text += "0|3.3-lite 09:10:00 20261223|User: root (0) TCC Start, Command line: /usr/tet/bin/tcc -e -s "
                 "tet_scen -x tetexec.cfg hd basic\n";
         k.place("hd", text);
     },
     "hd", "hd\tno\t0\tP\tafter-end", 1},
    {"test_case_appended_after_the_closing_line",
     [](DamagedKit& k) {
         const std::string text = slurp(k.journal("hd"));
         const std::size_t tc = text.find("\n10|") + 1;
         k.place("hd", text + text.substr(tc, text.find("\n80|", tc) - tc) + "\n");
     },
     "hd", "hd\tno\t0\tP\tafter-end", 1},
    {"one_of_two_results_deleted",
     [](DamagedKit& k) {
         std::string text = slurp(kJournals / "mtest-all-hot8.journal");
         const std::size_t result = text.find("220|0 2 ");
         text.erase(result, text.find('\n', result) + 1 - result);
         k.place("mtest", text);
     },
     "mtest", "mtest\tno\t0\tP\tpurpose-without-result", 1},
    {"test_case_program_missing",
     [](DamagedKit& k) {
         // tcc could not start TAPE_RW_01: its TC Start and TC End stand.
         std::string text = slurp(kJournals / "tape-all-3unsup.journal");
         const std::size_t start = text.find("10|1 ");
         const std::size_t from = text.find('\n', start) + 1;
         text.erase(from, text.find("80|1 ", from) - from);
         k.place("tape", text);
     },
     "tape", "tape\tyes\t0\tP\tcase-no-result", 0},
    {"copied_without_file_times",
     [](DamagedKit& k) {
         // cp -r: every file written anew within a moment, the snapshot
         // after the journal.
         const auto now = fs::file_time_type::clock::now();
         fs::last_write_time(k.root / "common/hbainfo", now);
         for (const auto& s : {"cdrom", "fdd", "hd", "tape", "pdiext", "precert", "mtest"}) {
             fs::last_write_time(k.journal(s), now);
             fs::last_write_time(k.root / s / "hbainfo", now + std::chrono::milliseconds(20));
         }
     },
     "pdiext", "pdiext\tno\t0\tP\ttimes-not-kept", 1},
    {"empty_later_results_directory",
     [](DamagedKit& k) { fs::create_directories(k.root / "fdd/results/0002e"); }, "fdd",
     "fdd\tyes\t0\tP\tother-results", 0},
    {"stamping_scratch_file_left",
     [](DamagedKit& k) { spit(k.root / "hd/hbainfo.tmp", "a stamping killed\n"); }, "hd",
     "hd\tyes\t0\tP\tscratch-file", 0},
    {"run_again",
     [](DamagedKit& k) {
         fs::create_directories(k.root / "fdd/results/0002e");
         fs::copy_file(k.journal("fdd"), k.root / "fdd/results/0002e/journal");
     },
     "fdd", "fdd\tno\t0\tP\tother-results,later-run", 1},
};

TEST_P(DamagedKits, StatusNamesTheDamage) {
    const Damage& d = GetParam();
    ready_kit();
    // Stamped, then run, some while ago.
    const auto now = fs::file_time_type::clock::now();
    for (const auto& s : {"cdrom", "fdd", "hd", "tape", "pdiext", "precert", "mtest"}) {
        fs::last_write_time(root / s / "hbainfo", now - std::chrono::minutes(20));
        fs::last_write_time(journal(s), now - std::chrono::minutes(10));
    }
    d.make(*this);
    const std::string line = porcelain_line(d.suite, d.status);
    EXPECT_EQ(d.any_check ? without_check(line) : line, d.porcelain);
    // The JSON gives the same codes, and the exit status too.
    auto run = kh({"status", "--json", r});
    const json doc = json::parse(run.out);
    EXPECT_EQ(doc["exit_status"], d.status);
    for (const auto& s : doc["suites"])
        if (s["suite"] == d.suite) {
            std::string codes;
            for (const auto& c : s["reasons"]) codes += (codes.empty() ? "" : ",") + c.get<std::string>();
            if (d.any_check && codes.ends_with(",check-failed")) codes.erase(codes.size() - 13);
            EXPECT_EQ(d.porcelain.substr(d.porcelain.rfind('\t') + 1), codes);
            EXPECT_EQ(s["warnings"].size(), s["reasons"].size());
        }
    // Every line of the text form within 80 columns.
    const std::string text = kh({"status", r}, {{"COLUMNS", std::nullopt}}).out;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
    EXPECT_NE(text.find(" of 7 suites may be taken over\n"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Damage, DamagedKits, ::testing::ValuesIn(kDamages),
                         [](const auto& info) { return info.param.name; });

// What `journal` says of the same journals: the exit status and the line
// that names the damage.
TEST_F(DamagedKit, JournalNamesTheDamage) {
    struct Case {
        std::string name, suite;
        const Damage* damage;
        int status;
        std::string said;
    };
    auto damage = [](const std::string& name) {
        return &*std::find_if(kDamages.begin(), kDamages.end(), [&](const Damage& d) { return d.name == name; });
    };
    ready_kit();
    for (const Case& c : std::vector<Case>{
             {"program missing", "tape", damage("test_case_program_missing"), 0,
              "note:       1 test case that ended without a result (/ts/TAPE_RW_01/tape_rw_01): its program did not "
              "report; the run finished\n"},
             {"result deleted", "mtest", damage("one_of_two_results_deleted"), 1,
              "verdict:    1 test purpose without a result (/ts/MAN_HOT_01/man_hot_01 (test purpose 2)): its results "
              "are not complete: run the suite again\n"},
             {"second run", "hd", damage("second_run_written_after_the_closing_line"), 1,
              "verdict:    the journal goes on after its closing line (line "},
         }) {
        c.damage->make(*this);
        auto run = kh({"journal", r, c.suite}, {{"COLUMNS", "300"}});
        EXPECT_EQ(run.status, c.status) << c.name << run.out;
        EXPECT_NE(run.out.find(c.said), std::string::npos) << c.name << "\n" << run.out;
    }
    const std::string mtest = kh({"journal", r, "mtest"}).out;
    EXPECT_NE(mtest.find("/ts/MAN_HOT_01/man_hot_01      PASS, 1 test purpose without a result\n"), std::string::npos)
        << mtest;
    // The run's own start line stands; what follows its end is only named.
    EXPECT_NE(kh({"journal", r, "hd"}).out.find("command:    /usr/tet/bin/tcc -e -s tet_scen -x tetexec.cfg hd all\n"),
              std::string::npos);
}

TEST_F(DamagedKit, FolderThatIsNoKitRoot) {
    test_files::ScratchDir other;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"status", other.path().string()},
          std::vector<std::string>{"journal", other.path().string(), "cdrom"}}) {
        auto run = kh(args);
        EXPECT_EQ(run.status, 4) << args[0];
        EXPECT_EQ(run.out, "") << args[0];
        EXPECT_EQ(run.err, "kithost: " + other.path().string() +
                               " is not a kit root: it holds neither common/ nor a suite's folder (cdrom, fdd, hd, "
                               "tape, pdiext, precert, mtest)\n")
            << args[0];
    }
}

// A suite root whose paths pass the library's 127 bytes: said in one line
// before any call; status hands no such suite to the library.
TEST_F(DamagedKit, RootTooLongForTheLibrary) {
    std::string name;
    for (int i = 0; i < 45; ++i) name += "\xc3\xa4";
    const fs::path deep = scratch / name;
    fs::copy(root, deep, fs::copy_options::recursive);
    const std::string d = deep.string();
    const std::string journal = d + "/cdrom/results/0001e/journal";
    for (const std::vector<std::string>& args : {std::vector<std::string>{"check", d, "cdrom"},
                                                 std::vector<std::string>{"journal", d, "cdrom"}}) {
        auto run = kh(args);
        EXPECT_EQ(run.status, 2) << args[0];
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "kithost: " + journal + " is " + std::to_string(journal.size()) +
                               " bytes long, and the library takes paths of at most 127 bytes (128-byte buffers): "
                               "move the kit to a shorter path\n");
    }
    auto run = kh({"status", "--porcelain", d});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.out.find("cdrom\tno\t-\t-\tpath-too-long,journal-missing\n"), std::string::npos) << run.out;
}

// A sealed report cut short or emptied is damaged, and report unseal will
// not put its garbage over a good .inf.
TEST_F(DamagedKit, SealedReportCutShort) {
    ready_kit();
    const std::string report = r + "/results.rpt";
    spit(report, std::string(400, 'r') + "\n");
    ASSERT_EQ(kh({"seal", report, report + ".arv"}).status, 0);
    const std::string whole = slurp(report + ".arv");
    for (std::size_t size : {std::size_t{100}, std::size_t{0}}) {
        spit(report + ".arv", whole.substr(0, size));
        json doc = json::parse(kh({"status", "--json", r, "--report", report}).out);
        EXPECT_EQ(doc["report"]["sealed"], false) << size;
        EXPECT_NE(doc["report"]["damaged"], nullptr) << size;
        // Cut at 100 bytes, its trailer may still seem whole: then it unseals
        // to less than the report.
        const std::string reason = doc["reasons"].back();
        EXPECT_TRUE(reason == "report-damaged" || (size > 0 && reason == "report-mismatch")) << size << reason;

        spit(report + ".tmp", whole.substr(0, size == 0 ? 0 : 30));
        spit(report + ".inf", "the good unsealed report\n");
        auto unseal = kh({"report", "unseal", "--report", report});
        EXPECT_EQ(unseal.status, 1) << size;
        EXPECT_TRUE(unseal.err.starts_with("kithost: " + report + ".tmp is not a sealed file: its header is cut "))
            << unseal.err;
        EXPECT_EQ(unseal.out, "");
        EXPECT_EQ(slurp(report + ".inf"), "the good unsealed report\n");
    }
    auto forced = kh({"report", "unseal", "--force", "--report", report});
    EXPECT_EQ(forced.status, 0) << forced.err;
}

// As another user: a suite's results kithost may not read are said so, with
// an exit status of their own.
TEST_F(DamagedKit, PermissionDeniedAsAnotherUser) {
    if (geteuid() != 0 || !proc::on_path("setpriv")) GTEST_SKIP() << "needs root and setpriv to act as another user";
    ready_kit();
    for (fs::path p = root; p != scratch.path().parent_path(); p = p.parent_path()) chmod(p.c_str(), 0755);
    const auto kithost = as_user::stage(KITHOST, DAVO_LIBRARY, scratch / "bin");
    if (!kithost)
        GTEST_SKIP() << "the temporary directory " << scratch.path().parent_path()
                     << ", or a folder above it, is closed to another user";
    for (const auto& e : fs::recursive_directory_iterator(root))
        chmod(e.path().c_str(), e.is_directory() ? 0755 : (fs::status(e).permissions() & fs::perms::owner_exec) != fs::perms::none ? 0755 : 0644);
    const fs::path tmp = scratch / "tmp";
    fs::create_directory(tmp);
    chmod(tmp.c_str(), 01777);
    chmod((root / "tape/results").c_str(), 0700);
    chmod((root / "hd/hd_stat").c_str(), 0600);
    chmod((root / "pdiext/tet_scen").c_str(), 0600);
    auto as_nobody = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", kithost->string()});
        return proc::run(args, {{"TMPDIR", tmp.string()}, {"LD_LIBRARY_PATH", kithost->parent_path().string()}});
    };
    auto run = as_nobody({"status", "--porcelain", r});
    EXPECT_EQ(run.status, 4) << run.err;
    EXPECT_NE(run.out.find("tape\tno\t-\t-\tpermission-denied"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("hd\tno\t-\t-\tpermission-denied\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("cdrom\tyes\t0\tP\t-\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("pdiext\tno\t0\tP\tpermission-denied\n"), std::string::npos) << run.out;
    // What was not read is unknown, not missing.
    const json doc = json::parse(as_nobody({"status", "--json", r}).out);
    for (const auto& s : doc["suites"]) {
        if (s["suite"] == "hd") {
            EXPECT_EQ(s["snapshot"]["present"], nullptr);
            EXPECT_EQ(s["snapshot"]["stamped"], nullptr);
            EXPECT_NE(s["not_read"], nullptr);
        }
        if (s["suite"] == "tape") {
            EXPECT_EQ(s["journal"]["present"], nullptr);
            EXPECT_EQ(s["journal"]["totals"]["PASS"], nullptr);
            EXPECT_EQ(s["journal"]["test_case_count"], nullptr);
        }
        if (s["suite"] == "cdrom") {
            EXPECT_EQ(s["not_read"], nullptr);
        }
    }
    const std::string text = as_nobody({"status", r}).out;
    EXPECT_NE(text.find("\nhd       not read  "), std::string::npos) << text;
    auto journal = as_nobody({"journal", r, "tape"});
    EXPECT_EQ(journal.status, 4);
    EXPECT_EQ(journal.err, "kithost: cannot read " + r + "/tape/results: Permission denied\n");
}

}  // namespace
