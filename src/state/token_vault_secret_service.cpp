// The Secret Service vault: every token is an item of the user's default keyring, found by the
// attributes "scope" (the configuration file it belongs to) and "id" (the handle written in the
// file). libsecret's synchronous calls are used: they run their own private main context, so they
// do not disturb the event loop of the thread that calls them.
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
        const std::string id = new_id();
        const Attributes item_attributes = attributes({{"scope", &_scope}, {"id", &id}});
        // Stored as bytes with their length, so that any token text comes back exactly.
        Secret value(
            secret_value_new(token.data(), static_cast<gssize>(token.size()), "text/plain"));
        GError* error = nullptr;
        const gboolean stored = secret_password_storev_binary_sync(
            token_schema(), item_attributes.get(), SECRET_COLLECTION_DEFAULT, label.c_str(),
            value.get(), nullptr, &error);
        if (!stored) {
            throw VaultError("cannot store the token in the Secret Service: " +
                             take_message(error));
        }
        return id;
    }

    std::vector<std::optional<std::string>> unseal(
        const std::vector<std::string>& handles) override {
        std::vector<std::optional<std::string>> tokens(handles.size());
        if (handles.empty()) {
            return tokens;
        }
        // One search brings every item of this scope together with its secret; a locked keyring
        // is offered to the user for unlocking, as any other program would.
        const ItemList items = _search(static_cast<SecretSearchFlags>(
            SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS));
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
        return tokens;
    }

    void forget_all_except(const std::vector<std::string>& keep) override {
        const ItemList items = _search(SECRET_SEARCH_ALL);
        for (GList* node = items.get(); node != nullptr; node = node->next) {
            auto* item = static_cast<SecretItem*>(node->data);
            const std::string id = id_of(item);
            if (std::find(keep.begin(), keep.end(), id) != keep.end()) {
                continue;
            }
            GError* error = nullptr;
            if (!secret_item_delete_sync(item, nullptr, &error)) {
                take_message(error);  // a locked or vanished item stays; nothing to report
            }
        }
    }

  private:
    // Every item of this scope; none when the Secret Service cannot be reached.
    ItemList _search(SecretSearchFlags flags) const {
        const Attributes query = attributes({{"scope", &_scope}});
        GError* error = nullptr;
        GList* found = secret_service_search_sync(nullptr, token_schema(), query.get(), flags,
                                                  nullptr, &error);
        if (error != nullptr) {
            take_message(error);
            g_list_free_full(found, g_object_unref);
            return ItemList(nullptr);
        }
        return ItemList(found);
    }

    std::string _scope;
};

}  // namespace

std::unique_ptr<TokenVault> make_platform_vault(const std::string& scope) {
    return std::make_unique<SecretServiceVault>(scope);
}

}  // namespace orvanta
