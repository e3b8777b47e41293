// The steps of private_file.h that each system does its own way (private_file_posix.cpp,
// private_file_win.cpp). Used by private_file.cpp only.
#pragma once

#include <filesystem>
#include <string_view>

namespace orvanta::platform {

// Creates `path`, which must not exist (a link there counts as existing), readable and writable
// by the owner only, and writes `bytes` to disk before closing it.
void write_new_private_file(const std::filesystem::path& path, std::string_view bytes);

// Renames `from` over `to`, replacing it, as one step.
void rename_over(const std::filesystem::path& from, const std::filesystem::path& to);

// Flushes a directory's entries to disk where the system needs that for a rename to last.
void sync_directory(const std::filesystem::path& dir);

}  // namespace orvanta::platform
