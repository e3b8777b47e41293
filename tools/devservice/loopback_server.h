// The HTTP server on 127.0.0.1, sized for benchmarks: 200 subdomains syncing at once, plus
// update calls held open by --hang-update, each need a worker thread of their own.
#pragma once

#include <httplib.h>

namespace devservice {

inline constexpr std::size_t WORKER_THREADS = 512;

class LoopbackServer : public httplib::Server {
  public:
    LoopbackServer();

    // Binds 127.0.0.1:port (0: the system chooses). Returns the port, or -1.
    int bind_loopback(int port);

  private:
    void _widen_backlog();
};

}  // namespace devservice
