#include "sealed_tools.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <optional>
#include <ostream>
#include <span>
#include <sstream>
#include <vector>

#include "davororuriv.h"
#include "host/atomic_output.hpp"
#include "host/file_io.hpp"
#include "interrupt_cleanup.hpp"
#include "scoped.hpp"

namespace kithost {

namespace {

constexpr std::size_t kKeySize = 32;
constexpr std::size_t kHeaderSize = kKeySize + 4;

// The library seals the report file that AREVFILE names into "$AREVFILE.arv"
// and unseals "$AREVFILE.tmp" into "$AREVFILE.inf", streaming file to file.
// Its work is done in a private directory, entered for the call so that
// AREVFILE is a short relative name however long the directory's path is.
// The input is reached through a link under the needed name, and there are
// no suite directories, so the report sealing has no snapshot to remove.
// Made beside the output file, the result is renamed into place on the same
// filesystem: the output appears whole or not at all. Where no directory
// can be made there, the work is done below the temporary directory and the
// result copied to the target, which is then rewritten in place.
class Workbench {
public:
    // `input` must be absolute: it is linked from inside the directory.
    Workbench(const std::optional<fs::path>& beside, const std::string& input, std::string_view suffix) {
        if (beside) {
            try {
                dir_.emplace(*beside, ".kithost-codec");
            } catch (const Failure&) {
            }
        }
        if (!dir_) dir_.emplace("kithost-codec");
        interrupted_.arm(dir_->path());
        in_.emplace(dir_->path());
        fs::create_symlink(input, std::string(kReport) + std::string(suffix));
    }

    // A library call with AREVFILE naming the workbench's report; its result.
    int call(int (*library_call)()) {
        ScopedEnv arev("AREVFILE", std::string(kReport));
        return library_call();
    }

    fs::path output(std::string_view suffix) const {
        return dir_->path() / (std::string(kReport) + std::string(suffix));
    }

    // Puts the call's output at `target` as the library itself replaces a
    // file (its owner, group and mode, no trust in a planted file or write
    // to a file the caller may not write, and a rewrite in place only as
    // `in_place` says); its size.
    std::uintmax_t commit(std::string_view suffix, const fs::path& target, davo::InPlace in_place) const {
        const fs::path made = output(suffix);
        std::error_code ec;
        const auto size = fs::file_size(made, ec);
        if (ec) throw Failure(1, "cannot write " + target.string() + ": " + ec.message());
        if (!davo::install_file(made, target, in_place))
            throw Failure(1, "cannot write " + target.string() + ": " + std::strerror(errno));
        return size;
    }

private:
    static constexpr std::string_view kReport = "report";
    RemovedWhenInterrupted interrupted_;
    std::optional<PrivateDir> dir_;
    std::optional<ScopedCwd> in_;
};

std::string hex_bytes(std::span<const unsigned char> bytes) {
    std::ostringstream s;
    for (std::size_t i = 0; i < bytes.size(); ++i)
        s << (i ? " " : "") << std::uppercase << std::hex << std::setw(2) << std::setfill('0')
          << static_cast<unsigned>(bytes[i]);
    return s.str();
}

int seal_report_here() { return setfileinfo(nullptr, "."); }

int cannot_unseal(const std::string& sealed) {
    std::cerr << "kithost: cannot unseal " << sealed << std::endl;
    return 1;
}

// Copies a file to `out` through one fixed buffer.
bool stream_file(const fs::path& path, std::ostream& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::vector<char> buf(64 * 1024);
    while (in) {
        in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
        out.write(buf.data(), in.gcount());
    }
    out.flush();
    return in.eof() && !in.bad() && out;
}

// The header of a file as the codec reads it: bytes missing from a short
// header count as 0xFF. Without blocking: a FIFO or a device at the name is
// refused, not waited on.
struct Header {
    std::array<unsigned char, kHeaderSize> bytes;
    std::uintmax_t size = 0;

