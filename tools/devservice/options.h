// Command-line options of the development service.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace devservice {

struct DevServiceOptions {
    int port = 0;  // 0: the system chooses
    std::string user = "demo";
    std::string password = "demo1234";
    std::optional<std::uint64_t> seed;  // fixed tokens across starts when set
    int subdomains = 3;
    std::string tokens_file;
    bool accept_any_token = false;
    std::string published_version = "1.3.0";
    std::string google_client_id = "orvanta-dev-client.apps.googleusercontent.com";
    std::string google_client_secret = "orvanta-dev-secret";
    int delay_ms = 0;
    bool hang_update = false;
    bool quiet = false;
};

struct ParsedOptions {
    DevServiceOptions options;
    bool help = false;
    std::string error;  // non-empty when the command line is unusable
};

// args excludes the program name.
ParsedOptions parse_options(const std::vector<std::string>& args);

std::string usage_text();

}  // namespace devservice
