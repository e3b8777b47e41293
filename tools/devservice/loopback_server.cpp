#include "loopback_server.h"

#include <sys/socket.h>

namespace devservice {

LoopbackServer::LoopbackServer() {
    new_task_queue = [] { return new httplib::ThreadPool(WORKER_THREADS); };
    // An idle kept-alive connection holds a worker and delays the stop by up to this long.
    set_keep_alive_timeout(2);
}

int LoopbackServer::bind_loopback(int port) {
    int bound =
        port == 0 ? bind_to_any_port("127.0.0.1") : (bind_to_port("127.0.0.1", port) ? port : -1);
    if (bound > 0) _widen_backlog();
    return bound;
}

void LoopbackServer::_widen_backlog() {
    // The library listens with a backlog of 5; a burst of hundreds of connections would
    // then wait for SYN retransmits. Listening again on a listening socket only resizes
    // its queue.
    ::listen(svr_sock_, SOMAXCONN);
}

}  // namespace devservice
