// What the harnesses share: a scratch directory for the readers that take a file, and a check
// that stops the run where a reader breaks its contract (fuzz_reply.h: the input as a reply).
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace orvanta::fuzzing {

inline std::string bytes_of(const uint8_t* data, size_t size) {
    return std::string(reinterpret_cast<const char*>(data), size);
}

// A finding, not an input to skip: libFuzzer keeps the input that reached it.
inline void require(bool holds, const char* what) {
    if (!holds) {
        std::fprintf(stderr, "contract broken: %s\n", what);
        std::abort();
    }
}

// A private directory under TMPDIR for the whole run, removed when the run ends normally. A run
// that crashes leaves it behind; scripts/fuzz points TMPDIR into the build tree for that reason.
class ScratchDir {
  public:
    ScratchDir() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern =
            std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/orvanta-fuzz.XXXXXX";
        require(::mkdtemp(pattern.data()) != nullptr, "a scratch directory can be made");
        _path = pattern;
    }
    ~ScratchDir() {
        std::error_code ignored;
        std::filesystem::remove_all(_path, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const { return _path; }

  private:
    std::filesystem::path _path;
};

// Replaces `path` with exactly the input's bytes.
inline void write_file(const std::filesystem::path& path, const uint8_t* data, size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    out.close();
    require(out.good(), "the scratch file can be written");
}

}  // namespace orvanta::fuzzing
