#include "kit_fixture.hpp"

namespace kit_test {

proc::Result kithost(const std::vector<std::string>& args, const proc::Env& env, const fs::path& cwd) {
    std::vector<std::string> argv{KITHOST};
    argv.insert(argv.end(), args.begin(), args.end());
    return proc::run(argv, env, cwd);
}

std::set<std::string> journal_files(const fs::path& dir) {
    std::set<std::string> files;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().extension() == ".journal") files.insert(e.path().filename().string());
    return files;
}

std::string journal_test_name(const std::string& file) {
    std::string name = file.substr(0, file.find('.'));
    for (char& ch : name)
        if (ch == '-') ch = '_';
    return name;
}

KitRoot::KitRoot() : root(scratch / "kit"), r(root.string()) {
    fs::copy(kKitSource, root, fs::copy_options::recursive);
}

void KitRoot::leave_journal(const std::string& suite, const std::string& run) {
    fs::path sample = root / suite / "samples" / ("journal." + run);
    // A sample kept only as .gz is copied still compressed, under the plain name journal.
    if (!fs::exists(sample)) sample += ".gz";
    fs::create_directories(root / suite / "results/0001e");
    fs::copy_file(sample, root / suite / "results/0001e/journal", fs::copy_options::overwrite_existing);
}

proc::Result KitRoot::kh(std::vector<std::string> args, const proc::Env& env) { return kithost(args, env); }

void KitRoot::ready_kit() {
    ASSERT_EQ(kh({"capture", r}).status, 0);
    for (const auto& s : {"cdrom", "fdd", "hd", "tape", "pdiext", "precert", "mtest"}) {
        ASSERT_EQ(kh({"stamp", r, s}).status, 0);
        leave_journal(s, "all");
        ASSERT_EQ(kh({"status", "set", r, s, "P"}).status, 0);
    }
}

std::string KitRoot::unsealed(const std::string& rel) const { return test_files::unseal_text(root / rel); }

}  // namespace kit_test
