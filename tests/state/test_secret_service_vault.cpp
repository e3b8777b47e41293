// The Secret Service vault against a real gnome-keyring daemon (see keyring-session). What the
// vault claims to have stored is checked with secret-tool, not with the vault itself.
#include <QtTest>
#include <memory>
#include <optional>
#include <string>

#include "state/secret_tool.h"
#include "state/token_vault.h"

using namespace orvanta;
using orvanta::testing::keyring_field;
using orvanta::testing::keyring_ids;
using orvanta::testing::keyring_secret;

// Lets QVariant carry a std::string, which addColumn and QFETCH need for the token column. It
// stands at global scope because the macro specializes a Qt template.
Q_DECLARE_METATYPE(std::string)

namespace {

using Tokens = std::vector<std::optional<std::string>>;

// Every test function works in a scope of its own, so no test sees another's items.
std::string fresh_scope() {
    // The count goes up with each call and is never reset, so the first scope is
    // /test/scope-1/config.json and the next /test/scope-2/config.json. Nothing is created at
    // these paths here.
    static int count = 0;
    return "/test/scope-" + std::to_string(++count) + "/config.json";
}

}  // namespace

// The test functions share one keyring and there is no cleanup between them, so counts and id
// lists are only meaningful within one scope.
class TestSecretServiceVault : public QObject {
    Q_OBJECT

  private slots:
    void seal_and_unseal_data() {
        QTest::addColumn<std::string>("token");
        QTest::newRow("ascii") << std::string("a1b2c3d4e5");
        QTest::newRow("non-ASCII") << std::string("ñandú-€");
        // An empty token must come back as a present but empty string, not as std::nullopt, which
        // stands for a handle that was not found.
        QTest::newRow("empty") << std::string();
        QTest::newRow("quotes, spaces, line break") << std::string("\"a b\"\n\\c");
        QTest::newRow("long") << std::string(4096, 'x');
    }
    void seal_and_unseal() {
        QFETCH(std::string, token);
        const std::string scope = fresh_scope();
        const auto vault = make_platform_vault(scope);
        // Both strings appear in saved entries, as in {"vault":"secret-service","id":"abc"}, so
        // changing either changes the file format.
        QCOMPARE(vault->kind(), std::string("secret-service"));
        QCOMPARE(vault->handle_key(), std::string("id"));

        const std::string handle = vault->seal(token, "casa.orvanta.example");
        QVERIFY(!handle.empty());
        QCOMPARE(keyring_secret(scope, handle), std::optional<std::string>(token));
        // The second argument of seal becomes the item's label. The one-element list also shows
        // that the seal left a single item in the scope.
        QCOMPARE(keyring_field(scope, "label"), QStringList{"casa.orvanta.example"});
        QCOMPARE(vault->unseal({handle}, Unlock::ask), Tokens{token});
    }

    void handles_are_new_for_every_seal() {
        const std::string scope = fresh_scope();
        const auto vault = make_platform_vault(scope);
        const std::string first = vault->seal("same", "a.x");
        const std::string second = vault->seal("same", "a.x");
        QVERIFY(first != second);
        // Token and label are the same both times, so a seal that replaced a matching item would
        // leave one here, not two.
        QCOMPARE(keyring_ids(scope).size(), 2);
    }

    void unseal_answers_each_handle_in_order() {
        const auto vault = make_platform_vault(fresh_scope());
        const std::string one = vault->seal("token-one", "one.x");
        const std::string two = vault->seal("token-two", "two.x");
        // Answers match the request by position: the unknown id yields std::nullopt instead of
        // being dropped, and the repeated handle is answered twice. The parentheses around the
        // expected value keep its commas from splitting the macro's arguments.
        QCOMPARE(vault->unseal({two, "no-such-id", one, two}, Unlock::ask),
                 (Tokens{"token-two", std::nullopt, "token-one", "token-two"}));
        QCOMPARE(vault->unseal({}, Unlock::ask), Tokens{});
    }

    // A scope bounds what a save or a change of account deletes; a handle named in a file is
    // found by its random id even from another scope (the same file through another path).
    void scopes_bound_forgetting_but_ids_are_found_anywhere() {
        const std::string scope_a = fresh_scope();
        const std::string scope_b = fresh_scope();
        const auto vault_a = make_platform_vault(scope_a);
        const auto vault_b = make_platform_vault(scope_b);
        const std::string handle = vault_a->seal("token-a", "a.x");

        // Scope b holds no items, so an empty keep list has nothing to delete there, and the item
        // in scope a must survive.
        vault_b->forget_all_except({});
        QCOMPARE(keyring_ids(scope_a), QStringList{QString::fromStdString(handle)});
        QCOMPARE(vault_b->unseal({handle, "no-such-id"}, Unlock::never),
                 (Tokens{"token-a", std::nullopt}));
        QCOMPARE(vault_a->unseal({handle}, Unlock::ask), Tokens{"token-a"});
    }

    void forget_deletes_only_the_named_handles_in_any_scope() {
        const auto vault_a = make_platform_vault(fresh_scope());
        const auto vault_b = make_platform_vault(fresh_scope());
        const std::string one = vault_a->seal("1", "one.x");
        const std::string two = vault_a->seal("2", "two.x");
        // The vault of the other scope does the deleting, and the unknown id neither throws nor
        // stops the real one from being removed.
        vault_b->forget({one, "not-an-item"});
        QCOMPARE(vault_a->unseal({one, two}, Unlock::never), (Tokens{std::nullopt, "2"}));
    }

    void forget_keeps_only_the_listed_handles() {
        const std::string scope = fresh_scope();
        const auto vault = make_platform_vault(scope);
        const std::string one = vault->seal("1", "one.x");
        const std::string two = vault->seal("2", "two.x");
        const std::string three = vault->seal("3", "three.x");

        // An unknown id in the keep list is ignored: of three items only the second stays.
        vault->forget_all_except({two, "not-an-item"});
        QCOMPARE(keyring_ids(scope), QStringList{QString::fromStdString(two)});
        QCOMPARE(vault->unseal({one, two, three}, Unlock::ask),
                 (Tokens{std::nullopt, "2", std::nullopt}));

        // An empty keep list means that everything in the scope goes, not that there is nothing to
        // do.
        vault->forget_all_except({});
        QVERIFY(keyring_ids(scope).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestSecretServiceVault)
#include "test_secret_service_vault.moc"
