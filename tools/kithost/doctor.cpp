#include "doctor.hpp"

#include <X11/Xlib.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ostream>
#include <sstream>
#include <vector>

#include "host/file_io.hpp"
#include "host_calls.hpp"
#include "kit_paths.hpp"
#include "scoped.hpp"
#include "sealed_tools.hpp"
#include "snapshot/snapshot.hpp"
#include "text_layout.hpp"

namespace kithost {

namespace {

// The pick-list's font (the list is unreadable without it).
constexpr const char* kListFont = "-misc-fixed-medium-r-normal--14-130-75-75-c-70-iso8859-1";
// A root whose longest composed path leaves fewer bytes than this is near
// the limit: the kit moved or its results renamed, the calls fail.
constexpr std::size_t kPathMargin = 8;
constexpr std::size_t kTempProbe = 64 * 1024;

struct Finding {
    std::string code, text, remedy;
};

bool runnable(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

bool on_path(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');)
        if (runnable((dir.empty() ? "." : dir) + "/" + program)) return true;
    return false;
}

void kit_commands(const std::string& root, std::vector<Finding>& out) {
    const std::string bin = root + "/common/bin/";
    if (!runnable(bin + "sysconf"))
        out.push_back({"sysconf-missing", "no runnable " + bin + "sysconf: the capture cannot report the configuration",
                       "copy the kit's sysconf into common/bin and make it executable"});
    if (!runnable(bin + "unc_read"))
        out.push_back({"reader-missing", "no runnable " + bin + "unc_read: no journal can be read, and the check answers 4",
                       "copy the kit's unc_read into common/bin and make it executable"});
    if (!on_path("cksum"))
        out.push_back({"cksum-missing", "no runnable cksum on PATH: the capture cannot record the drivers",
                       "install cksum (coreutils) or put its folder on PATH"});
}

// The drivers that the recorded configuration report names, whose objects
// exist but this user may not read; a note when there is no report yet.
void driver_objects(const std::string& root, std::vector<Finding>& out, std::vector<std::string>& notes) {
    const std::string snapshot = root + "/common/hbainfo";
    std::error_code ec;
    if (!fs::exists(snapshot, ec)) {
        notes.push_back("no common snapshot yet: the driver objects its report names are looked at once it is "
                        "captured (kithost capture ROOT)");
        return;
    }
    std::string text;
    try {
        text = unseal_to_string(snapshot);
    } catch (const Failure& f) {
        out.push_back({"snapshot-unreadable", f.what(), "capture the common snapshot again (kithost capture ROOT)"});
        return;
    }
    const std::size_t marker = text.find(davo::snapshot::kSystemMarker);
    auto objects = davo::snapshot::driver_objects(davo::snapshot::parse_for_hba(text.substr(0, marker)));
    if (!objects) {
        out.push_back({"driver-path-too-long", "a driver name of the configuration report is too long for a path",
                       "correct the adapter's entry in the configuration"});
        return;
    }
    std::sort(objects->begin(), objects->end());
    objects->erase(std::unique(objects->begin(), objects->end()), objects->end());
    for (const auto& o : *objects)
        if (fs::exists(o, ec) && access(o.c_str(), R_OK) != 0)
            out.push_back({"driver-unreadable", "the driver object " + o + " cannot be read: " + std::strerror(errno) +
                                                    "; its line would be missing from the snapshot",
                           "run the front end as a user who may read it, or make it readable"});
}

void path_lengths(const std::string& root, std::vector<Finding>& out) {
    std::vector<std::string> paths = capture_paths(root);
    for (const auto& s : kSuiteNames)
        for (const auto& list : {check_paths(root, s), stamp_paths(root, s), status_paths(root, s)})
            paths.insert(paths.end(), list.begin(), list.end());
    const auto longest = std::max_element(paths.begin(), paths.end(),
                                          [](const auto& a, const auto& b) { return a.size() < b.size(); });
    if (longest->size() + kPathMargin <= kLibraryPathMax) return;
    out.push_back({"path-too-long",
                   "the suite root is " + std::string(longest->size() > kLibraryPathMax ? "too long" : "near the limit") +
                       " for the library's paths: " + *longest + " has " + std::to_string(longest->size()) +
                       " of at most " + std::to_string(kLibraryPathMax) + " bytes",
                   "move the kit to a shorter path"});
}

std::string temp_dir() {
    const char* t = std::getenv("TMPDIR");
    return t && *t ? t : "/tmp";
}

void temporary_directory(std::vector<Finding>& out) {
    std::string name = temp_dir() + "/kithost-doctor.XXXXXX";
    const int fd = mkstemp(name.data());
    std::string why;
    if (fd < 0) {
        why = std::strerror(errno);
    } else {
        davo::Fd held(fd);
        unlink(name.c_str());
        const std::vector<unsigned char> probe(kTempProbe, 'x');
        if (!davo::write_all(fd, probe) || fsync(fd) != 0 || !held.close()) why = std::strerror(errno);
    }
    if (!why.empty())
        out.push_back({"tmpdir-full", "the temporary directory " + temp_dir() + " takes no data (" + why +
                                          "): every call's private copies fail",
                       "free space there, or set TMPDIR to a writable folder"});
}

// Stamping and the run status replace their files through a new name
// beside them; where the folder takes none, or keeps a name (a sticky
// folder, a file that neither this user nor the folder's owner owns), they
// rewrite in place.
void writable_folders(const std::string& root, std::vector<Finding>& out) {
    std::vector<std::pair<std::string, std::vector<std::string>>> dirs{{root + "/common", {"hbainfo"}}};
    for (const auto& s : kSuiteNames) dirs.push_back({root + "/" + s, {"hbainfo", s + "_stat"}});
    for (const auto& [d, files] : dirs) {
        struct stat dir {};
        if (stat(d.c_str(), &dir) != 0 || !S_ISDIR(dir.st_mode)) continue;
        if (access(d.c_str(), W_OK | X_OK) != 0) {
            out.push_back({"folder-read-only", d + " takes no new name (" + std::string(std::strerror(errno)) +
                                                   "): its files would be rewritten in place, or not at all",
                           "let the front end's user write the folder"});
            continue;
        }
        if (!(dir.st_mode & S_ISVTX) || geteuid() == 0) continue;
        for (const auto& f : files) {
            struct stat file {};
            const std::string path = d + "/" + f;
            if (lstat(path.c_str(), &file) == 0 && file.st_uid != geteuid() && file.st_uid != dir.st_uid)
                out.push_back({"folder-read-only", d + " is sticky and " + path +
                                                       " is another user's: it cannot be replaced, only rewritten "
                                                       "in place",
                               "remove the folder's sticky bit, or let the file's owner run the front end"});
        }
    }
}

// Without a display whether the font is there cannot be told: a note, no
// finding.
std::string list_font(std::vector<Finding>& out) {
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) return "no display (DISPLAY is not set): whether the X server has the pick-list's font is not known";
    Display* dpy = XOpenDisplay(name);
    if (!dpy) return std::string("the display ") + name + " cannot be opened: whether it has the pick-list's font is not known";
    int count = 0;
    char** fonts = XListFonts(dpy, kListFont, 1, &count);
    if (fonts) XFreeFontNames(fonts);
    XCloseDisplay(dpy);
    if (count == 0)
        out.push_back({"font-missing", std::string("the X server of ") + name + " has no font " + kListFont +
                                           ": the pick-lists fall back to the default font and lose their columns",
                       "install the X fixed fonts (xfonts-base) on the display's server"});
    return std::string("the X server of ") + name + (count ? " has" : " lacks") + " the pick-list's font";
}

}  // namespace

int examine_kit(const std::string& root, std::ostream& out) {
    require_kit_root(root);
    std::vector<Finding> found;
    std::vector<std::string> notes;
    kit_commands(root, found);
    driver_objects(root, found, notes);
    path_lengths(root, found);
    temporary_directory(found);
    writable_folders(root, found);
    notes.push_back(list_font(found));
    const std::size_t width = output_width();
    for (const auto& f : found) {
        write_wrapped(out, f.code + ": " + f.text, 2, width);
        write_wrapped(out, "  remedy: " + f.remedy, 10, width);
    }
    for (const auto& n : notes) write_wrapped(out, "note: " + n, 6, width);
    write_wrapped(out,
                  found.empty() ? "nothing stands in the way: the library and kithost can tell everything they are asked"
                                : std::to_string(found.size()) + (found.size() == 1 ? " condition" : " conditions") +
                                      " above would make a later call fail or answer \"cannot tell\"",
                  0, width);
    return found.empty() ? 0 : kNotReady;
}

}  // namespace kithost
