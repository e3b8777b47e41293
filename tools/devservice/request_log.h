// One stderr line per answered request: method, path and status, and for update calls the
// operating system the client names (end-to-end runs check it). Never the rest of the query
// string, headers or body, which carry tokens, passwords and codes.
#pragma once

#include <string>
#include <string_view>

namespace devservice {

// Control characters and anything outside printable ASCII become '?', so a hostile path
// cannot forge log lines or drive the terminal.
std::string printable(std::string_view text);

// `client_os`, when not empty, is appended as " client_os=<text>".
std::string request_log_line(std::string_view method, std::string_view path, int status,
                             std::string_view client_os = {});

// Thread-safe: lines from concurrent requests never interleave.
void write_request_log(std::string_view method, std::string_view path, int status,
                       std::string_view client_os = {});

}  // namespace devservice
