// The update endpoint's memory: which tokens it accepts and what it has recorded for each.
#pragma once

#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace devservice {

class UpdateRegistry {
  public:
    UpdateRegistry(const std::vector<std::string>& accepted_tokens, bool accept_any_token);

    // The plain-text reply: "badauth" for an unknown token; "good <address>" the first time a
    // token is seen, "nochg <address>" after that.
    std::string answer(const std::string& token);

  private:
    struct Record {
        std::string address;
        bool recorded = false;
    };

    Record& _record_for(const std::string& token);
    std::string _next_address();

    std::mutex _mutex;
    std::unordered_map<std::string, Record> _records;
    bool _accept_any_token;
    unsigned _next_host = 0;
};

// Addresses come from 203.0.113.0/24, the range reserved for documentation.
std::string documentation_address(unsigned index);

// One token per line; blank lines skipped, surrounding white space removed.
// Returns false when the file cannot be read.
bool read_tokens_file(const std::string& path, std::vector<std::string>& tokens);

}  // namespace devservice
