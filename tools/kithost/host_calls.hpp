// Each host call of the library, made the way the front end makes it: with
// the suite root as TET_SUITE_ROOT, builtins with a full argument vector,
// the stamping from inside the suite's directory. Every function returns
// the call's own result.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kithost {

// The kit's suites, each a directory below the suite root.
inline const std::vector<std::string> kSuiteNames = {"cdrom", "fdd", "hd", "tape", "pdiext", "precert", "mtest"};

// The name of the status variable that capture hands to b_sysfileinfo.
inline constexpr const char* kStatusVariable = "HBASTAT";

// b_sysfileinfo ROOT VARIABLE.
int capture(const std::string& root, const std::string& variable);
// b_testfileinfo ROOT/SUITE, run in ROOT/SUITE.
int stamp(const std::string& root, const std::string& suite);

struct CheckResult {
    int result;
    std::string journal;  // what the call handed back; empty if nothing
};
// sysfilechk with no parent widget.
CheckResult check(const std::string& root, const std::string& suite);

struct NotesResult {
    int result;
    std::string record;  // the note's text as the call left it in the record
};
// get_journ_stat for mtest (4) or tape (7), with ROOT/common/bin first on
// PATH so that the kit's own journal reader is the one found. The tape
// suite's notes reach make_gennote as they come; the manual suite's note is
// only left in the record.
NotesResult notes(const std::string& root, const std::string& suite);
int suite_number(const std::string& suite);

// b_setrunstat ROOT SUITE CODE.
int set_status(const std::string& root, const std::string& suite, const std::string& code);
struct StatusResult {
    int result;
    std::string status;  // the record's bytes ("P", "F", "N/T" or empty)
};
// getrunstat.
StatusResult get_status(const std::string& root, const std::string& suite);

// setfileinfo and newfileinfo; `report`, when given, is the AREVFILE of the
// call. Without it AREVFILE must be set already (else Failure(2)). A failed
// newfileinfo is a Failure(1) that says what is missing.
int seal_report(const std::string& root, const std::optional<std::string>& report);
int unseal_report(const std::optional<std::string>& report);
// The report file of the coming call: `report`, or AREVFILE.
std::string report_name(const std::optional<std::string>& report);

}  // namespace kithost
