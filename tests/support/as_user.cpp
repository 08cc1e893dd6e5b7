#include "as_user.hpp"

#include <grp.h>
#include <unistd.h>

#include "forked.hpp"

namespace as_user {

namespace fs = std::filesystem;

bool become() {
    return setgroups(0, nullptr) == 0 && setresgid(kGid, kGid, kGid) == 0 &&
           setresuid(kUid, kUid, kUid) == 0;
}

std::optional<fs::path> stage(const fs::path& program, const fs::path& library, const fs::path& dir) {
    fs::create_directories(dir);
    fs::permissions(dir, fs::perms(0755));
    const fs::path copy = dir / program.filename();
    const fs::path library_copy = dir / library.filename();
    fs::copy_file(program, copy, fs::copy_options::overwrite_existing);
    fs::copy_file(library, library_copy, fs::copy_options::overwrite_existing);
    fs::permissions(copy, fs::perms(0755));
    fs::permissions(library_copy, fs::perms(0644));
    const bool runs = forked::run([&] {
                          return become() && access(copy.c_str(), X_OK) == 0 &&
                                         access(library_copy.c_str(), R_OK) == 0
                                     ? 0
                                     : 1;
                      }).ok();
    if (!runs) return std::nullopt;
    return copy;
}

}  // namespace as_user
