#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <sstream>
#include <vector>

#include "davororuriv.h"
#include "interrupted_io.hpp"
#include "namespaces.hpp"
#include "sealed/codec.hpp"
#include "test_files.hpp"

namespace {

namespace fs = std::filesystem;
using test_files::ScratchDir;
using test_files::slurp;
using test_files::spit;

std::string random_bytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(gen() & 0xFF);
    return s;
}

unsigned char byte_at(const std::string& s, std::size_t i) {
    return static_cast<unsigned char>(s[i]);
}

// The sealed layout, stated on its own: key, signature, body byte i =
// plain[i] ^ ((K[i % 32] + i / 32) mod 256) ^ 0xFF, then K[0] trailer bytes.
void expect_sealed_layout(const std::string& sealed, const std::string& plain) {
    ASSERT_GE(sealed.size(), 36u + plain.size());
    const unsigned n = byte_at(sealed, 0);
    EXPECT_NE(n, 0u);
    EXPECT_EQ(sealed.size(), 36u + plain.size() + n);
    EXPECT_EQ(sealed.substr(32, 4), std::string("\x24\xCE\x90\xF4"));
    for (std::size_t i = 0; i < plain.size(); ++i) {
        unsigned k = (byte_at(sealed, i % 32) + i / 32) % 256;
        unsigned expected = byte_at(plain, i) ^ k ^ 0xFF;
        ASSERT_EQ(byte_at(sealed, 36 + i), expected) << "body byte " << i;
    }
    // The working key ends advanced by floor(L / 32), the trailer length in tag.
    for (std::size_t j = 0; j < 32; ++j)
        EXPECT_EQ(key[j], (byte_at(sealed, j) + plain.size() / 32) % 256) << "key " << j;
    EXPECT_EQ(tag, n);
}

TEST(Codec, SealsToTheLayoutAndBackForEveryLengthClass) {
    ScratchDir d;
    for (std::size_t length : {0u, 1u, 31u, 32u, 33u, 64u, 1000u, 256u * 32u + 77u, 200000u}) {
        SCOPED_TRACE(length);
        const std::string plain = random_bytes(length, static_cast<unsigned>(length));
        spit(d / "plain", plain);
        ASSERT_EQ(davo::encryptit((d / "plain").c_str(), (d / "sealed").c_str()), 0);
        const std::string sealed = slurp(d / "sealed");
        expect_sealed_layout(sealed, plain);

        ASSERT_EQ(davo::decryptit((d / "sealed").c_str(), (d / "back").c_str()), 0);
        EXPECT_EQ(slurp(d / "back"), plain);
        for (std::size_t j = 0; j < 32; ++j)
            EXPECT_EQ(key[j], (byte_at(sealed, j) + length / 32) % 256);
        EXPECT_EQ(tag, byte_at(sealed, 0));
    }
}

// A signal that interrupts the codec's reads and writes (with a handler
// installed without SA_RESTART) costs nothing: the interrupted call is made
// again and the files are the same as without it.
TEST(Codec, ReadsAndWritesInterruptedByASignalAreMadeAgain) {
    ScratchDir d;
    const std::string text = random_bytes(200 * 1024 + 7, 11);
    spit(d / "plain", text);
    interrupted_io::Interruptions signals;
    ASSERT_TRUE(signals.ok());
    ASSERT_EQ(davo::encryptit((d / "plain").c_str(), (d / "sealed").c_str()), 0);
    ASSERT_EQ(davo::decryptit((d / "sealed").c_str(), (d / "back").c_str()), 0);
    EXPECT_GE(interrupted_io::Interruptions::interrupted(), 8u);
    expect_sealed_layout(slurp(d / "sealed"), text);
    EXPECT_EQ(slurp(d / "back"), text);
}

TEST(Codec, KeyByteFFWrapsToZeroForTheNextBlock) {
    // A hand-made sealed file whose K[5] is 0xFF: bytes 5 and 37 of the body
    // are combined with 0xFF and 0x00.
    std::string sealed(32, '\x01');
    sealed[5] = '\xFF';
    sealed += "\x24\xCE\x90\xF4";
    std::string body(64, '\0');
    sealed += body;
    sealed += '\x07';  // the one trailer byte that K[0] = 1 announces
    ScratchDir d;
    spit(d / "sealed", sealed);
    ASSERT_EQ(davo::decryptit((d / "sealed").c_str(), (d / "plain").c_str()), 0);
    const std::string plain = slurp(d / "plain");
    ASSERT_EQ(plain.size(), 64u);
    EXPECT_EQ(byte_at(plain, 5), 0x00);        // 0 ^ 0xFF ^ 0xFF
    EXPECT_EQ(byte_at(plain, 37), 0xFF);       // 0 ^ 0x00 ^ 0xFF
    EXPECT_EQ(byte_at(plain, 0), 0x01 ^ 0xFF);
    EXPECT_EQ(byte_at(plain, 32), 0x02 ^ 0xFF);
    EXPECT_EQ(key[5], 0x01);                   // 0xFF raised twice
}

