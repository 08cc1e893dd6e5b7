#include "host_calls.hpp"

#include <cstdlib>
#include <cstring>

#include "davororuriv.h"
#include "scoped.hpp"

namespace kithost {

namespace {

// A builtin's argument vector: writable copies of the words and the null
// entry after the last, as the host's command language hands them over.
int run_builtin(int (*builtin)(int, char**), std::vector<std::string> words) {
    std::vector<char*> argv;
    // The pointers lead into the strings of words, which therefore must not change until the
    // builtin returns.
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    // The count leaves out the null entry: capture passes three words, so argc is 3 and argv[3] is
    // null.
    return builtin(static_cast<int>(words.size()), argv.data());
}

// Root "/s" and PATH "/usr/bin" give "/s/common/bin:/usr/bin". An unset or empty PATH adds no
// colon, since a trailing one would put the current directory on the search path.
std::string with_kit_commands_first(const std::string& root) {
    std::string path = root + "/common/bin";
    if (const char* old = std::getenv("PATH"); old && *old) path += std::string(":") + old;
    return path;
}

}  // namespace

int capture(const std::string& root, const std::string& variable) {
    ScopedEnv tet("TET_SUITE_ROOT", root);
    return run_builtin(b_sysfileinfo, {"b_sysfileinfo", root, variable});
}

int stamp(const std::string& root, const std::string& suite) {
    ScopedEnv tet("TET_SUITE_ROOT", root);
    std::string dir = root + "/" + suite;
    ScopedCwd in_suite(dir);
    return run_builtin(b_testfileinfo, {"b_testfileinfo", dir});
}

CheckResult check(const std::string& root, const std::string& suite) {
    ScopedEnv tet("TET_SUITE_ROOT", root);
    char journal[128] = {};
    int result = sysfilechk(nullptr, root.c_str(), suite.c_str(), journal);
    // The zeroed buffer reads as empty if the call wrote nothing, and strnlen stops at its end
    // should all 128 bytes be filled.
    return {result, std::string(journal, strnlen(journal, sizeof journal))};
}

// Any name other than "mtest" gives 7, unknown ones included.
int suite_number(const std::string& suite) { return suite == "mtest" ? 4 : 7; }

NotesResult notes(const std::string& root, const std::string& suite) {
    ScopedEnv tet("TET_SUITE_ROOT", root);
    ScopedEnv path("PATH", with_kit_commands_first(root));
    gennote note{};
    int result = get_journ_stat(root.c_str(), &note, suite_number(suite));
    return {result, std::string(note.text, strnlen(note.text, sizeof note.text))};
}

int set_status(const std::string& root, const std::string& suite, const std::string& code) {
    return run_builtin(b_setrunstat, {"b_setrunstat", root, suite, code});
}

StatusResult get_status(const std::string& root, const std::string& suite) {
    // Cleared beyond the three bytes the record can have, so that it reads
    // as a string whatever its length.
    char status[4] = {};
    int result = getrunstat(root.c_str(), suite.c_str(), status);
    return {result, status};
}

// A given report wins without a look at the environment; an AREVFILE that is set but empty counts
// as unset.
std::string report_name(const std::optional<std::string>& report) {
    if (report) return *report;
    const char* env = std::getenv("AREVFILE");
    if (!env || !*env) throw Failure(kUsage, "AREVFILE is not set; name the report file with --report FILE");
    return env;
}

int seal_report(const std::string& root, const std::optional<std::string>& report) {
    // report_name runs before the variable is set, so it sees the caller's AREVFILE, and its
    // Failure leaves the library uncalled.
    ScopedEnv arev("AREVFILE", report_name(report));
    return setfileinfo(nullptr, root.c_str());
}

int unseal_report(const std::optional<std::string>& report) {
    const std::string name = report_name(report);
    ScopedEnv arev("AREVFILE", name);
    if (newfileinfo() == 0) return 0;
    // The call fails without a word; a missing .tmp is by far the usual cause,
    // since nothing but the kit puts it there.
    const std::string sealed = name + ".tmp", plain = name + ".inf";
    std::error_code ec;
    if (!fs::exists(sealed, ec))
        throw Failure(1, "there is no " + sealed + ": newfileinfo unseals " + sealed +
                             ", a sealed report that the kit puts beside the report file (for one, a copy of " +
                             name + ".arv), into " + plain);
    throw Failure(1, "newfileinfo could not unseal " + sealed + " into " + plain);
}

}  // namespace kithost
