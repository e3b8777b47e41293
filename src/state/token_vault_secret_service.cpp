// The Secret Service vault: every token is an item of the user's default keyring, found by the
// attributes "scope" (the configuration file it belongs to) and "id" (the handle written in the
// file, a random UUID). libsecret's synchronous calls are used: they run their own private main
// context, so they do not disturb the event loop of the thread that calls them.
//
// Each vault opens a service connection of its own instead of libsecret's shared one: the shared
// one keeps the session of the first Secret Service it met, and a keyring that started after the
// program (or was restarted) would never be reached through it.
#include <libsecret/secret.h>

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "state/token_vault.h"

namespace orvanta {

namespace {

constexpr const char* KIND = "secret-service";
constexpr const char* HANDLE_KEY = "id";

const SecretSchema* token_schema() {
    static const SecretSchema schema = [] {
        SecretSchema made{};
        made.name = "org.orvanta.Sync.Token";
        made.flags = SECRET_SCHEMA_NONE;
        made.attributes[0] = {"scope", SECRET_SCHEMA_ATTRIBUTE_STRING};
        made.attributes[1] = {"id", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return made;
    }();
    return &schema;
}

struct HashTableUnref {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using Attributes = std::unique_ptr<GHashTable, HashTableUnref>;

struct ItemListFree {
    void operator()(GList* items) const { g_list_free_full(items, g_object_unref); }
};
using ItemList = std::unique_ptr<GList, ItemListFree>;

struct SecretValueUnref {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using Secret = std::unique_ptr<SecretValue, SecretValueUnref>;

// A Spanish text for a failure to store a token, saying what the user can do about it.
std::string store_failure_text(const GError* error) {
    const bool no_service =
        error != nullptr &&
        (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_FILE_NOT_FOUND) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_SERVER) ||
         g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NOT_FOUND));
    if (no_service) {
        return "no hay ningún llavero en esta sesión. Instala o inicia uno que ofrezca el "
               "Secret Service (gnome-keyring, KWallet, o KeePassXC con su integración de "
               "Secret Service activada) y vuelve a intentarlo";
    }
    if (error != nullptr && (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED) ||
                             g_error_matches(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED))) {
        return "el llavero del sistema sigue bloqueado. Desbloquéalo y vuelve a intentarlo";
    }
    if (error != nullptr && g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY)) {
        return "el llavero del sistema no respondió a tiempo. Desbloquéalo y vuelve a intentarlo";
    }
    return std::string("el llavero del sistema no aceptó el token (") +
           (error != nullptr && error->message != nullptr ? error->message : "error desconocido") +
           ")";
}

// Takes ownership of a GError and gives its message.
std::string take_message(GError* error) {
    if (error == nullptr) {
        return "unknown error";
    }
    std::string message = error->message != nullptr ? error->message : "unknown error";
    g_error_free(error);
    return message;
}

// The table only borrows the strings: they must outlive it.
Attributes attributes(std::initializer_list<std::pair<const char*, const std::string*>> pairs) {
    Attributes table(g_hash_table_new(g_str_hash, g_str_equal));
    for (const auto& [key, value] : pairs) {
        g_hash_table_insert(table.get(), const_cast<char*>(key), const_cast<char*>(value->c_str()));
    }
    return table;
}

std::string new_id() {
    gchar* uuid = g_uuid_string_random();
    std::string id(uuid);
    g_free(uuid);
    return id;
}

struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
using Service = std::unique_ptr<SecretService, ObjectUnref>;

std::string id_of(SecretItem* item) {
    Attributes item_attributes(secret_item_get_attributes(item));
    if (!item_attributes) {
        return {};
    }
    const auto* id = static_cast<const char*>(g_hash_table_lookup(item_attributes.get(), "id"));
    return id != nullptr ? std::string(id) : std::string();
}

class SecretServiceVault final : public TokenVault {
  public:
    explicit SecretServiceVault(std::string scope) : _scope(std::move(scope)) {}

    std::string kind() const override { return KIND; }
    std::string handle_key() const override { return HANDLE_KEY; }

    std::string seal(const std::string& token, const std::string& label) override {
        SecretService* service = _service();
        if (service == nullptr) {
            throw VaultError(store_failure_text(_open_error.get()));
        }
        std::string id = new_id();
        const Attributes item_attributes = attributes({{"scope", &_scope}, {"id", &id}});
        // Stored as bytes with their length, so that any token text comes back exactly.
        Secret value(
            secret_value_new(token.data(), static_cast<gssize>(token.size()), "text/plain"));
        GError* error = nullptr;
        const gboolean stored = secret_service_store_sync(
            service, token_schema(), item_attributes.get(), SECRET_COLLECTION_DEFAULT,
            label.c_str(), value.get(), nullptr, &error);
        if (!stored) {
            const std::string text = store_failure_text(error);
            take_message(error);
            throw VaultError(text);
        }
        return id;
    }

