// Windows only: the proxy of the user's Internet settings (ProxyEnable, ProxyServer and the
// bypass list ProxyOverride under HKCU) carries the calls, the way users set it. The
// values are written before anything in the process asks for a proxy, and put back as they were
// at the end: the Wine prefix is the tests' own, and shared by them.
#include <curl/curl.h>
#include <windows.h>

#include <QtTest>
#include <optional>
#include <string>

#include "service/http_client.h"
#include "support/logging_proxy.h"  // before <windows.h>: it brings winsock2.h

using namespace orvanta;
using orvanta::testing::FakeHttpServer;
using orvanta::testing::LoggingProxy;

namespace {

constexpr const wchar_t* INTERNET_SETTINGS =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

// One value of the key as it was before the test, to put back.
struct SavedValue {
    const wchar_t* name;
    DWORD type = 0;
    std::optional<std::wstring> bytes;  // raw data; nothing when the value did not exist
};

SavedValue save(HKEY key, const wchar_t* name) {
    SavedValue saved{name, 0, std::nullopt};
    DWORD size = 0;
    if (RegQueryValueExW(key, name, nullptr, &saved.type, nullptr, &size) != ERROR_SUCCESS) {
        return saved;
    }
    std::wstring data(size / sizeof(wchar_t) + 1, L'\0');
    if (RegQueryValueExW(key, name, nullptr, &saved.type, reinterpret_cast<BYTE*>(data.data()),
                         &size) == ERROR_SUCCESS) {
        data.resize((size + 1) / sizeof(wchar_t));
        saved.bytes = data;
    }
    return saved;
}

void restore(HKEY key, const SavedValue& saved) {
    if (!saved.bytes) {
        RegDeleteValueW(key, saved.name);
        return;
    }
    RegSetValueExW(key, saved.name, 0, saved.type,
                   reinterpret_cast<const BYTE*>(saved.bytes->data()),
                   static_cast<DWORD>(saved.bytes->size() * sizeof(wchar_t)));
}

bool set_text(HKEY key, const wchar_t* name, const std::wstring& text) {
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
}

bool set_number(HKEY key, const wchar_t* name, DWORD number) {
    return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number),
                          sizeof(number)) == ERROR_SUCCESS;
}

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

}  // namespace

class TestHttpProxyRegistry : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase() {
        QCOMPARE(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_OK);
        for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy",
                                 "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
            qunsetenv(name);
        }
        _proxy.emplace();
        QCOMPARE(RegCreateKeyExW(HKEY_CURRENT_USER, INTERNET_SETTINGS, 0, nullptr, 0,
                                 KEY_READ | KEY_WRITE, nullptr, &_key, nullptr),
                 LONG(ERROR_SUCCESS));
        for (const wchar_t* name : {L"ProxyEnable", L"ProxyServer", L"ProxyOverride"}) {
            _saved.push_back(save(_key, name));
        }
        const std::string server = _proxy->address();
        QVERIFY(set_number(_key, L"ProxyEnable", 1));
        QVERIFY(set_text(_key, L"ProxyServer", std::wstring(server.begin(), server.end())));
        QVERIFY(set_text(_key, L"ProxyOverride", L"<local>"));
    }
    void cleanupTestCase() {
        for (const SavedValue& saved : _saved) restore(_key, saved);
        if (_key != nullptr) RegCloseKey(_key);
        _proxy.reset();
        curl_global_cleanup();
    }

    // A name with a dot goes through the proxy, which alone reaches orvanta.test; a name
    // without one is local, which the bypass list sends direct.
    void calls_follow_the_settings_data() {
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("proxied");
        QTest::newRow("a service's name, through the proxy") << "orvanta.test" << true;
        QTest::newRow("a local name, bypassed") << "localhost" << false;
    }
    void calls_follow_the_settings() {
        QFETCH(QString, host);
        QFETCH(bool, proxied);
        FakeHttpServer server;
        server.reply(FakeHttpServer::GET, "/api/update", 200, "good 203.0.113.7");
        const std::size_t before = _proxy->requests().size();
        const std::string url =
            "http://" + host.toStdString() + ":" + std::to_string(server.port()) + "/api/update";
        HttpRequest request = get_request(url, {{"token", "tok"}});
        request.connect_timeout = std::chrono::seconds(5);
        request.idle_timeout = std::chrono::seconds(10);

        const HttpResult result = http_perform(request);

        QVERIFY2(result.completed, result.error.c_str());
        QCOMPARE(q(result.body), QStringLiteral("good 203.0.113.7"));
        const auto through = _proxy->requests();
        QVERIFY2(through.size() - before == (proxied ? 1u : 0u), _proxy->log().c_str());
        if (proxied) QCOMPARE(q(through.back().target), "GET " + q(url));
    }

  private:
    std::optional<LoggingProxy> _proxy;
    HKEY _key = nullptr;
    std::vector<SavedValue> _saved;
};

QTEST_GUILESS_MAIN(TestHttpProxyRegistry)
#include "test_http_proxy_registry.moc"
