// The Windows token vault: DPAPI protects each token for the current user, and the whole
// protected blob, base64-encoded, is the handle kept in the configuration file. Nothing lives
// outside the file, so there is nothing to look up or delete elsewhere.
// clang-format off
#include <windows.h>
#include <wincrypt.h>
// clang-format on

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "state/dpapi_win.h"
#include "state/token_vault.h"

namespace orvanta {
namespace {

constexpr const char* BASE64_ALPHABET =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string base64_encode(const BYTE* data, size_t size) {
    std::string out;
    out.reserve((size + 2) / 3 * 4);
    for (size_t i = 0; i < size; i += 3) {
        const size_t left = size - i;
        std::uint32_t group = static_cast<std::uint32_t>(data[i]) << 16;
        if (left > 1) group |= static_cast<std::uint32_t>(data[i + 1]) << 8;
        if (left > 2) group |= data[i + 2];
        out += BASE64_ALPHABET[(group >> 18) & 0x3F];
        out += BASE64_ALPHABET[(group >> 12) & 0x3F];
        out += left > 1 ? BASE64_ALPHABET[(group >> 6) & 0x3F] : '=';
        out += left > 2 ? BASE64_ALPHABET[group & 0x3F] : '=';
    }
    return out;
}

// -1 for a character outside the alphabet.
int base64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Strict padded base64, as base64_encode writes it; anything else is not one of our blobs.
std::optional<std::vector<BYTE>> base64_decode(const std::string& text) {
    if (text.empty() || text.size() % 4 != 0) return std::nullopt;
    std::vector<BYTE> out;
    out.reserve(text.size() / 4 * 3);
    for (size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        const int padding = last ? (text[i + 3] == '=') + (text[i + 2] == '=') : 0;
        if (padding == 1 && text[i + 2] == '=') return std::nullopt;
        std::uint32_t group = 0;
        for (int k = 0; k < 4 - padding; ++k) {
            const int value = base64_value(text[i + k]);
            if (value < 0) return std::nullopt;
            group = (group << 6) | static_cast<std::uint32_t>(value);
        }
        group <<= 6 * padding;
        out.push_back(static_cast<BYTE>(group >> 16));
        if (padding < 2) out.push_back(static_cast<BYTE>(group >> 8));
        if (padding < 1) out.push_back(static_cast<BYTE>(group));
    }
    return out;
}

class DpapiVault final : public TokenVault {
  public:
    std::string kind() const override { return "dpapi"; }
    std::string handle_key() const override { return "blob"; }

    std::string seal(const std::string& token, const std::string& label) override {
        const std::optional<std::vector<BYTE>> sealed =
            dpapi::protect(token, label, /*machine_key=*/false);
        if (!sealed) {
            throw VaultError("No se pudo proteger el token (error " +
                             std::to_string(GetLastError()) + ")");
        }
        return base64_encode(sealed->data(), sealed->size());
    }

    // DPAPI never prompts: the answer is the same whatever `unlock` says.
    std::vector<std::optional<std::string>> unseal(const std::vector<std::string>& handles,
                                                   Unlock) override {
        return dpapi::unprotect_each(handles, base64_decode);
    }

    void forget_all_except(const std::vector<std::string>&) override {}
    void forget(const std::vector<std::string>&) override {}
};

}  // namespace

std::unique_ptr<TokenVault> make_platform_vault(const std::string&) {
    return std::make_unique<DpapiVault>();
}

bool platform_vault_may_wait() {
    return false;
}

// DPAPI fails only for a blob that another Windows user or another computer made: it will never
// work here, whatever the user waits for.
const char* token_unreadable_text() {
    return "El token de este subdominio lo protegió otro usuario de Windows u otro equipo, y no "
           "se puede leer aquí. Quita el subdominio y vuelve a añadirlo.";
}

}  // namespace orvanta
