// The kernel configuration tree /etc/conf for tests, without touching the
// machine's /etc: the test runs again in a private mount namespace in which
// /etc is a tmpfs that shows the real entries through links and holds a
// writable conf/ of its own.
//
//   TEST(X, Y) {
//       if (!conf_namespace::enter()) return;
//       conf_namespace::put_driver("adsc", "...");
//       ...
//   }
#pragma once

#include <string>
#include <string_view>

namespace conf_namespace {

// True inside the namespace, where the test body is to run. In the outer
// run: runs the current test inside, takes over its outcome (or skips where
// mount namespaces are not permitted) and returns false.
bool enter();

// Writes /etc/conf/pack.d/<name>/Driver.o inside the namespace.
void put_driver(std::string_view name, std::string_view object);
void remove_driver(std::string_view name);

// What the system's cksum prints for a file.
std::string cksum_line(const std::string& path);
// The line POSIX cksum prints for a file at `path` holding `content`,
// computed here without running anything.
std::string expected_cksum_line(std::string_view content, const std::string& path);
std::string driver_object(std::string_view name);

}  // namespace conf_namespace
