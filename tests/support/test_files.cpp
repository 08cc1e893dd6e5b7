/*
 * Gives tests a temporary directory that cleans up after itself, and helpers that read, write,
 * seal and list whole files. The sealing helpers go through a plain file next to the sealed one,
 * because the codec works on paths, and build on slurp and spit for its content. Failures are
 * thrown as exceptions, except during cleanup.
 */
#include "test_files.hpp"

#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "sealed/codec.hpp"

namespace test_files {

ScratchDir::ScratchDir() {
    std::string templ = (fs::temp_directory_path() / "davo-test.XXXXXX").string();
    // mkdtemp replaces the X characters in place, so afterwards templ holds the real name.
    if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
    path_ = templ;
}

ScratchDir::~ScratchDir() {
    std::error_code ec;
    // A test may have taken away permissions on the directory; removal needs them back. Errors go
    // to ec because a destructor must not throw.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + p.string());
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void spit(const fs::path& p, std::string_view content) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + p.string());
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

void seal_text(const fs::path& sealed, std::string_view plain) {
    fs::path tmp = sealed.string() + ".plain-for-test";
    spit(tmp, plain);
    int rc = davo::encryptit(tmp.c_str(), sealed.c_str());
    // The plain file is removed before rc is examined, so a failed sealing does not leave it
    // behind.
    fs::remove(tmp);
    if (rc != 0) throw std::runtime_error("cannot seal " + sealed.string());
}

std::string unseal_text(const fs::path& sealed) {
    fs::path tmp = sealed.string() + ".unsealed-for-test";
    if (davo::decryptit(sealed.c_str(), tmp.c_str()) != 0)
        throw std::runtime_error("cannot unseal " + sealed.string());
    std::string text = slurp(tmp);
    fs::remove(tmp);
    return text;
}

std::string listing(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    // directory_iterator gives no particular order, and callers compare the listing as text.
    std::sort(names.begin(), names.end());
    std::string out;
    for (const auto& n : names) out += n + "\n";
    return out;
}

}  // namespace test_files