// The key position carries across calls: a body streamed in pieces of any
// size, each ending short of a key boundary or past it, is transformed as
// the whole body is at once.
TEST(Codec, TheBodyTransformIsTheSameInPiecesOfAnySize) {
    std::array<unsigned char, davo::kKeySize> key;
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<unsigned char>(0xF0 + 7 * i);
    std::vector<unsigned char> whole(300);
    for (std::size_t i = 0; i < whole.size(); ++i) whole[i] = static_cast<unsigned char>(i * 13);
    std::vector<unsigned char> expected = whole;
    davo::BodyCipher(key).apply(expected);
    for (std::size_t piece : {1, 5, 31, 32, 33, 70}) {
        SCOPED_TRACE(piece);
        std::vector<unsigned char> bytes = whole;
        davo::BodyCipher cipher(key);
        for (std::size_t at = 0; at < bytes.size(); at += piece)
            cipher.apply(std::span(bytes).subspan(at, std::min(piece, bytes.size() - at)));
        EXPECT_EQ(bytes, expected);
    }
}

TEST(Codec, ATamperedSignatureStillUnseals) {
    ScratchDir d;
    test_files::seal_text(d / "s", "configuration text\n");
    std::string sealed = slurp(d / "s");
    sealed.replace(32, 4, "XXXX");
    spit(d / "s", sealed);
    EXPECT_EQ(test_files::unseal_text(d / "s"), "configuration text\n");
}

TEST(Codec, ShortFilesUnsealToEmpty) {
    ScratchDir d;
    test_files::seal_text(d / "empty", "");
    const std::string empty_sealed = slurp(d / "empty");
    EXPECT_EQ(empty_sealed.size(), 36u + byte_at(empty_sealed, 0));

    const std::string cases[] = {"", "abc", std::string(35, 'k'), std::string(36, 'k'),
                                 empty_sealed, std::string("\x05") + std::string(40, 'z')};
    for (const auto& c : cases) {
        spit(d / "short", c);
        fs::remove(d / "out");
        ASSERT_EQ(davo::decryptit((d / "short").c_str(), (d / "out").c_str()), 0) << c.size();
        EXPECT_EQ(fs::file_size(d / "out"), 0u) << c.size();
    }
    // A header cut short reads as 0xFF bytes.
    spit(d / "short", "\x09\x08");
    ASSERT_EQ(davo::decryptit((d / "short").c_str(), (d / "out").c_str()), 0);
    EXPECT_EQ(tag, 0x09);
    EXPECT_EQ(key[1], 0x08);
    EXPECT_EQ(key[2], 0xFF);
    EXPECT_EQ(key[31], 0xFF);
}

// A first byte of 0 is no key the codec draws (a rewrite in place that
// has not finished writes it): the file is refused as one that cannot be
// opened, whatever its length, and the key stays.
TEST(Codec, AFirstByteOfZeroIsRefused) {
    ScratchDir d;
    test_files::seal_text(d / "s", "some plain text\n");
    std::string torn = slurp(d / "s");
    std::array<unsigned char, 32> before;
    std::memcpy(before.data(), key, 32);
    torn[0] = '\0';
    for (const std::string& c : {torn, std::string(1, '\0'), std::string(300, '\0')}) {
        spit(d / "torn", c);
        EXPECT_EQ(davo::decryptit((d / "torn").c_str(), (d / "out").c_str()), 1) << c.size();
        EXPECT_FALSE(fs::exists(d / "out"));
    }
    EXPECT_EQ(std::memcmp(before.data(), key, 32), 0);
}

TEST(Codec, MissingInputCreatesNothingAndKeepsTheKey) {
    ScratchDir d;
    test_files::seal_text(d / "s", "x");
    std::array<unsigned char, 32> before;
    std::memcpy(before.data(), key, 32);
    const unsigned char tag_before = tag;
    EXPECT_EQ(davo::encryptit((d / "missing").c_str(), (d / "out1").c_str()), 1);
    EXPECT_EQ(davo::decryptit((d / "missing").c_str(), (d / "out2").c_str()), 1);
    EXPECT_FALSE(fs::exists(d / "out1"));
    EXPECT_FALSE(fs::exists(d / "out2"));
    EXPECT_EQ(std::memcmp(before.data(), key, 32), 0);
    EXPECT_EQ(tag, tag_before);
    EXPECT_EQ(test_files::listing(d.path()), "s\n");
}