    bool complete() const { return size >= kHeaderSize; }
    std::span<const unsigned char> signature() const { return std::span(bytes).subspan(kKeySize); }
    bool intact() const {
        return complete() && std::equal(bytes.begin() + kKeySize, bytes.end(), ident);
    }
};

Header read_header(const std::string& sealed) {
    const int fd = open(sealed.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) throw Failure(1, "cannot open " + sealed);
    struct stat st {};
    const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    Header h;
    h.bytes.fill(0xFF);
    ssize_t got = -1;
    if (regular)
        while ((got = read(fd, h.bytes.data(), h.bytes.size())) < 0 && errno == EINTR) {
        }
    close(fd);
    if (!regular) throw Failure(1, sealed + " is not a regular file");
    if (got < 0) throw Failure(1, "cannot read " + sealed);
    h.size = static_cast<std::uintmax_t>(st.st_size);
    return h;
}

std::optional<std::string> damage_of(const Header& h) {
    if (!h.complete())
        return "its header is cut short (" + std::to_string(h.size) + " of " + std::to_string(kHeaderSize) + " bytes)";
    if (!h.intact())
        return "its signature is altered (" + hex_bytes(h.signature()) + ", expected " +
               hex_bytes(std::span(ident, 4)) + ")";
    const unsigned trailer = h.bytes[0];
    if (trailer == 0) return "its first key byte, the trailer length, is 0";
    if (h.size < kHeaderSize + trailer)
        return "it is cut short: its trailer needs " + std::to_string(kHeaderSize + trailer - h.size) +
               " bytes more than the file holds";
    return std::nullopt;
}

// Unsealing a file that was never sealed, or was cut, would write garbage:
// such a file is refused unless forced.
void require_signature(const std::string& sealed) {
    if (auto why = damage_of(read_header(sealed)))
        throw Failure(1, sealed + " is not a sealed file: " + *why + "; --force unseals it anyway");
}

}  // namespace

int seal_file(const std::string& plain, const std::string& sealed, std::ostream& out) {
    const fs::path target = absolute_path(sealed);
    Workbench bench(target.parent_path(), absolute_path(plain), "");
    if (int result = bench.call(seal_report_here); result != 0) return result;
    const auto size = bench.commit(".arv", target, davo::InPlace::marked);
    out << "sealed " << plain << " into " << sealed << " (" << size << " bytes, trailer "
        << static_cast<unsigned>(tag) << " bytes)\n";
    return 0;
}

int unseal_file(const std::string& sealed, const std::string& plain, bool force, std::ostream& out) {
    if (!force) require_signature(sealed);
    const std::string input = absolute_path(sealed);
    if (plain == "-") {
        Workbench bench(std::nullopt, input, ".tmp");
        if (bench.call(newfileinfo) != 0) return cannot_unseal(sealed);
        return stream_file(bench.output(".inf"), out) ? 0 : 1;
    }
    const fs::path target = absolute_path(plain);
    Workbench bench(target.parent_path(), input, ".tmp");
    if (bench.call(newfileinfo) != 0) return cannot_unseal(sealed);
    const auto size = bench.commit(".inf", target, davo::InPlace::refused);
    out << "unsealed " << sealed << " into " << plain << " (" << size << " bytes)\n";
    return 0;
}

std::string unseal_to_string(const std::string& sealed) {
    Workbench bench(std::nullopt, absolute_path(sealed), ".tmp");
    std::optional<std::string> bytes;
    if (bench.call(newfileinfo) == 0) bytes = read_file(bench.output(".inf"));
    if (!bytes) throw Failure(1, "cannot unseal " + sealed);
    return std::move(*bytes);
}

std::optional<std::string> seal_damage(const std::string& sealed) { return damage_of(read_header(sealed)); }

int inspect_file(const std::string& sealed, std::ostream& out) {
    const Header h = read_header(sealed);
    const unsigned trailer = h.bytes[0];
    const long long body = static_cast<long long>(h.size) - static_cast<long long>(kHeaderSize) - trailer;

    out << "file:           " << sealed << "\n"
        << "size:           " << h.size << " bytes\n";
    if (!h.complete()) {
        out << "header:         cut short (" << h.size << " of " << kHeaderSize << " bytes)\n";
    }
    out << "trailer length: " << trailer << " bytes (the first key byte"
        << (trailer == 0 ? ", which is never 0 in a sealed file" : "") << ")\n"
        << "signature:      " << (h.intact() ? "intact" : "altered") << " (" << hex_bytes(h.signature());
    if (!h.intact()) out << ", expected " << hex_bytes(std::span(ident, 4));
    out << ")\n";
    out << "plain length:   " << (body > 0 ? body : 0) << " bytes";
    if (body < 0 && h.complete())
        out << " (the trailer needs " << -body << " bytes more than the file holds)";
    out << "\n";
    return h.intact() && body >= 0 && trailer != 0 ? 0 : 1;
}

}  // namespace kithost
