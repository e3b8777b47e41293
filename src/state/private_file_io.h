// What the POSIX and Windows sides of private_file.h share: the descriptor that closes itself,
// the loops that read a file to its end and write all of a text, and the failure they throw. Each
// side gives only its own system calls. Used by private_file_posix.cpp and private_file_win.cpp.
#pragma once

#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "state/private_file.h"

namespace orvanta::platform {

// `error_number` is an errno value.
[[noreturn]] inline void fail(const std::string& what, const std::filesystem::path& path,
                              int error_number) {
    throw std::system_error(error_number, std::generic_category(), what + " " + path_text(path));
}

// Closes a descriptor whichever way the caller leaves. `CloseFd` is the system's close call.
template <auto CloseFd>
class OwnedDescriptor {
  public:
    explicit OwnedDescriptor(int fd) : _fd(fd) {}
    OwnedDescriptor(const OwnedDescriptor&) = delete;
    OwnedDescriptor& operator=(const OwnedDescriptor&) = delete;
    ~OwnedDescriptor() {
        if (_fd >= 0) CloseFd(_fd);
    }
    int get() const { return _fd; }
    // Closes now and reports the result, which for a written file is the last write error.
    int close() {
        const int result = CloseFd(_fd);
        _fd = -1;
        return result;
    }

  private:
    int _fd;
};

// Reads to the end, or up to one byte more than `max_bytes` to tell a file that grew too large,
// and says whether it reached the end. `read_some(buffer, size)` reads at most `size` bytes and
// returns how many, 0 at the end and a negative count on failure.
template <class ReadSome>
bool read_all(ReadSome&& read_some, std::size_t max_bytes, std::string& content) {
    char buffer[64 * 1024];
    for (;;) {
        const auto got = read_some(buffer, sizeof buffer);
        if (got < 0) return false;
        if (got == 0) return true;
        if (content.size() + static_cast<std::size_t>(got) > max_bytes) return false;
        content.append(buffer, static_cast<std::size_t>(got));
    }
}

// Writes all of `bytes`, however few each call takes. `write_some(data, size)` writes at most
// `size` bytes and returns how many, negative with errno set on failure; a call that takes
// nothing is a failure too. Throws as fail("cannot write", path, …).
template <class WriteSome>
void write_all(WriteSome&& write_some, std::string_view bytes, const std::filesystem::path& path) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const auto written = write_some(bytes.data() + done, bytes.size() - done);
        if (written <= 0) fail("cannot write", path, written < 0 ? errno : EIO);
        done += static_cast<std::size_t>(written);
    }
}

}  // namespace orvanta::platform
