// The store with the Secret Service vault when no Secret Service can be reached: nothing is
// written in plain text, nothing saved is lost, and loading and clearing still work.
#include <QtTest>
#include <filesystem>
#include <string>

#include "state/state_files.h"
#include "state/subdomain_store.h"
#include "state/token_vault.h"

using namespace orvanta;
namespace fs = std::filesystem;

namespace {

const QByteArray SEALED_AND_PLAIN =
    R"({"subdomains":[{"fqdn":"a.x","token":{"vault":"secret-service","id":"abc"}},)"
    R"({"fqdn":"b.x","token":"tok-plain"}]})";

const QByteArray SEALED_ONLY =
    R"({"subdomains":[{"fqdn":"a.x","token":{"vault":"secret-service","id":"abc"}}]})";

}  // namespace

class TestSecretServiceUnavailable : public QObject {
    Q_OBJECT

    QTemporaryDir _home;
    ConfigLocation _where;
    std::unique_ptr<TokenVault> _vault;

  private slots:
    void initTestCase() {
        QVERIFY(_home.isValid());
        // A session bus address that leads nowhere: the vault cannot reach any Secret Service,
        // and nothing is started on its behalf.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + _home.filePath("no-bus").toUtf8());
        _where = testing::location_below(_home.path());
        _vault = make_platform_vault(_where.path.string());
    }

    void init() {
        std::error_code ignored;
        fs::remove_all(_where.dir, ignored);
    }

    void save_with_a_token_to_protect_fails() {
        testing::write_bytes(_where.path, SEALED_AND_PLAIN);
        SubdomainList list = load_config(_where, *_vault);
        list.push_back(SubdomainEntry::create("c", "c.x", "tok-new"));
        QVERIFY_THROWS_EXCEPTION(SaveError, save_config(list, _where, *_vault));
        QCOMPARE(testing::read_bytes(_where.path), SEALED_AND_PLAIN);
        QVERIFY(!fs::exists(fs::path(_where.path).concat(".tmp")));
    }

    void first_save_fails_without_writing() {
        try {
            save_config({SubdomainEntry::create("c", "c.x", "tok-new")}, _where, *_vault);
            QFAIL("the save did not fail");
        } catch (const SaveError& error) {
            // Names what to start, in the user's language, not libsecret's D-Bus error.
            QVERIFY2(QString::fromUtf8(error.what())
                         .startsWith(QStringLiteral("no hay ningún llavero en esta sesión. Instala "
                                                    "o inicia uno que ofrezca el Secret Service")),
                     error.what());
        }
        QVERIFY(!fs::exists(_where.path));
    }

    void load_gives_plain_tokens_and_keeps_sealed_ones() {
        testing::write_bytes(_where.path, SEALED_AND_PLAIN);
        const SubdomainList list = load_config(_where, *_vault);
        QCOMPARE(list.size(), std::size_t{2});
        QVERIFY(!list[0].token_recovered());
        QCOMPARE(list[0].fqdn(), std::string("a.x"));
        QCOMPARE(list[1].token(), std::string("tok-plain"));
    }

    // Pausing an entry needs no keyring: the sealed token is written back as it was.
    void save_without_a_token_to_protect_succeeds() {
        testing::write_bytes(_where.path, SEALED_ONLY);
        SubdomainList list = load_config(_where, *_vault);
        list.at(0).set_enabled(false);
        save_config(list, _where, *_vault);
        const auto written = nlohmann::ordered_json::parse(testing::read_bytes(_where.path));
        QCOMPARE(written.dump(),
                 std::string(R"({"subdomains":[{"fqdn":"a.x","token":{"vault":"secret-service",)"
                             R"("id":"abc"},"enabled":false}]})"));
    }

    void clear_still_deletes_the_file() {
        testing::write_bytes(_where.path, SEALED_ONLY);
        clear_config(_where, *_vault);
        QVERIFY(!fs::exists(_where.path));
    }
};

QTEST_GUILESS_MAIN(TestSecretServiceUnavailable)
#include "test_secret_service_unavailable.moc"
