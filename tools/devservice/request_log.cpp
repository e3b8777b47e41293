/*
 * Builds one log line from cleaned pieces and writes it to stderr under a lock.
 */
#include "request_log.h"

#include <cstdio>
#include <mutex>

namespace devservice {

std::string printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) out += (c >= 0x20 && c < 0x7f) ? static_cast<char>(c) : '?';
    return out;
}

std::string request_log_line(std::string_view method, std::string_view path, int status,
                             std::string_view client_os) {
    // The path arrives percent-decoded, so an encoded "?" would bring a query back in.
    path = path.substr(0, path.find('?'));
    std::string line = printable(method) + " " + printable(path) + " " + std::to_string(status);
    // Cutting to 40 bytes bounds this field, whatever length the client sends.
    if (!client_os.empty()) line += " client_os=" + printable(client_os.substr(0, 40));
    return line + "\n";
}

void write_request_log(std::string_view method, std::string_view path, int status,
                       std::string_view client_os) {
    static std::mutex mutex;
    std::string line = request_log_line(method, path, status, client_os);
    // The line is already built here, so the lock covers only the write.
    std::lock_guard lock(mutex);
    std::fputs(line.c_str(), stderr);
}

}  // namespace devservice
