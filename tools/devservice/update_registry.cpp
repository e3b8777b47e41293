/*
 * Gives each accepted token an address and remembers whether it has been answered before. The
 * constructor records the known tokens; answer then checks a token, finds or creates its record
 * and marks it, all under one lock.
 */
#include "update_registry.h"

#include <fstream>

namespace devservice {

std::string documentation_address(unsigned index) {
    // Yields hosts 1 to 254: index 0 gives .1, 253 gives .254, and 254 wraps round to .1 again.
    return "203.0.113." + std::to_string(index % 254 + 1);
}

UpdateRegistry::UpdateRegistry(const std::vector<std::string>& accepted_tokens,
                               bool accept_any_token)
    : _accept_any_token(accept_any_token) {
    for (const std::string& token : accepted_tokens) {
        // The count test keeps a duplicate token from using up an address.
        if (!token.empty() && _records.count(token) == 0) {
            _records.emplace(token, Record{_next_address()});
        }
    }
}

std::string UpdateRegistry::answer(const std::string& token) {
    std::lock_guard lock(_mutex);
    if (token.empty() || (!_accept_any_token && _records.count(token) == 0)) return "badauth";
    Record& record = _record_for(token);
    const char* code = record.recorded ? "nochg " : "good ";
    record.recorded = true;
    return code + record.address;
}

// The caller must hold _mutex, since this may insert a record and advance _next_host.
UpdateRegistry::Record& UpdateRegistry::_record_for(const std::string& token) {
    auto found = _records.find(token);
    if (found != _records.end()) return found->second;
    return _records.emplace(token, Record{_next_address()}).first->second;
}

std::string UpdateRegistry::_next_address() {
    return documentation_address(_next_host++);
}

bool read_tokens_file(const std::string& path, std::vector<std::string>& tokens) {
    std::ifstream in(path);
    if (!in) return false;
    const char* blanks = " \t\r\n\f\v";
    for (std::string line; std::getline(in, line);) {
        std::size_t first = line.find_first_not_of(blanks);
        if (first == std::string::npos) continue;
        std::size_t last = line.find_last_not_of(blanks);
        tokens.push_back(line.substr(first, last - first + 1));
    }
    // Reaching the end of the file is not an error. Tokens read before a failure stay in the
    // vector.
    return !in.bad();
}

}  // namespace devservice
