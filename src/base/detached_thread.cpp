#include "base/detached_thread.h"

#include <memory>
#include <system_error>
#include <utility>

#ifdef _WIN32
#include <process.h>
#include <windows.h>

#include <cerrno>
#include <cstdint>
#else
#include <thread>
#endif

namespace orvanta {

#ifdef _WIN32

namespace {

// noexcept: an exception that escapes the work ends the program here, not in the C runtime.
unsigned __stdcall run_work(void* raw) noexcept {
    const std::unique_ptr<std::function<void()>> work(static_cast<std::function<void()>*>(raw));
    (*work)();
    return 0;
}

}  // namespace

void start_detached_thread(std::function<void()> work) {
    auto owned = std::make_unique<std::function<void()>>(std::move(work));
    const uintptr_t handle = _beginthreadex(nullptr, 0, run_work, owned.get(), 0, nullptr);
    if (handle == 0) throw std::system_error(errno, std::generic_category());
    // The thread owns its work from here on; the handle is not needed to let it run.
    owned.release();
    CloseHandle(reinterpret_cast<HANDLE>(handle));
}

#else

void start_detached_thread(std::function<void()> work) {
    std::thread(std::move(work)).detach();
}

#endif

std::optional<std::string> start_thread(const ThreadStart& start, std::function<void()> work) {
    try {
        start(std::move(work));
        return std::nullopt;
    } catch (const std::system_error& error) {
        return std::string(error.what());
    }
}

}  // namespace orvanta
