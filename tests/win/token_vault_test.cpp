// The DPAPI vault under Wine: tokens survive a seal and unseal unchanged, the handle is standard
// base64 of a real DPAPI blob that holds no plain token, and handles that are not ours or are
// damaged neither crash nor cost the good handles next to them.
// clang-format off
#include <windows.h>
#include <wincrypt.h>
// clang-format on

#include "state/token_vault.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using orvanta::TokenVault;

namespace {

constexpr const char* SCOPE = "C:\\users\\prueba\\AppData\\Roaming\\orvanta\\config.json";
constexpr const char* LABEL = "casa.orvanta.example";

std::unique_ptr<TokenVault> vault() {
    return orvanta::make_platform_vault(SCOPE);
}

// Decoded with Windows' own base64 reader, so that our encoder is checked against another one.
std::optional<std::string> system_base64_decode(const std::string& text) {
    DWORD size = 0;
    if (!CryptStringToBinaryA(text.c_str(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64,
                              nullptr, &size, nullptr, nullptr)) {
        return std::nullopt;
    }
    std::string bytes(size, '\0');
    if (!CryptStringToBinaryA(text.c_str(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64,
                              reinterpret_cast<BYTE*>(bytes.data()), &size, nullptr, nullptr)) {
        return std::nullopt;
    }
    bytes.resize(size);
    return bytes;
}

std::string system_base64_encode(const std::string& bytes) {
    const DWORD flags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
    const BYTE* data = reinterpret_cast<const BYTE*>(bytes.data());
    DWORD size = 0;
    CryptBinaryToStringA(data, static_cast<DWORD>(bytes.size()), flags, nullptr, &size);
    std::string text(size, '\0');
    CryptBinaryToStringA(data, static_cast<DWORD>(bytes.size()), flags, text.data(), &size);
    text.resize(size);
    return text;
}

// The blob's plain content, read with DPAPI directly.
std::optional<std::string> system_unprotect(const std::string& blob) {
    DATA_BLOB in{static_cast<DWORD>(blob.size()),
                 reinterpret_cast<BYTE*>(const_cast<char*>(blob.data()))};
    DATA_BLOB out{0, nullptr};
    if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                            &out)) {
        return std::nullopt;
    }
    std::string plain(reinterpret_cast<const char*>(out.pbData), out.cbData);
    LocalFree(out.pbData);
    return plain;
}

TEST(DpapiVaultTest, NamesItsKindAndHandle) {
    EXPECT_EQ(vault()->kind(), "dpapi");
    EXPECT_EQ(vault()->handle_key(), "blob");
}

struct TokenCase {
    const char* label;
    std::string token;
};

void PrintTo(const TokenCase& token, std::ostream* out) {
    *out << token.label;
}

class DpapiRoundTripTest : public ::testing::TestWithParam<TokenCase> {};

TEST_P(DpapiRoundTripTest, SealedTokenComesBackUnchanged) {
    const std::string& token = GetParam().token;
    const std::string handle = vault()->seal(token, LABEL);

    const auto blob = system_base64_decode(handle);
    ASSERT_TRUE(blob.has_value()) << handle;
    EXPECT_EQ(system_base64_encode(*blob), handle);
    EXPECT_EQ(system_unprotect(*blob), token);
    if (token.size() >= 4) {
        EXPECT_EQ(handle.find(token), std::string::npos);
        EXPECT_EQ(blob->find(token), std::string::npos);
    }

    // A vault made later, as at the next start, recovers it too.
    const auto recovered = vault()->unseal({handle}, orvanta::Unlock::ask);
    ASSERT_EQ(recovered.size(), 1u);
    EXPECT_EQ(recovered[0], token);
}

INSTANTIATE_TEST_SUITE_P(Tokens, DpapiRoundTripTest,
                         ::testing::Values(TokenCase{"Ascii", "3f9c2d7e8a1b4c5d6e7f8091a2b3c4d5"},
                                           TokenCase{"NonAscii", "contraseña-ÁÉÍÓÚ-€-日本語-😀"},
                                           TokenCase{"Empty", ""},
                                           TokenCase{"EmbeddedNul", std::string("ab\0cd", 5)},
                                           TokenCase{"Long", std::string(20000, 'k') + "fin"}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(DpapiVaultTest, UnsealKeepsOrderAndGivesNothingForHandlesThatAreNotOurs) {
    const std::string first = vault()->seal("primero-1111", "uno.example");
    const std::string second = vault()->seal("segundo-2222", "dos.example");
    const std::string not_dpapi = system_base64_encode(std::string(96, 'Z'));

    const auto tokens = vault()->unseal({first, "esto no es base64", second, "", not_dpapi,
                                         first.substr(0, first.size() - 1), "QUJD=A==", first},
                                        orvanta::Unlock::ask);
    ASSERT_EQ(tokens.size(), 8u);
    EXPECT_EQ(tokens[0], "primero-1111");
    EXPECT_EQ(tokens[1], std::nullopt);
    EXPECT_EQ(tokens[2], "segundo-2222");
    EXPECT_EQ(tokens[3], std::nullopt);
    EXPECT_EQ(tokens[4], std::nullopt);
    EXPECT_EQ(tokens[5], std::nullopt);
    EXPECT_EQ(tokens[6], std::nullopt);
    EXPECT_EQ(tokens[7], "primero-1111");
}

std::string flip_byte(std::string blob, size_t index) {
    blob[index] = static_cast<char>(blob[index] ^ 0x5A);
    return blob;
}

// Wine's DPAPI does not notice every change to a blob, so a damaged one may even come back as
// some text; what must hold is that nothing crashes and the good handle beside it is unharmed.
TEST(DpapiVaultTest, DamagedBlobsNeitherCrashNorHarmTheOthers) {
    const std::string good = vault()->seal("bueno-3333", LABEL);
    const std::string blob = *system_base64_decode(vault()->seal("dañado-4444", LABEL));
    const std::vector<std::string> damaged = {
        flip_byte(blob, 0),
        flip_byte(blob, blob.size() / 2),
        flip_byte(blob, blob.size() - 1),
        blob.substr(0, blob.size() / 2),
        blob.substr(0, 3),
        blob + std::string(64, '\xff'),
    };
    for (const std::string& bytes : damaged) {
        const auto tokens =
            vault()->unseal({system_base64_encode(bytes), good}, orvanta::Unlock::ask);
        ASSERT_EQ(tokens.size(), 2u);
        EXPECT_EQ(tokens[1], "bueno-3333");
    }
}

}  // namespace
