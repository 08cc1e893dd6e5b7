#include "sealed_tools.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <iomanip>
#include <iostream>
#include <optional>
#include <ostream>
#include <span>
#include <sstream>
#include <thread>
#include <vector>

#include "davororuriv.h"
#include "followed_file.hpp"
#include "host/atomic_output.hpp"
#include "host/file_io.hpp"
#include "interrupt_cleanup.hpp"
#include "scoped.hpp"
#include "sealed/body_cipher.hpp"

namespace kithost {

namespace {

using davo::kHeaderSize;
using davo::kKeySize;

// Large blocks keep the calls per byte few on a fast pipe or file.
constexpr std::size_t kStreamBlock = 1 << 20;
constexpr std::size_t kPipeSize = 1 << 20;
// Blocks that pass the cipher stay in the cache between read and write.
constexpr std::size_t kCipherBlock = 128 << 10;

// Copies what `in` has from where it stands to `out`.
bool copy_fd(int in, int out) {
    return davo::copy_content(in, [out](std::span<const unsigned char> b) { return davo::write_all(out, b); });
}

// Copies a file to `out`.
bool stream_file(const fs::path& path, int out) {
    const davo::Fd in(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    return in && copy_fd(in.get(), out);
}

// The followed file's bytes to `out`, in the kernel where `out` takes that;
// the count copied, or nullopt on a failed write.
std::optional<std::uint64_t> pass_on(FollowedFile& made, int out) {
    std::uint64_t copied = 0;
    ssize_t n;
    while ((n = made.send_to(out, kStreamBlock)) > 0) copied += static_cast<std::uint64_t>(n);
    if (n < 0 && errno != EINVAL) return std::nullopt;
    if (n < 0) {
        std::vector<unsigned char> buf(kStreamBlock);
        while ((n = made.read(reinterpret_cast<char*>(buf.data()), buf.size())) > 0) {
            if (!davo::write_all(out, std::span(buf).first(static_cast<std::size_t>(n)))) return std::nullopt;
            copied += static_cast<std::uint64_t>(n);
        }
    }
    return copied;
}

// The library seals the report file that AREVFILE names into "$AREVFILE.arv"
// and unseals "$AREVFILE.tmp" into "$AREVFILE.inf", streaming file to file.
// Its work is done in a private directory, entered for the call so that
// AREVFILE is a short relative name however long the directory's path is.
// The input is reached through a link under the needed name (a device or a
// pipe handed down, which the library's codec takes for no file, is first
// copied there, unless the caller takes it as a stream: see seal_stream),
// and there are no suite directories, so the report sealing has no snapshot
// to remove.
// Made beside the output file, the result is renamed into place on the same
// filesystem: the output appears whole or not at all. Where no directory
// can be made there, the work is done below the temporary directory and the
// result copied to the target, which is then rewritten in place.
class Workbench {
public:
    // `input` must be absolute: it is linked from inside the directory. No
    // input: an empty one.
    Workbench(const std::optional<fs::path>& beside, const std::optional<std::string>& input,
              std::string_view suffix) {
        if (beside) {
            try {
                dir_.emplace(*beside, ".kithost-codec");
            } catch (const Failure&) {
            }
        }
        if (!dir_) dir_.emplace("kithost-codec");
        interrupted_.arm(dir_->path());
        in_.emplace(dir_->path());
        name_ = std::string(kReport) + std::string(suffix);
        if (!input)
            make_file(name_);
        else if (takes_as_is(*input))
            fs::create_symlink(*input, name_);
        else
            copy_stream(*input, name_);
    }

    // Whether the codec is handed `input` itself: a regular file, or a FIFO
    // in a folder, which would be waited on for ever and so goes to the
    // codec, which refuses it. A pipe handed down (/dev/stdin) has no such
    // name.
    static bool takes_as_is(const std::string& input) {
        std::error_code ec;
        const fs::path real = fs::canonical(input, ec);
        return davo::is_regular_file(input) || (!ec && fs::is_fifo(real, ec));
    }

    // A library call with AREVFILE naming the workbench's report; its result.
    int call(int (*library_call)()) {
        ScopedEnv arev("AREVFILE", std::string(kReport));
        return library_call();
    }

    // The call on a thread of its own, its output copied to `out` as it is
    // written; true when the call succeeded and all of its output was
    // copied.
    bool call_streaming(int (*library_call)(), std::string_view suffix, int out) {
        ScopedEnv arev("AREVFILE", std::string(kReport));
        std::atomic<bool> ended = false;
        int result = 1;
        std::thread call([&] {
            result = library_call();
            ended = true;
        });
        FollowedFile made(dir_->path(), {name_}, [&ended] { return ended.load(); }, true);
        std::optional<std::uint64_t> copied = 0;
        if (made.open()) copied = pass_on(made, out);
        call.join();
        if (result != 0 || !copied) return false;
        if (made.is_whole(output(suffix))) return true;
        // What was followed was not the output: from the output itself,
        // unless some of the other was passed on already.
        return *copied == 0 && stream_file(output(suffix), out);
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
    static davo::Fd make_file(const std::string& name) {
        davo::Fd fd(open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (!fd) throw Failure(1, "cannot make " + name + ": " + std::strerror(errno));
        return fd;
    }
    static void copy_stream(const std::string& input, const std::string& name) {
        const int in = open(input.c_str(), O_RDONLY | O_CLOEXEC);
        if (in < 0) throw Failure(1, "cannot read " + input + ": " + std::strerror(errno));
        const davo::Fd held(in);
        davo::Fd out = make_file(name);
        // A pipe moves into the file without passing through kithost;
        // whatever cannot be spliced is copied.
        ssize_t moved;
        do {
            moved = splice(in, nullptr, out.get(), nullptr, kStreamBlock, SPLICE_F_MOVE);
        } while (moved > 0 || (moved < 0 && errno == EINTR));
        const bool spliced = moved == 0;
        if ((!spliced && !davo::copy_content(in, [&](std::span<const unsigned char> b) {
                return davo::write_all(out.get(), b);
            })) ||
            !out.close())
            throw Failure(1, "cannot copy " + input + ": " + std::strerror(errno));
    }
    static constexpr std::string_view kReport = "report";
    std::string name_;  // of the input in the directory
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

// A pipe or a device tells its length only at its end, but the sealed
// format holds none, and the codec draws the key and then the trailer and
// nothing for the body: an empty input sealed by the library gives at `made`
// the header and the trailer that the whole input would get, and the input
// is sealed between them as it comes.
void seal_between(const std::string& input, const fs::path& made) {
    const auto shell = read_file(made);
    if (!shell || shell->size() != kHeaderSize + tag) throw Failure(1, "cannot seal " + input);
    const davo::Fd in(open(input.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in) throw Failure(1, "cannot read " + input + ": " + std::strerror(errno));
    // A pipe that holds more lets its writer go on longer between reads.
    fcntl(in.get(), F_SETPIPE_SZ, static_cast<int>(kPipeSize));
    // Made anew as the library makes a new file, with the same rights.
    fs::remove(made);
    davo::Fd out(open(made.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    std::array<unsigned char, kKeySize> key;
    std::copy_n(shell->begin(), kKeySize, key.begin());
    davo::BodyCipher cipher(key);
    const std::string_view sealed = *shell;
    bool ok = out && davo::write_all(out.get(), davo::bytes_of(sealed.substr(0, kHeaderSize)));
    std::vector<unsigned char> buf(kCipherBlock);
    for (long n; ok && (n = davo::read_up_to(in.get(), buf)) != 0;) {
        if (n < 0) {
            ok = false;
            break;
        }
        const auto block = std::span(buf).first(static_cast<std::size_t>(n));
        cipher.apply(block);
        ok = davo::write_all(out.get(), block);
    }
    if (!ok || !davo::write_all(out.get(), davo::bytes_of(sealed.substr(kHeaderSize))) || !out.close())
        throw Failure(1, "cannot seal " + input + ": " + std::strerror(errno));
}

int cannot_unseal(const std::string& sealed) {
    std::cerr << "kithost: cannot unseal " << sealed << std::endl;
    return 1;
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
    const std::string input = absolute_path(plain);
    const bool stream = !Workbench::takes_as_is(input);
    Workbench bench(target.parent_path(), stream ? std::nullopt : std::optional(input), "");
    if (int result = bench.call(seal_report_here); result != 0) return result;
    if (stream) seal_between(input, bench.output(".arv"));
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
        out.flush();
        return bench.call_streaming(newfileinfo, ".inf", STDOUT_FILENO) ? 0 : cannot_unseal(sealed);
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
