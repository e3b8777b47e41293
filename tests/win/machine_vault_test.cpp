// The service's DPAPI vault with the machine's key, under Wine: tokens survive a seal and
// unseal unchanged, the handle is lower-case hexadecimal of a real DPAPI blob that holds no plain
// token, and handles that are not ours or are damaged neither crash nor cost the good ones.
// clang-format off
#include <windows.h>
#include <wincrypt.h>
// clang-format on

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "state/service_vault.h"

using orvanta::TokenVault;
using orvanta::Unlock;

namespace {

std::unique_ptr<TokenVault> vault() {
    return orvanta::make_service_vault("C:\\ProgramData\\Orvanta\\service");
}

std::string bytes_of_hex(const std::string& hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return bytes;
}

// DPAPI itself, without the vault: the blob must be one it reads back.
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

}  // namespace

TEST(MachineVault, NamesItsForm) {
    EXPECT_EQ(vault()->kind(), "dpapi-machine");
    EXPECT_EQ(vault()->handle_key(), "blob");
}

TEST(MachineVault, RoundTripsTokens) {
    const std::vector<std::string> tokens = {"t0k3n-casa", "", "con espacios y ñ",
                                             std::string(4096, 'x')};
    std::vector<std::string> handles;
    for (const std::string& token : tokens) handles.push_back(vault()->seal(token, "casa"));
    const auto back = vault()->unseal(handles, Unlock::never);
    ASSERT_EQ(back.size(), tokens.size());
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        ASSERT_TRUE(back[i].has_value()) << i;
        EXPECT_EQ(*back[i], tokens[i]);
    }
}

TEST(MachineVault, HandleIsHexOfABlobWithoutTheToken) {
    const std::string token = "secreto-de-casa";
    const std::string handle = vault()->seal(token, "casa");
    ASSERT_FALSE(handle.empty());
    EXPECT_EQ(handle.size() % 2, 0u);
    EXPECT_EQ(handle.find_first_not_of("0123456789abcdef"), std::string::npos);
    const std::string blob = bytes_of_hex(handle);
    EXPECT_EQ(blob.find(token), std::string::npos);
    EXPECT_EQ(handle.find(token), std::string::npos);
    EXPECT_EQ(system_unprotect(blob).value_or("?"), token);
}

TEST(MachineVault, ForeignAndDamagedHandlesGiveNothing) {
    const std::string good = vault()->seal("bueno", "casa");
    // Wine's DPAPI does not notice every change to a blob (a byte changed in its middle came back
    // as some text); a changed last byte, in its signature, it does.
    std::string flipped = good;
    flipped.back() = flipped.back() == '0' ? '1' : '0';
    const std::vector<std::string> handles = {
        "", "0", "zz", "ABCD", good.substr(0, good.size() - 2), flipped, "00112233", good,
        // the desktop's handle form: base64, not hexadecimal
        "AQAAANCMnd8BFdERjHoAwE/Cl+s="};
    const auto back = vault()->unseal(handles, Unlock::ask);
    ASSERT_EQ(back.size(), handles.size());
    for (std::size_t i = 0; i < handles.size(); ++i) {
        if (handles[i] == good) {
            EXPECT_EQ(back[i].value_or("?"), "bueno");
        } else {
            EXPECT_FALSE(back[i].has_value()) << "handle " << i;
        }
    }
}
