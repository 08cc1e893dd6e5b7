// What `kithost status` saw of a kit, read once: for every suite its paths'
// fitness for the library, its snapshot, its journal, its scratch files, its
// run status record and what the check answered; the common snapshot and the
// report's seal. What was not looked at says why, instead of a default.
// Reading changes no file of the kit: the library's calls read private
// copies.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "host_calls.hpp"
#include "journal_reader.hpp"
#include "kit_paths.hpp"

namespace kithost {

struct SnapshotSeen {
    std::string path;
    bool present = false;
    bool readable = false;  // it could be unsealed
    std::string text;       // its plain text, when readable
    std::string marker;     // the first stamp or marker in its text
    bool stamped = false;   // the marker is the suite's stamp
    std::optional<struct timespec> modified;
};

struct SuiteSeen {
    std::string suite;
    std::optional<std::string> too_long;  // a path the library composes that it cannot take
    std::optional<std::string> denied;    // a file or folder of the suite kithost may not read
    SuiteJournal journal;
    std::optional<struct timespec> journal_modified;
    // The rest is not read, and the library not called, for a suite held
    // back by a path too long or a file denied (`held_back`).
    std::optional<SnapshotSeen> snapshot;
    std::vector<Leftover> leftovers;
    bool run_status_read = false;
    std::optional<std::string> run_status;  // none: no record
    std::optional<CheckResult> check;
    std::vector<std::string> messages;  // what the check showed
    std::optional<std::string> held_back() const { return too_long ? too_long : denied ? denied : journal.denied; }
};

struct CommonSeen {
    std::string path;
    bool present = false;
    std::optional<std::string> text;  // none: missing, or cannot be unsealed
    std::time_t modified = 0;
    long long age = 0;  // seconds
};

struct ReportSeen {
    std::optional<std::string> file;    // none: neither --report nor AREVFILE
    bool present = false;               // FILE.arv exists
    std::optional<std::string> damage;  // why FILE.arv is no seal of FILE
    std::string damage_code;            // report-damaged or report-mismatch
    bool sealed() const { return present && !damage; }
};

struct KitSeen {
    std::string root;
    std::vector<SuiteSeen> suites;  // in kSuiteNames' order
    CommonSeen common;
    ReportSeen report;
    std::vector<Leftover> leftovers;  // of the capture
};

// Failure(kCannotRead) when `root` is no kit root.
KitSeen read_kit(const std::string& root, const std::optional<std::string>& report);

}  // namespace kithost
