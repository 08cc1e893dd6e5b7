// The sealed file format: a 32-byte key, the 4-byte signature, the body
// (body_cipher.hpp) and as many random trailer bytes as the first key byte
// says.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "host/private_temp.hpp"
#include "sealed/body_cipher.hpp"

namespace davo {

// Seals the plain file into the sealed one. 0 on success; 1 when the plain
// file cannot be opened or read, or the sealed file cannot be written whole
// (an earlier file at that path is then left as it was).
int encryptit(const char* plain_path, const char* sealed_path);
// Seals the plain file open as `plain_fd`, read from where it stands (its
// start, for a file just opened or rewound), as encryptit does the file at a
// path: for a plain copy that its maker has just written.
int seal_open_file(int plain_fd, const char* sealed_path);
// Seals the small plain file open as `fd` into itself: its content is read
// whole, and the sealed file (which is longer) written over it from its
// start and flushed; for a plain copy that its maker then installs as the
// sealed file. 0 on success; 1 when it cannot be read or written.
int seal_in_place(int fd);
// Sees the plain content as it is unsealed: each piece once, in order.
using PlainWatcher = std::function<void(std::span<const unsigned char>)>;

// Unseals; the same results, for the sealed file as input. `watch`, if
// given, sees the plain content on its way into the plain file.
int decryptit(const char* sealed_path, const char* plain_path, const PlainWatcher& watch = {});
// Unseals into an open file from where it stands, with neither a flush nor
// a replace: for a private scratch copy (open_scratch_file) that only the
// caller reads back. 0 on success; 1 when the sealed file cannot be opened
// or read or the copy cannot be written.
int decrypt_into(const char* sealed_path, int plain_fd);

// Unseals `sealed` into a fresh private temporary (create_private_temp with
// `stem`), for a plain copy that nobody else needs to find by name: no other
// caller can write it or read it. nullopt (and no copy) when that fails.
std::optional<RemoveOnExit> unseal_to_private_copy(const std::string& sealed,
                                                   std::string_view stem);

}  // namespace davo
