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
#include "state/private_file_io.h"
#include "state/private_file_platform.h"
#include "state/wipe.h"

namespace orvanta {

namespace fs = std::filesystem;

namespace {

using platform::fail;
using Descriptor = platform::OwnedDescriptor<::close>;

// A read(2) or write(2), made again while a signal cuts it short before it moved a byte.
template <class Call>
ssize_t again_if_interrupted(Call call) {
    for (;;) {
        const ssize_t moved = call();
        if (moved >= 0 || errno != EINTR) return moved;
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
    const auto read_file = [&file](char* buffer, std::size_t size) {
        return again_if_interrupted([&] { return ::read(file.get(), buffer, size); });
    };
    if (!platform::read_all(read_file, max_bytes, result.bytes)) {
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
    const auto write_file = [&file](const char* data, std::size_t size) {
        return again_if_interrupted([&] { return ::write(file.get(), data, size); });
    };
    platform::write_all(write_file, bytes, path);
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
