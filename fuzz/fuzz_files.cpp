/*
 * Gives a fuzz target a folder of its own, named by process id and placed under /dev/shm when that
 * exists, with whole-file writes and reads. A target asks path() for a name once, then overwrites
 * that file for each input.
 */
#include "fuzz_files.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fuzz_files {

std::string path(const char* name) {
    static const std::string dir = [] {
        const char* base = std::filesystem::exists("/dev/shm") ? "/dev/shm" : "/tmp";
        std::string d = std::string(base) + "/davo-fuzz." + std::to_string(getpid());
        std::filesystem::create_directories(d);
        // atexit takes a plain function pointer, so the handler cannot capture d and builds the
        // same name again from the pid.
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(
                std::string(std::filesystem::exists("/dev/shm") ? "/dev/shm" : "/tmp") +
                    "/davo-fuzz." + std::to_string(getpid()),
                ec);
        });
        return d;
    }();
    return dir + "/" + name;
}

void write(const std::string& p, const std::uint8_t* data, std::size_t size) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

std::string read(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace fuzz_files
