// The host runs builtins with an argument vector it has filled; the count is
// not relied on, but a vector that ends (a null entry) before the arguments
// a builtin reads is refused instead of read past. A null argv[0] ends an
// empty vector: nothing after it may be read.
#pragma once

namespace davo {

inline bool has_args(char** argv, int needed) {
    if (argv == nullptr) return false;
    for (int i = 0; i <= needed; ++i)
        if (argv[i] == nullptr) return false;
    return true;
}

}  // namespace davo
