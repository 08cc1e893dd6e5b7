#include "kit_paths.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host_calls.hpp"
#include "scoped.hpp"

namespace kithost {

namespace {

std::string suite_dir(const std::string& root, const std::string& suite) { return root + "/" + suite; }

bool denied(int err) { return err == EACCES || err == EPERM; }

std::string denied_text(const std::string& path, int err) {
    return "cannot read " + path + ": " + std::strerror(err);
}

std::optional<Leftover> leftover(std::string path, std::string left_by, std::string remedy) {
    const auto age = age_of(path);
    struct stat st {};
    if (!age || lstat(path.c_str(), &st) != 0) return std::nullopt;
    return Leftover{std::move(path), std::move(left_by), std::move(remedy), *age};
}

}  // namespace

std::vector<std::string> check_paths(const std::string& root, const std::string& suite) {
    const std::string dir = suite_dir(root, suite);
    return {dir + "/results/0001e/journal", dir + "/hbainfo", root + "/common/hbainfo"};
}

std::vector<std::string> status_paths(const std::string& root, const std::string& suite) {
    const std::string dir = suite_dir(root, suite);
    return {dir + "/" + suite + "_stat", dir + "/" + suite + "_tmp"};
}

std::vector<std::string> stamp_paths(const std::string& root, const std::string& suite) {
    return {suite_dir(root, suite) + "/hbainfo.tmp", root + "/common/hbainfo"};
}

std::vector<std::string> capture_paths(const std::string& root) { return {root + "/common/hbainfo.tmp"}; }

std::vector<std::string> seal_paths(const std::string& root, const std::string& report) {
    std::vector<std::string> paths{report + ".arv"};
    for (const auto& s : kSuiteNames) paths.push_back(suite_dir(root, s) + "/hbainfo");
    return paths;
}

std::optional<std::string> path_too_long(const std::vector<std::string>& paths) {
    for (const auto& p : paths)
        if (p.size() > kLibraryPathMax)
            return p + " is " + std::to_string(p.size()) + " bytes long, and the library takes paths of at most " +
                   std::to_string(kLibraryPathMax) + " bytes (128-byte buffers): move the kit to a shorter path";
    return std::nullopt;
}

void require_library_paths(const std::vector<std::string>& paths) {
    if (auto why = path_too_long(paths)) throw Failure(kUsage, *why);
}

std::optional<std::string> cannot_read(const std::string& root, const std::string& path, bool run) {
    // The folders on the way, from the root down, must let this user in.
    fs::path at = root;
    const fs::path rel = fs::path(path).lexically_relative(root);
    if (access(root.c_str(), X_OK) != 0 && denied(errno)) return denied_text(root, errno);
    if (!rel.empty() && *rel.begin() != "..") {
        for (auto part = rel.begin(); part != rel.end(); ++part) {
            at /= *part;
            struct stat st {};
            if (stat(at.c_str(), &st) != 0) return denied(errno) ? std::optional(denied_text(at, errno)) : std::nullopt;
            if (std::next(part) != rel.end() && access(at.c_str(), X_OK) != 0 && denied(errno))
                return denied_text(at, errno);
        }
    }
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return denied(errno) ? std::optional(denied_text(path, errno)) : std::nullopt;
    const int mode = S_ISDIR(st.st_mode) ? R_OK | X_OK : run ? X_OK : R_OK;
    if (access(path.c_str(), mode) != 0 && denied(errno)) return denied_text(path, errno);
    return std::nullopt;
}

void require_kit_root(const std::string& root) {
    if (auto why = cannot_read(root, root)) throw Failure(kCannotRead, *why);
    std::error_code ec;
    if (fs::is_directory(root + "/common", ec)) return;
    for (const auto& s : kSuiteNames)
        if (fs::is_directory(suite_dir(root, s), ec)) return;
    throw Failure(kCannotRead, root + " is not a kit root: it holds neither common/ nor a suite's folder (" +
                                   std::string("cdrom, fdd, hd, tape, pdiext, precert, mtest)"));
}

std::vector<Leftover> leftovers(const std::string& root, const std::string& suite) {
    const std::string dir = suite_dir(root, suite);
    std::vector<Leftover> out;
    if (auto l = leftover(dir + "/" + suite + "_tmp", "a run status recording (b_setrunstat)",
                          "the record is the last one written whole: remove it"))
        out.push_back(std::move(*l));
    if (auto l = leftover(dir + "/hbainfo.tmp", "a stamping (b_testfileinfo)",
                          "the suite snapshot is the last stamping that finished: remove it"))
        out.push_back(std::move(*l));
    if (auto l = leftover(dir + "/results/0001e/_tmp", "a reading of general notes (get_journ_stat)",
                          "remove it"))
        out.push_back(std::move(*l));
    return out;
}

std::vector<Leftover> common_leftovers(const std::string& root) {
    std::vector<Leftover> out;
    if (auto l = leftover(root + "/common/hbainfo.tmp", "a capture (b_sysfileinfo)",
                          "the common snapshot is the last capture that finished: remove it"))
        out.push_back(std::move(*l));
    return out;
}

std::string leftover_text(const Leftover& l) {
    return l.path + " was left by " + l.left_by + " that did not finish (written " + age_text(l.age) +
           "): " + l.remedy;
}

std::optional<long long> age_of(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return std::nullopt;
    return static_cast<long long>(std::time(nullptr) - st.st_mtime);
}

std::string age_text(long long seconds) {
    if (seconds < 0) return "in the future";
    if (seconds < 60) return std::to_string(seconds) + " s ago";
    const long long minutes = seconds / 60, hours = minutes / 60, days = hours / 24;
    if (hours == 0) return std::to_string(minutes) + " min ago";
    if (days == 0) return std::to_string(hours) + " h " + std::to_string(minutes % 60) + " min ago";
    return std::to_string(days) + (days == 1 ? " day " : " days ") + std::to_string(hours % 24) + " h ago";
}

}  // namespace kithost
