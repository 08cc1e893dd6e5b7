#include "sealed_tools.hpp"

#include <array>
#include <cstdio>
#include <fstream>
#include <optional>
#include <iomanip>
#include <iostream>
#include <ostream>
#include <span>
#include <sstream>

#include "davororuriv.h"
#include "scoped.hpp"

namespace kithost {

namespace {

constexpr std::size_t kKeySize = 32;
constexpr std::size_t kHeaderSize = kKeySize + 4;

// The library seals the report file that AREVFILE names into "$AREVFILE.arv"
// and unseals "$AREVFILE.tmp" into "$AREVFILE.inf". A private directory
// holds a link under the needed name, and has no suite directories, so the
// report sealing has no snapshot to remove.
struct Workbench {
    PrivateDir dir{"kithost-codec"};
    fs::path report = dir.path() / "report";

    void link_input(const std::string& input, std::string_view suffix) {
        fs::create_symlink(absolute_path(input), report.string() + std::string(suffix));
    }
};

std::string hex_bytes(std::span<const unsigned char> bytes) {
    std::ostringstream s;
    for (std::size_t i = 0; i < bytes.size(); ++i)
        s << (i ? " " : "") << std::uppercase << std::hex << std::setw(2) << std::setfill('0')
          << static_cast<unsigned>(bytes[i]);
    return s.str();
}

std::string output_of(const fs::path& path) {
    auto bytes = read_file(path);
    if (!bytes) throw Failure(1, "cannot read " + path.string());
    return *bytes;
}

}  // namespace

int seal_file(const std::string& plain, const std::string& sealed, std::ostream& out) {
    Workbench bench;
    bench.link_input(plain, "");
    int result;
    {
        ScopedEnv arev("AREVFILE", bench.report.string());
        result = setfileinfo(nullptr, bench.dir.path().c_str());
    }
    if (result != 0) return result;
    std::string bytes = output_of(bench.report.string() + ".arv");
    write_file_atomically(sealed, bytes);
    out << "sealed " << plain << " into " << sealed << " (" << bytes.size() << " bytes, trailer "
        << static_cast<unsigned>(tag) << " bytes)\n";
    return 0;
}

namespace {

// The plain content through newfileinfo; nullopt when it cannot unseal.
std::optional<std::string> unsealed_bytes(const std::string& sealed) {
    Workbench bench;
    bench.link_input(sealed, ".tmp");
    int result;
    {
        ScopedEnv arev("AREVFILE", bench.report.string());
        result = newfileinfo();
    }
    if (result != 0) return std::nullopt;
    return output_of(bench.report.string() + ".inf");
}

}  // namespace

int unseal_file(const std::string& sealed, const std::string& plain, std::ostream& out) {
    auto bytes = unsealed_bytes(sealed);
    if (!bytes) {
        std::cerr << "kithost: cannot unseal " << sealed << std::endl;
        return 1;
    }
    if (plain == "-") {
        out.write(bytes->data(), static_cast<std::streamsize>(bytes->size()));
        out.flush();
        return out ? 0 : 1;
    }
    write_file_atomically(plain, *bytes);
    out << "unsealed " << sealed << " into " << plain << " (" << bytes->size() << " bytes)\n";
    return 0;
}

std::string unseal_to_string(const std::string& sealed) {
    auto bytes = unsealed_bytes(sealed);
    if (!bytes) throw Failure(1, "cannot unseal " + sealed);
    return std::move(*bytes);
}

int inspect_file(const std::string& sealed, std::ostream& out) {
    std::ifstream in(sealed, std::ios::binary);
    if (!in) throw Failure(1, "cannot open " + sealed);
    std::error_code ec;
    auto size = fs::file_size(sealed, ec);
    if (ec) throw Failure(1, "cannot find the size of " + sealed);

    // As the codec reads it: bytes missing from a short header count as 0xFF.
    std::array<unsigned char, kHeaderSize> header;
    header.fill(0xFF);
    in.read(reinterpret_cast<char*>(header.data()), header.size());

    const unsigned trailer = header[0];
    const bool complete_header = size >= kHeaderSize;
    const bool intact = complete_header && std::equal(header.begin() + kKeySize, header.end(), ident);
    const long long body = static_cast<long long>(size) - static_cast<long long>(kHeaderSize) - trailer;

    out << "file:           " << sealed << "\n"
        << "size:           " << size << " bytes\n";
    if (!complete_header) {
        out << "header:         cut short (" << size << " of " << kHeaderSize << " bytes)\n";
    }
    out << "trailer length: " << trailer << " bytes (the first key byte"
        << (trailer == 0 ? ", which is never 0 in a sealed file" : "") << ")\n"
        << "signature:      " << (intact ? "intact" : "altered") << " ("
        << hex_bytes(std::span(header).subspan(kKeySize));
    if (!intact) out << ", expected " << hex_bytes(std::span(ident, 4));
    out << ")\n";
    out << "plain length:   " << (body > 0 ? body : 0) << " bytes";
    if (body < 0 && complete_header)
        out << " (the trailer needs " << -body << " bytes more than the file holds)";
    out << "\n";
    return intact && body >= 0 && trailer != 0 ? 0 : 1;
}

}  // namespace kithost
