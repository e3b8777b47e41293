#include "state/private_file.h"

#include <cerrno>
#include <system_error>

#include "state/private_file_platform.h"

namespace orvanta {

namespace fs = std::filesystem;

namespace {

// As many links as the system itself follows before it calls a chain a loop.
constexpr int MAX_LINK_HOPS = 40;

}  // namespace

std::string path_text(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

fs::path link_target(const fs::path& path) {
    fs::path current = path;
    for (int hop = 0; hop <= MAX_LINK_HOPS; ++hop) {
        std::error_code error;
        if (!fs::is_symlink(fs::symlink_status(current, error))) {
            return current;
        }
        const fs::path next = fs::read_symlink(current, error);
        if (error) {
            throw std::system_error(error, "cannot follow the link " + path_text(current));
        }
        current = next.is_absolute() ? next : current.parent_path() / next;
    }
    throw std::system_error(std::make_error_code(std::errc::too_many_symbolic_link_levels),
                            "cannot follow the link " + path_text(path));
}

void write_file_atomically(const fs::path& path, std::string_view bytes) {
    const fs::path target = link_target(path);
    // Only a file can be replaced by a file: a directory, a FIFO or a device (perhaps reached
    // through a link) is never renamed over.
    std::error_code error;
    const fs::file_status status = fs::symlink_status(target, error);
    if (fs::exists(status) && !fs::is_regular_file(status)) {
        throw std::system_error(std::make_error_code(std::errc::invalid_argument),
                                "cannot replace " + path_text(target) + ", not a regular file");
    }
    fs::path temporary = target;
    temporary += ".tmp";
    std::error_code ignored;
    fs::remove(temporary, ignored);  // left behind by a write that was cut short
    try {
        platform::write_new_private_file(temporary, bytes);
        platform::rename_over(temporary, target);
    } catch (...) {
        fs::remove(temporary, ignored);
        throw;
    }
    const fs::path dir = target.parent_path();
    platform::sync_directory(dir.empty() ? fs::path(".") : dir);
}

}  // namespace orvanta