    std::vector<std::optional<std::string>> unseal(const std::vector<std::string>& handles,
                                                   Unlock unlock) override {
        std::vector<std::optional<std::string>> tokens(handles.size());
        if (handles.empty()) {
            return tokens;
        }
        // A locked keyring is offered to the user for unlocking, as any other program would,
        // unless this is a retry in the background.
        auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS);
        if (unlock == Unlock::ask) {
            flags = static_cast<SecretSearchFlags>(flags | SECRET_SEARCH_UNLOCK);
        }
        // One search brings every item of this scope together with its secret.
        if (_take_secrets(_search(_scope_query(), flags), handles, tokens)) {
            // The user has answered the keyring's prompt once: unlocked, or dismissed it.
            flags = static_cast<SecretSearchFlags>(flags & ~SECRET_SEARCH_UNLOCK);
        }
        // The same file reached through another spelling of its path (a moved home, a link)
        // had another scope: an id is random and names its item alone.
        for (std::size_t i = 0; i < handles.size(); ++i) {
            if (tokens[i] || handles[i].empty()) {
                continue;
            }
            const Attributes by_id = attributes({{"id", &handles[i]}});
            if (_take_secrets(_search(by_id, flags), handles, tokens)) {
                flags = static_cast<SecretSearchFlags>(flags & ~SECRET_SEARCH_UNLOCK);
            }
        }
        return tokens;
    }

    void forget_all_except(const std::vector<std::string>& keep) override {
        _delete_if(_search(_scope_query(), SECRET_SEARCH_ALL), [&](const std::string& id) {
            return std::find(keep.begin(), keep.end(), id) == keep.end();
        });
    }

    void forget(const std::vector<std::string>& handles) override {
        for (const std::string& handle : handles) {
            if (handle.empty()) {
                continue;
            }
            const Attributes by_id = attributes({{"id", &handle}});
            _delete_if(_search(by_id, SECRET_SEARCH_ALL),
                       [&](const std::string& id) { return id == handle; });
        }
    }

  private:
    // The connection of this vault, opened at its first use; null when no Secret Service can be
    // reached, and then _open_error says why.
    SecretService* _service() {
        if (!_opened) {
            _opened = true;
            GError* error = nullptr;
            _connection.reset(secret_service_open_sync(
                SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, nullptr, &error));
            if (error != nullptr) {
                _connection.reset();
                _open_error.reset(error);
            }
        }
        return _connection.get();
    }

    Attributes _scope_query() const { return attributes({{"scope", &_scope}}); }

    // The items that match `query`; none when the Secret Service cannot be reached.
    ItemList _search(const Attributes& query, SecretSearchFlags flags) {
        SecretService* service = _service();
        if (service == nullptr) {
            return ItemList(nullptr);
        }
        GError* error = nullptr;
        GList* found = secret_service_search_sync(service, token_schema(), query.get(), flags,
                                                  nullptr, &error);
        if (error != nullptr) {
            take_message(error);
            g_list_free_full(found, g_object_unref);
            return ItemList(nullptr);
        }
        return ItemList(found);
    }

    // Fills the tokens still missing whose handle is the id of an item with a loaded secret.
    // True when the search found any item, with or without its secret.
    static bool _take_secrets(const ItemList& items, const std::vector<std::string>& handles,
                              std::vector<std::optional<std::string>>& tokens) {
        for (GList* node = items.get(); node != nullptr; node = node->next) {
            auto* item = static_cast<SecretItem*>(node->data);
            const std::string id = id_of(item);
            if (id.empty()) {
                continue;
            }
            Secret value(secret_item_get_secret(item));
            if (!value) {
                continue;
            }
            gsize length = 0;
            const gchar* bytes = secret_value_get(value.get(), &length);
            for (std::size_t i = 0; i < handles.size(); ++i) {
                if (!tokens[i] && handles[i] == id) {
                    tokens[i].emplace(bytes, length);
                }
            }
        }
        return items != nullptr;
    }

    template <typename Doomed>
    static void _delete_if(const ItemList& items, Doomed doomed) {
        for (GList* node = items.get(); node != nullptr; node = node->next) {
            auto* item = static_cast<SecretItem*>(node->data);
            const std::string id = id_of(item);
            if (id.empty() || !doomed(id)) {
                continue;
            }
            GError* error = nullptr;
            if (!secret_item_delete_sync(item, nullptr, &error)) {
                take_message(error);  // a locked or vanished item stays; nothing to report
            }
        }
    }

    struct ErrorFree {
        void operator()(GError* error) const { g_error_free(error); }
    };

    std::string _scope;
    bool _opened = false;
    Service _connection;
    std::unique_ptr<GError, ErrorFree> _open_error;
};

}  // namespace

std::unique_ptr<TokenVault> make_platform_vault(const std::string& scope) {
    return std::make_unique<SecretServiceVault>(scope);
}

bool platform_vault_may_wait() {
    return true;
}

const char* token_unreadable_text() {
    return "No se pudo leer el token guardado en el llavero del sistema.";
}

}  // namespace orvanta
