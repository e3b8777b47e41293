// A thread that nobody joins: the sync workers, the one-call threads and the login attempts.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace orvanta {

// Starts `work` on a new thread of its own, or throws std::system_error when the system cannot
// make one (out of threads, memory or process limits). An exception that leaves `work` ends the
// program, as with std::thread.
//
// On Windows the thread is the system's own (_beginthreadex) rather than a detached std::thread:
// the MinGW threads library can lose a detached thread that ends while it is being detached, or
// start it with its work gone, which crashes it. Threads that are joined are not affected.
void start_detached_thread(std::function<void()> work);

// How a thread is started where tests must be able to say: start_detached_thread in the program,
// a start that fails or holds the work back in tests. Throws std::system_error as
// start_detached_thread does.
using ThreadStart = std::function<void(std::function<void()> work)>;

// Runs `work` through `start`. Empty when the thread runs; otherwise the system's description of
// why none could be made. Nothing escapes: a failed start must not end the program.
std::optional<std::string> start_thread(const ThreadStart& start, std::function<void()> work);

}  // namespace orvanta
