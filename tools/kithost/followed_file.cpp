#include "followed_file.hpp"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

namespace kithost {

namespace {

// While the writer is at work, a short pause before looking again.
constexpr std::uint64_t kGiveBack = 4 << 20;

void pause_briefly() { std::this_thread::sleep_for(std::chrono::microseconds(200)); }

}  // namespace

FollowedFile::FollowedFile(std::filesystem::path dir, std::vector<std::string> ignored, std::function<bool()> ended,
                           bool read_once)
    : dir_(std::move(dir)), ignored_(std::move(ignored)), ended_(std::move(ended)), read_once_(read_once) {}

bool FollowedFile::open() {
    while (!fd_) {
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(dir_, ec)) {
            const std::string name = e.path().filename().string();
            if (std::find(ignored_.begin(), ignored_.end(), name) != ignored_.end()) continue;
            // Not blocking: a FIFO in its place is no file to follow.
            // Not writable, a file read once is read as any other.
            if (read_once_) fd_ = davo::Fd(::open(e.path().c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
            if (!fd_) fd_ = davo::Fd(::open(e.path().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
            if (fd_) break;
        }
        if (fd_) break;
        if (ended_()) return false;
        pause_briefly();
    }
    struct stat st {};
    return fstat(fd_.get(), &st) == 0 && S_ISREG(st.st_mode);
}

template <typename Step>
ssize_t FollowedFile::follow(Step step) {
    for (;;) {
        const ssize_t got = step();
        if (got > 0) read_ += static_cast<std::uint64_t>(got);
        // Given back in large pieces: the copy never holds the whole content
        // in the temporary directory.
        if (read_once_ && read_ - given_back_ >= kGiveBack &&
            fallocate(fd_.get(), FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(given_back_),
                      static_cast<off_t>(read_ - given_back_)) == 0)
            given_back_ = read_;
        if (got != 0 || last_read_) return got;
        // Once the writer has ended, one more read takes what it wrote last.
        if (ended_())
            last_read_ = true;
        else
            pause_briefly();
    }
}

ssize_t FollowedFile::read(char* buf, std::size_t n) {
    return follow([&] { return ::read(fd_.get(), buf, n); });
}

ssize_t FollowedFile::send_to(int out, std::size_t n) {
    return follow([&] { return ::sendfile(out, fd_.get(), nullptr, n); });
}

bool FollowedFile::is_whole(const std::filesystem::path& final) const {
    struct stat got {}, at {};
    return fd_ && fstat(fd_.get(), &got) == 0 && stat(final.c_str(), &at) == 0 && got.st_ino == at.st_ino &&
           got.st_dev == at.st_dev && static_cast<std::uint64_t>(at.st_size) == read_;
}

}  // namespace kithost
