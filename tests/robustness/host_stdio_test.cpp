// What a host may do with its own standard streams: run with standard input
// closed, so that the library's files may get descriptor 0, and hold output
// of its own in the stdio buffer while the library runs a kit command.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "fake_host.hpp"
#include "forked.hpp"
#include "kit_fixture.hpp"
#include "sealed/codec.hpp"
#include "test_files.hpp"

namespace {

namespace fs = std::filesystem;
using test_files::seal_text;
using test_files::slurp;
using test_files::spit;

const bool kStandIns = setenv("DAVO_TEST_DATA", DAVO_SNAPSHOT_TEST_DIR, 1) == 0;

bool descriptor_open(int fd) { return fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

// A seal and unseal, a run status written and read back and a whole check
// with descriptor 0 free: each works, and 0 is free again afterwards.
TEST(HostStdio, RoundTripsWithStandardInputClosed) {
    ASSERT_TRUE(kStandIns);
    const auto outcome = forked::run([] {
        kit::RootScene scene;
        const kit::KitRoot& root = scene.root;
        fake_host::reset();
        root.journal("tape", kit::kAllJournal);
        seal_text(root.suite_snapshot("tape"), "CPU: i486\ntape___\n");
        seal_text(root.common_snapshot(), "CPU: i486\nSYSTEM_\n");
        const fs::path plain = root.scratch() / "plain", sealed = root.scratch() / "sealed",
                       back = root.scratch() / "back";
        spit(plain, "REPORT\n");
        close(0);

        EXPECT_EQ(davo::encryptit(plain.c_str(), sealed.c_str()), 0);
        EXPECT_EQ(davo::decryptit(sealed.c_str(), back.c_str()), 0);
        EXPECT_EQ(slurp(back), "REPORT\n");
        EXPECT_FALSE(descriptor_open(0)) << "after the codec";

        std::string a0 = "setrunstat", a1 = root.path(), a2 = "tape", a3 = "1";
        char* argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), nullptr};
        EXPECT_EQ(b_setrunstat(4, argv), 0);
        char status[4] = "";
        EXPECT_EQ(getrunstat(root.path().c_str(), "tape", status), 0);
        EXPECT_STREQ(status, "P");
        EXPECT_FALSE(descriptor_open(0)) << "after the run status";

        EXPECT_EQ(kit::check(root.path(), "tape").result, 0);
        EXPECT_TRUE(fake_host::record().warnings.empty());
        EXPECT_FALSE(descriptor_open(0)) << "after the check";
        return testing::Test::HasFailure() ? 1 : 0;
    });
    EXPECT_TRUE(outcome.ok()) << outcome.describe() << " (failures of the child above)";
}

// The host's line, still in its stdio buffer when the library runs the
// reporter, comes out before what the reporter writes.
TEST(HostStdio, TheHostsBufferedOutputComesBeforeTheCommands) {
    ASSERT_TRUE(kStandIns);
    kit::RootScene scene;
    const kit::KitRoot& root = scene.root;
    spit(root / "common/bin/sysconf",
         "#!/bin/sh\necho reporter line\necho 'CPU: i486' > \"$TET_SUITE_ROOT/common/hbainfo.tmp\"\n");
    const fs::path out = root.scratch() / "stdout";
    const auto outcome = forked::run([&] {
        const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || dup2(fd, 1) != 1) return 2;
        close(fd);
        static char buffer[BUFSIZ];
        setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
        std::printf("host line\n");
        const int rc = kit::capture(root.path());
        std::printf("host after\n");
        std::fflush(stdout);
        return rc;
    });
    EXPECT_TRUE(outcome.ok()) << outcome.describe();
    EXPECT_EQ(slurp(out), "host line\nreporter line\nhost after\n");
}

}  // namespace
