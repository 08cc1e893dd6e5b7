#include "kit_reading.hpp"

#include <sys/stat.h>

#include <cstdlib>

#include "check_on_copy.hpp"
#include "host_services.hpp"
#include "scoped.hpp"
#include "sealed_tools.hpp"
#include "snapshot_diff.hpp"

namespace kithost {

namespace {

// The first of "SYSTEM_" and the seven suites' stamps in a snapshot's text:
// what the suite stamping left there (or did not).
std::string first_marker(std::string_view text) {
    std::vector<std::string> candidates{std::string(kSystemMarker)};
    for (const auto& s : kSuiteNames) candidates.push_back(suite_stamp(s));
    std::size_t best = std::string_view::npos;
    std::string found;
    for (const auto& c : candidates)
        if (std::size_t at = text.find(c); at < best) {
            best = at;
            found = c;
        }
    return found;
}

std::optional<struct timespec> modified(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return std::nullopt;
    return st.st_mtim;
}

SnapshotSeen read_snapshot(const std::string& root, const std::string& suite) {
    SnapshotSeen st;
    st.path = root + "/" + suite + "/hbainfo";
    std::error_code ec;
    st.present = fs::exists(st.path, ec);
    if (!st.present) return st;
    st.modified = modified(st.path);
    try {
        st.text = unseal_to_string(st.path);
        st.readable = true;
    } catch (const Failure&) {
        return st;
    }
    st.marker = first_marker(st.text);
    st.stamped = st.marker == suite_stamp(suite);
    return st;
}

SuiteSeen read_suite(const std::string& root, const std::string& suite) {
    SuiteSeen s;
    s.suite = suite;
    s.journal = summarise_suite_journal(root, suite);
    s.journal_modified = modified(s.journal.path);
    std::vector<std::string> library_paths = check_paths(root, suite);
    for (const auto& p : status_paths(root, suite)) library_paths.push_back(p);
    s.too_long = path_too_long(library_paths);
    for (const auto& p : {root + "/" + suite, root + "/" + suite + "/hbainfo", status_paths(root, suite).front(),
                          root + "/common/hbainfo"})
        if (!s.denied) s.denied = cannot_read(root, p);
    if (s.journal.denied) s.denied.reset();
    if (s.too_long || s.denied || s.journal.denied) return s;
    s.snapshot = read_snapshot(root, suite);
    s.leftovers = leftovers(root, suite);
    s.run_status_read = true;
    if (auto st = get_status(root, suite); st.result == 0) s.run_status = st.status;
    // The journal that kithost has read already is not read again.
    if (s.journal.copy)
        if (auto seen = check_on_copy(root, suite, s.journal.copy->path())) {
            s.check = seen->result;
            s.messages = std::move(seen->messages);
            return s;
        }
    Collected collected;
    ScopedHooks hooks(collecting_hooks(collected));
    s.check = check(root, suite);
    s.messages = std::move(collected.messages);
    return s;
}

CommonSeen read_common(const std::string& root) {
    CommonSeen c;
    c.path = root + "/common/hbainfo";
    struct stat st {};
    if (stat(c.path.c_str(), &st) != 0) return c;
    c.present = true;
    c.modified = st.st_mtime;
    c.age = static_cast<long long>(std::time(nullptr) - st.st_mtime);
    try {
        c.text = unseal_to_string(c.path);
    } catch (const Failure&) {
    }
    return c;
}

ReportSeen read_report(const std::optional<std::string>& report) {
    ReportSeen r;
    if (report) {
        r.file = *report;
    } else if (const char* env = std::getenv("AREVFILE"); env && *env) {
        r.file = env;
    }
    if (!r.file) return r;
    const std::string arv = *r.file + ".arv";
    std::error_code ec;
    r.present = fs::exists(arv, ec);
    if (!r.present) return r;
    r.damage_code = "report-damaged";
    try {
        if (auto why = seal_damage(arv)) {
            r.damage = arv + " is damaged: " + *why;
        } else if (const auto plain = read_file(*r.file); plain && unseal_to_string(arv) != *plain) {
            r.damage = arv + " does not unseal to " + *r.file + " (cut, or the report changed since)";
            r.damage_code = "report-mismatch";
        }
    } catch (const Failure& e) {
        r.damage = arv + " cannot be read: " + e.what();
    }
    return r;
}

}  // namespace

KitSeen read_kit(const std::string& root, const std::optional<std::string>& report) {
    require_kit_root(root);
    KitSeen kit;
    kit.root = root;
    for (const auto& s : kSuiteNames) kit.suites.push_back(read_suite(root, s));
    kit.common = read_common(root);
    kit.report = read_report(report);
    kit.leftovers = common_leftovers(root);
    return kit;
}

}  // namespace kithost
