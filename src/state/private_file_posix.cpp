// POSIX side of private_file.h: open(2) with flags that never wait and never follow a link where
// a new file is made, fstat(2) on the open descriptor (so the checked file is the read one),
// fsync(2) of the file and of its directory, renameat2(2) that refuses to replace.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "state/private_file.h"
#include "state/private_file_platform.h"
#include "state/wipe.h"

namespace orvanta {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const std::string& what, const fs::path& path, int error_number) {
    throw std::system_error(error_number, std::generic_category(), what + " " + path_text(path));
}

// Closes a descriptor whichever way the caller leaves.
class Descriptor {
  public:
    explicit Descriptor(int fd) : _fd(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (_fd >= 0) ::close(_fd);
    }
    int get() const { return _fd; }
    // Closes now and reports the result, which for a written file is the last write error.
    int close() {
        const int result = ::close(_fd);
        _fd = -1;
        return result;
    }

  private:
    int _fd;
};

// Reads to the end, or up to one byte more than `max_bytes` to tell a file that grew too large.
bool read_all(int fd, std::size_t max_bytes, std::string& content) {
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) return true;
        if (content.size() + static_cast<std::size_t>(got) > max_bytes) return false;
        content.append(buffer, static_cast<std::size_t>(got));
    }
}

}  // namespace

FileRead read_regular_file(const fs::path& path, std::size_t max_bytes) {
    FileRead result;
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
    const Descriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.get() < 0) {
        const bool missing = errno == ENOENT || errno == ENOTDIR;
        result.outcome = missing ? FileRead::Outcome::Missing : FileRead::Outcome::Unreadable;
        return result;
    }
    struct stat info {};
    result.outcome = FileRead::Outcome::Unreadable;
    if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<unsigned long long>(info.st_size) > max_bytes) {
        return result;
    }
    if (!read_all(file.get(), max_bytes, result.bytes)) {
        wipe(result.bytes);
        return result;
    }
    result.outcome = FileRead::Outcome::Read;
    return result;
}

bool move_without_replacing(const fs::path& from, const fs::path& to) {
    int result = ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
    if (result != 0 && (errno == EINVAL || errno == ENOSYS)) {
        // A file system without that rename: a hard link refuses an existing name as well.
        result = ::link(from.c_str(), to.c_str());
        if (result == 0 && ::unlink(from.c_str()) != 0) {
            const int error_number = errno;
            ::unlink(to.c_str());
            fail("cannot move", from, error_number);
        }
    }
    if (result != 0) {
        if (errno == EEXIST) return false;
        fail("cannot move", from, errno);
    }
    // Whatever the file was readable by before, what it holds is the user's alone.
    ::chmod(to.c_str(), S_IRUSR | S_IWUSR);
    return true;
}

std::tm local_calendar_time(std::time_t moment) {
    std::tm calendar{};
    ::localtime_r(&moment, &calendar);
    return calendar;
}

namespace platform {

void write_new_private_file(const fs::path& path, std::string_view bytes) {
    Descriptor file(
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (file.get() < 0) fail("cannot create", path, errno);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t written = ::write(file.get(), bytes.data() + done, bytes.size() - done);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) fail("cannot write", path, written < 0 ? errno : EIO);
        done += static_cast<std::size_t>(written);
    }
    if (::fsync(file.get()) != 0) fail("cannot write", path, errno);
    if (file.close() != 0) fail("cannot write", path, errno);
}

void rename_over(const fs::path& from, const fs::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) fail("cannot replace", to, errno);
}

// The rename lives in the directory's entries; until they reach the disk a power cut can bring
// back the old file, or none. File systems that cannot flush a directory say so with EINVAL.
void sync_directory(const fs::path& dir) {
    const Descriptor directory(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.get() < 0) fail("cannot open the directory", dir, errno);
    if (::fsync(directory.get()) != 0 && errno != EINVAL) {
        fail("cannot flush the directory", dir, errno);
    }
}

}  // namespace platform

}  // namespace orvanta
