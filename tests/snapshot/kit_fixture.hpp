// A suite root for snapshot tests: the stand-ins for the kit's reporter and
// journal reader below common/bin, TET_SUITE_ROOT pointing at it, and calls
// of the three snapshot operations the way the host makes them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "davororuriv.h"
#include "test_files.hpp"

namespace kit {

namespace fs = std::filesystem;

// Sets (or, with nullopt, unsets) an environment variable for the object's
// lifetime.
class EnvVar {
public:
    EnvVar(std::string name, std::optional<std::string> value);
    ~EnvVar();
    EnvVar(const EnvVar&) = delete;
    EnvVar& operator=(const EnvVar&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// Works in another directory for the object's lifetime.
class CurrentDir {
public:
    explicit CurrentDir(const fs::path& dir);
    ~CurrentDir();
    CurrentDir(const CurrentDir&) = delete;
    CurrentDir& operator=(const CurrentDir&) = delete;

private:
    fs::path old_;
};

// Through the library's system-call seam, for the object's lifetime: opening
// `path` for reading fails, or (with kHuge) the file opened there reports a
// size that no buffer can hold. A `path` ending in '*' stands for every path
// that begins with the rest (a private temporary's name).
class TroubleWith {
public:
    enum Kind { kUnopenable, kHuge };
    TroubleWith(std::string path, Kind kind);
    ~TroubleWith();
    TroubleWith(const TroubleWith&) = delete;
    TroubleWith& operator=(const TroubleWith&) = delete;
};

inline const Widget kParent = reinterpret_cast<Widget>(0x5eed);

class KitRoot {
public:
    // The root is a directory named `name` in a scratch directory.
    explicit KitRoot(std::string_view name = "kit");

    const std::string& path() const { return root_; }
    const test_files::ScratchDir& scratch() const { return scratch_; }
    fs::path operator/(std::string_view rel) const { return fs::path(root_) / rel; }
    // <root>/<suite>, created if needed.
    fs::path suite_dir(std::string_view suite) const;

    // What the reporter writes at its next runs.
    void report(std::string_view text) const;
    void reporter_fails() const;
    void reporter_writes_nothing() const;
    int reporter_runs() const;

    void journal(std::string_view suite, std::string_view text) const;
    fs::path journal_path(std::string_view suite) const;
    void reader_fails() const;
    void reader_removes_its_output() const;
    // Per call of the reader: the journal path, the copy's path, the copy's
    // mode when the reader got it.
    struct ReaderCall {
        std::string journal, copy, mode;
    };
    std::vector<ReaderCall> reader_calls() const;

    fs::path common_snapshot() const { return *this / "common/hbainfo"; }
    fs::path suite_snapshot(std::string_view suite) const;

private:
    test_files::ScratchDir scratch_;
    std::string root_;
    fs::path bin_;
    EnvVar tet_;
};

// A kit root worked on from its scratch directory, with the temporary
// directory inside that scratch directory too: whatever a command writes by
// a relative name (a canary an injected command would create) and the
// check's private copies land where the test can look for them.
class RootScene {
public:
    explicit RootScene(std::string_view name = "kit")
        : root(name), in_(root.scratch().path()), tmpdir_("TMPDIR", make_tmp(root)) {}

    KitRoot root;

private:
    static std::string make_tmp(const KitRoot& r) {
        const fs::path tmp = r.scratch() / "tmp";
        fs::create_directory(tmp);
        return tmp.string();
    }
    CurrentDir in_;
    EnvVar tmpdir_;
};

// b_setrunstat with the root, the suite and the status code.
int set_run_status(const std::string& root, std::string_view suite, std::string_view code);
// b_sysfileinfo with the root and the status variable "STATUS".
int capture(const std::string& root);
// b_testfileinfo with `dir_arg`, run in `cwd`.
int stamp(const std::string& dir_arg, const fs::path& cwd);
// b_testfileinfo for <root>/<suite>, run in that directory.
int stamp(const KitRoot& root, std::string_view suite);

struct CheckOutcome {
    int result;
    std::string buffer;  // the caller's buffer as a string (128 bytes, 'Z' before)
};
CheckOutcome check(const std::string& root, const std::string& suite);

// The journal text of a suite run with the "all" scenario.
inline constexpr std::string_view kAllJournal =
    "0|3.3-lite 13:40:02 19961012|User: root (0) TCC Start, Command line: /usr/tet/bin/tcc -e -s tet_scen -x "
    "tetexec.cfg tape all\n"
    "5|UNIX_SV certbox 4.2MP 2.01 i386|System Information\n"
    "20|/usr/kit/tape/tetexec.cfg 1|Config Start\n"
    "30||TET_VERSION=3.3-lite\n"
    "40||Config End\n"
    "70||\"TEST_SCENARIO all: every Tape test, for certification\"\n"
    "10|0 /ts/TAPE_INQ_01/tape_inq_01 13:40:04|TC Start, scenario ref 2-0\n"
    "80|0 0 13:52:11|TC End, scenario ref 2-0\n"
    "900|13:52:12|TCC End\n";

}  // namespace kit
