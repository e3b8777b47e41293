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
#include "state/private_file_io.h"
#include "state/private_file_platform.h"
#include "state/wipe.h"

namespace orvanta {

namespace fs = std::filesystem;

namespace {

using platform::fail;
using Descriptor = platform::OwnedDescriptor<_close>;

[[noreturn]] void fail_win32(const std::string& what, const fs::path& path, DWORD error) {
    throw std::system_error(static_cast<int>(error), std::system_category(),
                            what + " " + path_text(path));
}

// _write takes an unsigned int count: larger texts go in pieces of this size.
constexpr std::size_t WRITE_CHUNK = 1 << 20;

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
    const auto read_file = [&file](char* buffer, std::size_t size) {
        return _read(file.get(), buffer, static_cast<unsigned int>(size));
    };
    if (!platform::read_all(read_file, max_bytes, result.bytes)) {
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
    const auto write_file = [&file](const char* data, std::size_t size) {
        return _write(file.get(), data,
                      static_cast<unsigned int>(size < WRITE_CHUNK ? size : WRITE_CHUNK));
    };
    platform::write_all(write_file, bytes, path);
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
