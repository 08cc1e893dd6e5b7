// Sealing the report file that AREVFILE names, and unsealing a sealed one.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "davororuriv.h"
#include "host/bounded_path.hpp"
#include "host/c_boundary.hpp"
#include "host/root_lock.hpp"
#include "host/suites.hpp"
#include "sealed/codec.hpp"

extern "C" {
DAVO_API char st1[128];
DAVO_API char st2[128];
DAVO_API char* envstr;
}

namespace {

constexpr int kFailed = 1;

const char* report_name() {
    std::strcpy(st2, "AREVFILE");
    envstr = std::getenv(st2);
    return envstr;
}

int seal_report(const char* root) {
    if (root == nullptr) return kFailed;
    const char* report = report_name();
    if (report == nullptr) return kFailed;
    auto plain = davo::bounded_path({report});
    auto sealed = davo::bounded_path({report, ".arv"});
    if (!plain || !sealed) return kFailed;
    // Every snapshot path is composed before anything is touched, so a root
    // too long for them fails the call with the report still unsealed.
    std::vector<std::string> snapshots;
    for (auto suite : davo::kSuites) {
        auto path = davo::bounded_path({root, "/", suite, "/hbainfo"});
        if (!path) return kFailed;
        snapshots.push_back(std::move(*path));
    }
    // The snapshots go only once no stamping on this root is making one.
    auto lock = davo::RootLock::acquire(root);
    if (!lock) return kFailed;
    if (davo::encryptit(plain->c_str(), sealed->c_str()) != 0) return kFailed;
    for (const auto& s : snapshots) davo::remove_file(s);
    return 0;
}

}  // namespace

extern "C" DAVO_API int setfileinfo(Widget parent, const char* root) {
    if (davo::guarded(kFailed, [&] { return seal_report(root); }) == 0) return 0;
    warnmes(parent, 9999, nullptr);
    return kFailed;
}

extern "C" DAVO_API int newfileinfo(void) {
    return davo::guarded(kFailed, [] {
        const char* report = report_name();
        if (report == nullptr) return kFailed;
        // The two names differ only in their last letters: both fit, or neither.
        auto sealed = davo::bounded_path({report, ".tmp"});
        if (!sealed) return kFailed;
        const std::string plain = sealed->substr(0, sealed->size() - 4) + ".inf";
        return davo::decryptit(sealed->c_str(), plain.c_str()) == 0 ? 0 : kFailed;
    });
}
