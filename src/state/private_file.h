// Files that only the user reads and writes (the configuration file, the autostart entry): read
// only when they are regular files of a bounded size, replaced atomically and durably, and moved
// aside without ever overwriting anything. Symbolic links are followed: a file that is a link is
// written through it, and the link stays.
//
// Only the standard library here; what differs between systems sits in private_file_posix.cpp
// and private_file_win.cpp. Failures are std::system_error, whose what() names the file and the
// system's reason.
#pragma once

#include <cstddef>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>

namespace orvanta {

// As for the service's replies: more than any file of ours can hold.
inline constexpr std::size_t MAX_PRIVATE_FILE_BYTES = 16 * 1024 * 1024;

struct FileRead {
    enum class Outcome {
        Missing,     // nothing there (also a link that leads nowhere)
        Unreadable,  // there, but not a regular file, too large, or failing to open or read
        Read,
    };
    Outcome outcome = Outcome::Missing;
    std::string bytes;  // only for Read
};

// Reads the whole file behind `path` without waiting: a FIFO, a device or a directory is
// Unreadable, never opened for reading, and so is a file of more than `max_bytes`. Whatever was
// read of a file that turns out Unreadable is overwritten before it is given back.
FileRead read_regular_file(const std::filesystem::path& path,
                           std::size_t max_bytes = MAX_PRIVATE_FILE_BYTES);

// The file that `path` stands for once every symbolic link at its last component is followed (a
// relative link from the link's own directory); `path` itself when it is no link. Throws on a loop.
std::filesystem::path link_target(const std::filesystem::path& path);

// Replaces the file behind `path` (its link target) with `bytes`: they are written to a new file
// beside the target, readable by the owner only, created exclusively (never through a link left
// there), flushed to disk and renamed over the target; then the directory itself is flushed, so
// that after a power cut either the old or the new file is there, complete. The directory must
// exist, and the target must be a regular file or not exist: anything else is never replaced.
// On failure the target is untouched and the new file is gone.
void write_file_atomically(const std::filesystem::path& path, std::string_view bytes);

// Renames `from` to `to` unless something of that name exists (then returns false and changes
// nothing); the moved file is then made private to the owner, as far as the system allows. Both
// must be in one directory. Throws for any other failure.
bool move_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to);

// The local calendar time of `moment`.
std::tm local_calendar_time(std::time_t moment);

// A path as UTF-8 text, for messages.
std::string path_text(const std::filesystem::path& path);

}  // namespace orvanta
