// What the update call reports about the machine, as built for Windows and run under Wine.
// clang-format off
#include <windows.h>
// clang-format on

#include "sync/client_identity.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cwctype>
#include <string>
#include <vector>

#include "win_test_support.h"

namespace {

std::wstring lower(std::wstring text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](wchar_t c) { return static_cast<wchar_t>(std::towlower(c)); });
    return text;
}

// The names Windows itself gives this machine, in the forms a host name can take.
std::vector<std::wstring> system_names() {
    std::vector<std::wstring> names;
    for (const COMPUTER_NAME_FORMAT format :
         {ComputerNamePhysicalDnsHostname, ComputerNameDnsHostname, ComputerNamePhysicalNetBIOS,
          ComputerNameNetBIOS}) {
        wchar_t buffer[256] = {};
        DWORD size = 256;
        if (GetComputerNameExW(format, buffer, &size)) names.push_back(lower(buffer));
    }
    return names;
}

TEST(WindowsClientIdentityTest, OsIsWindows) {
    EXPECT_EQ(orvanta::client_os(), "Windows");
}

TEST(WindowsClientIdentityTest, HostNameIsOneOfTheMachinesNames) {
    const std::string host = orvanta::client_hostname();
    ASSERT_FALSE(host.empty());
    EXPECT_EQ(host.find('\0'), std::string::npos);
    const std::vector<std::wstring> names = system_names();
    ASSERT_FALSE(names.empty());
    EXPECT_NE(std::find(names.begin(), names.end(), lower(wintest::widen(host))), names.end())
        << host;
}

}  // namespace
