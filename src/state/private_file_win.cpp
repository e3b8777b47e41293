// Windows side of private_file.h: the C runtime's wide-character file calls (_wopen with _O_EXCL
// becomes CREATE_NEW, which also refuses a link left at the name), _commit to reach the disk, and
// MoveFileExW, whose MOVEFILE_WRITE_THROUGH returns only once the rename itself is on the disk.
// The file inherits the protection of its directory (the user's %APPDATA%).
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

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

[[noreturn]] void fail_win32(const std::string& what, const fs::path& path, DWORD error) {
    throw std::system_error(static_cast<int>(error), std::system_category(),
                            what + " " + path_text(path));
}

class Descriptor {
  public:
    explicit Descriptor(int fd) : _fd(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (_fd >= 0) _close(_fd);
    }
    int get() const { return _fd; }
    int close() {
        const int result = _close(_fd);
        _fd = -1;
        return result;
    }

  private:
    int _fd;
};

bool read_all(int fd, std::size_t max_bytes, std::string& content) {
    char buffer[64 * 1024];
    for (;;) {
        const int got = _read(fd, buffer, sizeof buffer);
        if (got < 0) return false;
        if (got == 0) return true;
        if (content.size() + static_cast<std::size_t>(got) > max_bytes) return false;
        content.append(buffer, static_cast<std::size_t>(got));
    }
}

}  // namespace

FileRead read_regular_file(const fs::path& path, std::size_t max_bytes) {
    FileRead result;
    const Descriptor file(_wopen(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT));
    if (file.get() < 0) {
        result.outcome =
            errno == ENOENT ? FileRead::Outcome::Missing : FileRead::Outcome::Unreadable;
        return result;
    }
    struct _stat64 info {};
    result.outcome = FileRead::Outcome::Unreadable;
    if (_fstat64(file.get(), &info) != 0 || (info.st_mode & _S_IFMT) != _S_IFREG ||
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
    // Without MOVEFILE_REPLACE_EXISTING an existing name makes the move fail.
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) return true;
    const DWORD error = GetLastError();
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) return false;
    fail_win32("cannot move", from, error);
}

std::tm local_calendar_time(std::time_t moment) {
    std::tm calendar{};
    localtime_s(&calendar, &moment);
    return calendar;
}

namespace platform {

void write_new_private_file(const fs::path& path, std::string_view bytes) {
    Descriptor file(_wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                           _S_IREAD | _S_IWRITE));
    if (file.get() < 0) fail("cannot create", path, errno);
    constexpr std::size_t CHUNK = 1 << 20;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const std::size_t size = bytes.size() - done < CHUNK ? bytes.size() - done : CHUNK;
        const int written =
            _write(file.get(), bytes.data() + done, static_cast<unsigned int>(size));
        if (written <= 0) fail("cannot write", path, written < 0 ? errno : EIO);
        done += static_cast<std::size_t>(written);
    }
    if (_commit(file.get()) != 0) fail("cannot write", path, errno);
    if (file.close() != 0) fail("cannot write", path, errno);
}

void rename_over(const fs::path& from, const fs::path& to) {
    if (!MoveFileExW(from.c_str(), to.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        fail_win32("cannot replace", to, GetLastError());
    }
}

// MOVEFILE_WRITE_THROUGH has already put the rename on the disk.
void sync_directory(const fs::path&) {}

}  // namespace platform

}  // namespace orvanta
