/*
 * Walks a directory into a map from relative path to content and compares two such maps, so that a
 * test takes one before a call and one after it and reports what differs.
 */
#include "tree_state.hpp"

#include "test_files.hpp"

namespace tree_state {

namespace fs = std::filesystem;

Tree capture(const fs::path& dir) {
    Tree t;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        auto rel = fs::relative(e.path(), dir).string();
        // An entry that is not a regular file gets a marker in place of content, so its coming or
        // going still shows in a comparison.
        t[rel] = e.is_regular_file() ? test_files::slurp(e.path()) : std::string("<dir>");
    }
    return t;
}

std::string difference(const Tree& before, const Tree& after,
                       const std::set<std::string>& allowed_extra) {
    std::string out;
    for (const auto& [path, content] : before) {
        auto it = after.find(path);
        if (it == after.end())
            out += "gone: " + path + "\n";
        else if (it->second != content)
            out += "changed: " + path + "\n";
    }
    for (const auto& [path, content] : after)
        if (!before.count(path) && !allowed_extra.count(path)) out += "new: " + path + "\n";
    return out;
}

std::string new_entries(const Tree& before, const Tree& after) {
    std::string out;
    for (const auto& [path, content] : after)
        if (!before.count(path)) out += path + "\n";
    return out;
}

std::set<std::string> added(const Tree& before, const Tree& after) {
    std::set<std::string> out;
    for (const auto& [path, content] : after)
        if (!before.count(path)) out.insert(path);
    return out;
}

int open_descriptors() {
    int n = 0;
    // The iterator's own descriptor on the directory is counted too, so compare two counts and do
    // not read one as exact.
    for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

}  // namespace tree_state
