// orvanta-devservice: a local Orvanta service for development, demos and tests.
// Prints "ORVANTA_BASE_URL=http://127.0.0.1:<port>" on stdout, then serves until SIGTERM/SIGINT.
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <exception>
#include <thread>

#include "dev_service.h"
#include "loopback_server.h"
#include "options.h"
#include "request_log.h"
#include "shutdown_gate.h"
#include "update_registry.h"

namespace {

using namespace devservice;

sigset_t stop_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    return set;
}

// Runs on its own thread with the stop signals blocked everywhere, so no handler code runs in
// signal context. listen_done also ends it when the server stops for another reason.
void stop_on_signal(LoopbackServer& server, ShutdownGate& gate,
                    const std::atomic<bool>& listen_done) {
    sigset_t set = stop_signals();
    int signal_number = 0;
    sigwait(&set, &signal_number);
    gate.close();
    // A signal right after start can come before the accept loop runs, when stop() would do
    // nothing yet.
    while (!server.is_running() && !listen_done) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    server.stop();
}

void install_handlers(LoopbackServer& server, bool quiet) {
    server.set_exception_handler(
        [](const httplib::Request&, httplib::Response& response, std::exception_ptr) {
            response.status = 500;
            response.set_content(R"({"ok":false,"error":"Error interno del servicio."})",
                                 "application/json; charset=utf-8");
        });
    if (!quiet) {
        server.set_logger([](const httplib::Request& request, const httplib::Response& response) {
            const std::string client_os =
                request.path == "/api/update" ? request.get_param_value("client_os") : "";
            write_request_log(request.method, request.path, response.status, client_os);
        });
    }
}

int run(const DevServiceOptions& options, const std::vector<std::string>& extra_tokens) {
    sigset_t set = stop_signals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);  // inherited by every thread started below
    signal(SIGPIPE, SIG_IGN);                   // a client gone mid-reply must not end the process

    LoopbackServer server;
    int port = server.bind_loopback(options.port);
    if (port <= 0) {
        std::fprintf(stderr, "orvanta-devservice: no se pudo escuchar en 127.0.0.1:%d\n",
                     options.port);
        return 1;
    }
    const std::string base_url = "http://127.0.0.1:" + std::to_string(port);

    ShutdownGate gate;
    DevService service(options, extra_tokens, base_url, gate);
    service.install(server);
    install_handlers(server, options.quiet);

    std::atomic<bool> listen_done{false};
    std::thread signal_thread(stop_on_signal, std::ref(server), std::ref(gate),
                              std::cref(listen_done));

    std::printf("ORVANTA_BASE_URL=%s\n", base_url.c_str());
    std::fflush(stdout);

    bool clean = server.listen_after_bind();
    listen_done = true;
    gate.close();
    pthread_kill(signal_thread.native_handle(), SIGTERM);  // wakes it if no signal came
    signal_thread.join();
    return clean ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    ParsedOptions parsed = parse_options(std::vector<std::string>(argv + 1, argv + argc));
    if (parsed.help) {
        std::fputs(usage_text().c_str(), stdout);
        return 0;
    }
    if (!parsed.error.empty()) {
        std::fprintf(stderr, "orvanta-devservice: %s\n\n%s", parsed.error.c_str(),
                     usage_text().c_str());
        return 2;
    }
    std::vector<std::string> extra_tokens;
    if (!parsed.options.tokens_file.empty() &&
        !read_tokens_file(parsed.options.tokens_file, extra_tokens)) {
        std::fprintf(stderr, "orvanta-devservice: no se pudo leer %s\n",
                     parsed.options.tokens_file.c_str());
        return 1;
    }
    try {
        return run(parsed.options, extra_tokens);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "orvanta-devservice: %s\n", error.what());
        return 1;
    }
}
