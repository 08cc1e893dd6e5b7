// A stand-in for the kernel configuration tree of the kit's SVR4 system. The
// capture checksums /etc/conf/pack.d/<driver>/Driver.o, which a Linux machine
// does not have; in a mount namespace of its own a piece of work gets an
// empty, writable /etc/conf/pack.d, and the machine's /etc stays untouched.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kithost {

// Runs `body` in a child process in which /etc is a private tmpfs that shows
// the real entries through links, except conf/, which holds an empty
// pack.d/ of its own. The result is body's, or nullopt (and body has not
// run) when this machine permits no such namespace to this user. Standard
// output and error are flushed before and after, so their order holds.
std::optional<int> with_stand_in_conf(const std::function<int()>& body);

// A mount namespace of its own for the calling process: directly where it
// may mount, else inside a user namespace that maps the user to itself, so
// that files keep their owner and the kit's commands run as the user they
// would run as. False when this machine permits neither.
bool enter_mount_namespace();

// The object file of a driver in the configuration tree.
std::filesystem::path driver_object(std::string_view driver);
// Inside with_stand_in_conf: writes a driver's object file.
void put_driver_object(std::string_view driver, std::string_view bytes);

}  // namespace kithost