TEST(Codec, OutputThatCannotBeCreatedFailsAndLeavesTheOldFile) {
    ScratchDir d;
    spit(d / "plain", "new");
    test_files::seal_text(d / "sealed", "new");
    EXPECT_EQ(davo::encryptit((d / "plain").c_str(), (d / "no/such/dir").c_str()), 1);
    EXPECT_EQ(davo::decryptit((d / "sealed").c_str(), (d / "no/such/dir").c_str()), 1);
    if (geteuid() == 0) return;  // root writes into read-only directories
    fs::create_directory(d / "ro");
    spit(d / "ro/target", "old");
    fs::permissions(d / "ro", fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_EQ(davo::encryptit((d / "plain").c_str(), (d / "ro/target").c_str()), 1);
    EXPECT_EQ(davo::decryptit((d / "sealed").c_str(), (d / "ro/target").c_str()), 1);
    EXPECT_EQ(slurp(d / "ro/target"), "old");
}

TEST(Codec, OutputPermissionsAreThoseOfANewFile) {
    ScratchDir d;
    spit(d / "plain", "text");
    mode_t old = umask(022);
    ASSERT_EQ(davo::encryptit((d / "plain").c_str(), (d / "sealed").c_str()), 0);
    umask(old);
    struct stat st {};
    ASSERT_EQ(stat((d / "sealed").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

// A full disk during a seal or an unseal: result 1, the earlier file at the
// target byte for byte as it was, and no partial file beside it.
TEST(Codec, FullDiskFailsAndKeepsTheEarlierFile) {
    ScratchDir d;
    const std::string big = random_bytes(256 * 1024, 7);
    spit(d / "plain", big);
    test_files::seal_text(d / "big.sealed", big);
    fs::create_directory(d / "small");
    auto small = (d / "small").string();
    auto plain = (d / "plain").string();
    auto big_sealed = (d / "big.sealed").string();
    auto status = test_ns::run_with_private_mounts([&] {
        if (!test_ns::mount_tmpfs(small.c_str(), 64)) return 70;
        spit(small + "/target", "earlier content");
        if (davo::encryptit(plain.c_str(), (small + "/target").c_str()) != 1) return 1;
        if (slurp(small + "/target") != "earlier content") return 2;
        if (davo::decryptit(big_sealed.c_str(), (small + "/target").c_str()) != 1) return 3;
        if (slurp(small + "/target") != "earlier content") return 4;
        if (test_files::listing(small) != "target\n") return 5;
        return 0;
    });
    if (!status) GTEST_SKIP() << "private mount namespaces are not permitted here";
    EXPECT_EQ(*status, 0);
}

// The first seal of a process that nobody seeded takes its key from the
// first rand() draws; a freshly exec'd helper shows both.
TEST(Codec, FirstSealOfAFreshProcessUsesTheFirstDraws) {
    ScratchDir d;
    spit(d / "plain", "0123456789");
    const std::string helper = CODEC_HELPER;
    ASSERT_EQ(std::system((helper + " draws 600 > " + (d / "draws").string()).c_str()), 0);
    ASSERT_EQ(std::system((helper + " seal " + (d / "plain").string() + " " +
                           (d / "sealed").string()).c_str()),
              0);
    std::istringstream in(slurp(d / "draws"));
    std::vector<unsigned> draws;
    for (unsigned v; in >> v;) draws.push_back(v);
    ASSERT_EQ(draws.size(), 600u);

    std::vector<unsigned> k(draws.begin(), draws.begin() + 32);
    std::size_t next = 32;
    while (k[0] == 0) k[0] = draws[next++];
    const std::string sealed = slurp(d / "sealed");
    for (std::size_t j = 0; j < 32; ++j) EXPECT_EQ(byte_at(sealed, j), k[j]) << j;
    ASSERT_EQ(sealed.size(), 36u + 10u + k[0]);
    for (unsigned t = 0; t < k[0]; ++t) EXPECT_EQ(byte_at(sealed, 46 + t), draws[next + t]) << t;
}

TEST(Filelength, SizeOfAnOpenFile) {
    ScratchDir d;
    spit(d / "f", std::string(1234, 'a'));
    FILE* f = std::fopen((d / "f").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(filelength(fileno(f)), 1234);
    std::fclose(f);
}

// The int result keeps the low 32 bits of a size of 2 GiB or more (a sparse
// file here, which takes no space).
TEST(Filelength, CutsSizesOfTwoGibibytesAndMoreTo32Bits) {
    ScratchDir d;
    const int fd = open((d / "big").c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, (3LL << 30) + 5), 0);
    EXPECT_EQ(filelength(fd), static_cast<int>(0xC0000005u));
    ASSERT_EQ(ftruncate(fd, (4LL << 30) + 7), 0);
    EXPECT_EQ(filelength(fd), 7);
    close(fd);
}

TEST(FilelengthDeathTest, EndsTheProcessWithStatus5) {
    EXPECT_EXIT(filelength(-1), testing::ExitedWithCode(5), "");
}

}  // namespace
