// The DPAPI calls both Windows vaults make: the user's key for the desktop, the machine's for the
// service. Each vault keeps its own text form of the blob in the configuration file. Windows only.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orvanta::dpapi {

// Protects `token` with the user's key, or the machine's when `machine_key`; `label` is the
// blob's description. Nullopt when DPAPI refuses, with GetLastError() still telling why.
std::optional<std::vector<unsigned char>> protect(const std::string& token,
                                                  const std::string& label, bool machine_key);

// The token inside a blob that this user (or, for a machine-key blob, this machine) made; nullopt
// for anything else. Never prompts.
std::optional<std::string> unprotect(std::vector<unsigned char> sealed);

// The token of each handle, read back from the blob `decode` makes of it (nullopt: not one of
// ours); nullopt where it cannot be recovered. One failing handle never costs the others.
std::vector<std::optional<std::string>> unprotect_each(
    const std::vector<std::string>& handles,
    const std::function<std::optional<std::vector<unsigned char>>(const std::string&)>& decode);

}  // namespace orvanta::dpapi
