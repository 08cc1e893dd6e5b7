// New names beside a given prefix that nobody else has: made exclusively,
// never through a link, for files and second names alike.
#pragma once

#include <sys/types.h>
#include <fcntl.h>

#include <string>

#include "host/file_io.hpp"

namespace davo {

// A suffix nobody else is likely to pick; O_EXCL settles any collision.
std::string unique_suffix();

// Creates a new file under `prefix` + a unique suffix, never opening one that
// already exists (nor following a link); the path goes into `path`.
Fd create_exclusive(const std::string& prefix, mode_t mode, std::string& path,
                    int access = O_WRONLY);

}  // namespace davo
