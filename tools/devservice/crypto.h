// Random tokens, SHA-256 and base64url, from OpenSSL's libcrypto.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace devservice {

// Bytes from the system's secure source; throws std::runtime_error when it fails.
std::string random_bytes(std::size_t count);

// Unpadded base64url (RFC 4648, section 5).
std::string base64url(std::string_view bytes);

// The 32-byte digest.
std::string sha256(std::string_view data);

// A fresh unguessable token, base64url text.
std::string random_token(std::size_t bytes = 24);

// Comparison whose time does not depend on where the texts differ.
bool same_secret(std::string_view a, std::string_view b);

}  // namespace devservice
