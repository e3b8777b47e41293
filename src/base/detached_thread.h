// A thread that nobody joins: the sync workers, the one-call threads and the login attempts.
#pragma once

#include <functional>

namespace orvanta {

// Starts `work` on a new thread of its own, or throws std::system_error when the system cannot
// make one (out of threads, memory or process limits). An exception that leaves `work` ends the
// program, as with std::thread.
//
// On Windows the thread is the system's own (_beginthreadex) rather than a detached std::thread:
// the MinGW threads library can lose a detached thread that ends while it is being detached, or
// start it with its work gone, which crashes it. Threads that are joined are not affected.
void start_detached_thread(std::function<void()> work);

}  // namespace orvanta
