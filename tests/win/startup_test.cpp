// The Run value under Wine: what the check reads, what turning on and off writes, a missing Run
// key, and the exact command written by a copy installed under a path with spaces.
#include "state/startup.h"

// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "win_test_support.h"

using orvanta::PlatformStartupRegistration;
using orvanta::StartupError;
using namespace wintest;

namespace {

constexpr const wchar_t* CHILD_FLAG = L"--turn-on-startup";

std::wstring expected_command() {
    return L"\"" + own_executable_path() + L"\"";
}

// REG_SZ data: the text and exactly one terminating NUL, nothing after it.
std::wstring with_nul(const std::wstring& text) {
    return text + L'\0';
}

// Every test starts and ends without the value, whatever an interrupted earlier run left.
class StartupRegistrationTest : public ::testing::Test {
  protected:
    void SetUp() override { delete_run_value(); }
    void TearDown() override { delete_run_value(); }
};

TEST_F(StartupRegistrationTest, MissingValueReadsOffAndTurningOffSucceeds) {
    ASSERT_TRUE(run_key_exists());
    EXPECT_FALSE(PlatformStartupRegistration().is_startup_enabled());
    EXPECT_NO_THROW(PlatformStartupRegistration().set_startup_enabled(false));
    EXPECT_FALSE(PlatformStartupRegistration().is_startup_enabled());
    EXPECT_FALSE(read_run_value().has_value());
}

TEST_F(StartupRegistrationTest, TurningOnWritesTheQuotedExecutablePathAndOffDeletesIt) {
    PlatformStartupRegistration().set_startup_enabled(true);
    EXPECT_TRUE(PlatformStartupRegistration().is_startup_enabled());
    const auto written = read_run_value();
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(written->type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(data_as_text(written->data), with_nul(expected_command()));
    EXPECT_EQ(PlatformStartupRegistration::_exe_command(), narrow(expected_command()));

    PlatformStartupRegistration().set_startup_enabled(false);
    EXPECT_FALSE(PlatformStartupRegistration().is_startup_enabled());
    EXPECT_FALSE(read_run_value().has_value());
}

struct ForeignValue {
    const char* label;
    DWORD type;
    std::vector<BYTE> data;
};

std::vector<BYTE> dword_bytes(DWORD number) {
    const BYTE* begin = reinterpret_cast<const BYTE*>(&number);
    return std::vector<BYTE>(begin, begin + sizeof(number));
}

void PrintTo(const ForeignValue& value, std::ostream* out) {
    *out << value.label;
}

// A value left by something else, or by a copy of the program at another location.
class ForeignRunValueTest : public StartupRegistrationTest,
                            public ::testing::WithParamInterface<ForeignValue> {};

TEST_P(ForeignRunValueTest, ReadsOnAndIsReplacedOrDeleted) {
    const ForeignValue& foreign = GetParam();
    ASSERT_TRUE(write_run_value(foreign.type, foreign.data));
    EXPECT_TRUE(PlatformStartupRegistration().is_startup_enabled());

    PlatformStartupRegistration().set_startup_enabled(true);
    const auto rewritten = read_run_value();
    ASSERT_TRUE(rewritten.has_value());
    EXPECT_EQ(rewritten->type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(data_as_text(rewritten->data), with_nul(expected_command()));

    ASSERT_TRUE(write_run_value(foreign.type, foreign.data));
    PlatformStartupRegistration().set_startup_enabled(false);
    EXPECT_FALSE(read_run_value().has_value());
    EXPECT_FALSE(PlatformStartupRegistration().is_startup_enabled());
}

INSTANTIATE_TEST_SUITE_P(
    Values, ForeignRunValueTest,
    ::testing::Values(ForeignValue{"Dword", REG_DWORD, dword_bytes(1)},
                      ForeignValue{
                          "OtherPath", REG_SZ,
                          reg_sz_bytes(L"\"C:\\Program Files\\Otra copia\\orvanta-sync.exe\"")},
                      ForeignValue{"ExpandableString", REG_EXPAND_SZ,
                                   reg_sz_bytes(L"%LOCALAPPDATA%\\orvanta\\orvanta-sync.exe")},
                      ForeignValue{"EmptyString", REG_SZ, reg_sz_bytes(L"")},
                      ForeignValue{"NoData", REG_BINARY, {}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(StartupRegistrationTest, MissingRunKeyReadsOffFailsToSetAndIsNotCreated) {
    {
        RunKeyRemoved run_key;
        ASSERT_TRUE(run_key.removed());
        ASSERT_FALSE(run_key_exists());

        EXPECT_FALSE(PlatformStartupRegistration().is_startup_enabled());
        EXPECT_THROW(PlatformStartupRegistration().set_startup_enabled(true), StartupError);
        EXPECT_FALSE(run_key_exists());
        EXPECT_THROW(PlatformStartupRegistration().set_startup_enabled(false), StartupError);
        EXPECT_FALSE(run_key_exists());
    }
    EXPECT_TRUE(run_key_exists());
}

struct InstallPlace {
    const char* label;
    std::vector<std::wstring> folders;
};

void PrintTo(const InstallPlace& place, std::ostream* out) {
    *out << place.label;
}

// A copy of this test program, installed elsewhere, turns the registration on itself.
class InstalledCopyTest : public StartupRegistrationTest,
                          public ::testing::WithParamInterface<InstallPlace> {};

TEST_P(InstalledCopyTest, WritesExactlyItsOwnPathQuoted) {
    const TempDir dir(L"Orvanta prueba ñ");
    std::filesystem::path install = dir.path();
    for (const std::wstring& folder : GetParam().folders) install /= folder;
    std::filesystem::create_directories(install);
    const std::filesystem::path copy = install / L"orvanta sync.exe";
    ASSERT_TRUE(CopyFileW(own_executable_path().c_str(), copy.c_str(), TRUE));
    const std::filesystem::path report = dir.path() / L"command.txt";

    const auto exit_code = run_program(copy, {CHILD_FLAG, report.wstring()});
    ASSERT_TRUE(exit_code.has_value());
    ASSERT_EQ(*exit_code, 0u);

    const std::wstring command = L"\"" + copy.wstring() + L"\"";
    const auto written = read_run_value();
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(written->type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(data_as_text(written->data), with_nul(command));
    EXPECT_EQ(read_file_bytes(report), narrow(command));
}

INSTANTIATE_TEST_SUITE_P(
    Places, InstalledCopyTest,
    ::testing::Values(InstallPlace{"PathWithSpaces", {L"Archivos de programa", L"Orvanta Sync"}},
                      // Wine cannot start a program beyond MAX_PATH; this one is close to it.
                      InstallPlace{"DeepFolders",
                                   std::vector<std::wstring>(4, std::wstring(30, L'd'))}),
    [](const auto& info) { return std::string(info.param.label); });

// The child side of the test above: turns the registration on from the installed copy and
// writes the command it computed, as UTF-8, to the file named on its command line.
int turn_on_and_report(const std::wstring& report_path) {
    try {
        PlatformStartupRegistration().set_startup_enabled(true);
        std::ofstream report(std::filesystem::path(report_path), std::ios::binary);
        report << PlatformStartupRegistration::_exe_command();
        return report.good() ? 0 : 3;
    } catch (const StartupError&) {
        return 2;
    }
}

std::vector<std::wstring> wide_arguments() {
    int count = 0;
    LPWSTR* list = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::wstring> arguments(list, list + count);
    LocalFree(list);
    return arguments;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::wstring> arguments = wide_arguments();
    if (arguments.size() == 3 && arguments[1] == CHILD_FLAG)
        return turn_on_and_report(arguments[2]);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
