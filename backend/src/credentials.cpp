#include "credentials.hpp"

#include <libsecret/secret.h>

#include <utility>

namespace sondrel {

namespace {

// One item per server: `service` finds it, `account` says whose password it is. Lookups match the
// service alone, so an item stays found when the server's user or host changes.
const SecretSchema* password_schema() {
    static const SecretSchema schema = {"de.kestrin.sondrel.Password",
                                        SECRET_SCHEMA_NONE,
                                        {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                        0,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr};
    return &schema;
}

using Attributes = std::unique_ptr<GHashTable, decltype(&g_hash_table_unref)>;

/// The attribute table libsecret reads; the strings stay owned by the caller.
Attributes attributes(const std::string& service, const std::string* account = nullptr) {
    Attributes table(g_hash_table_new(g_str_hash, g_str_equal), &g_hash_table_unref);
    g_hash_table_insert(table.get(), const_cast<char*>("service"), const_cast<char*>(service.c_str()));
    if (account)
        g_hash_table_insert(table.get(), const_cast<char*>("account"), const_cast<char*>(account->c_str()));
    return table;
}

/// Takes the error a libsecret call set and turns it into the unavailable text.
Err keyring_error(GError* error) {
    std::string reason = error && error->message ? error->message : "unknown failure";
    if (error) g_error_free(error);
    return Err{keyring_unavailable(reason)};
}

/// A cancellable shared by the calling thread (which may give up) and the thread that runs the call.
std::shared_ptr<GCancellable> new_cancellable() {
    return {g_cancellable_new(), [](GCancellable* c) { g_object_unref(c); }};
}

std::string bound_text() {
    return keyring_unavailable("no answer within " + std::to_string(kKeyringBound.count()) + " s");
}

// Not a coroutine itself: g++ 12 mishandles a lambda that captures a coroutine's parameter by move.
template <class T, class Call>
asio::awaitable<Result<T>> bounded(Call call) {
    auto cancellable = new_cancellable();
    return run_bounded<T>([cancellable, call = std::move(call)] { return call(cancellable.get()); },
                          [cancellable] { g_cancellable_cancel(cancellable.get()); }, kKeyringBound,
                          bound_text());
}

}  // namespace

std::string credential_label(std::string_view account) {
    return "Sondrel database password for " + std::string(account);
}

std::string keyring_unavailable(std::string_view reason) {
    return "Password store unavailable: " + std::string(reason);
}

Err credential_not_found(std::string_view service_key) {
    return Err{"No password stored for " + std::string(service_key), std::string(kNotFoundCode)};
}

asio::awaitable<Result<StoreCredentialResponse>> store_credential(std::string service_key,
                                                                  std::string account, std::string secret) {
    auto call = [service = std::move(service_key), account = std::move(account),
                 secret = std::move(secret)](GCancellable* cancellable) -> Result<StoreCredentialResponse> {
        GError* error = nullptr;
        // The key's earlier item goes first, whatever its account: one item per key, also when the
        // server's user or host changed. (A search for the others would leave libsecret's item
        // proxies behind.)
        auto key_only = attributes(service);
        secret_password_clearv_sync(password_schema(), key_only.get(), cancellable, &error);
        if (error) return keyring_error(error);
        auto attrs = attributes(service, &account);
        const std::string label = credential_label(account);
        if (!secret_password_storev_sync(password_schema(), attrs.get(), SECRET_COLLECTION_DEFAULT,
                                         label.c_str(), secret.c_str(), cancellable, &error)) {
            return keyring_error(error);
        }
        return StoreCredentialResponse{};
    };
    return bounded<StoreCredentialResponse>(std::move(call));
}

asio::awaitable<Result<GetCredentialResponse>> get_credential(std::string service_key) {
    auto call = [service =
                     std::move(service_key)](GCancellable* cancellable) -> Result<GetCredentialResponse> {
        GError* error = nullptr;
        auto attrs = attributes(service);
        gchar* secret = secret_password_lookupv_sync(password_schema(), attrs.get(), cancellable, &error);
        if (error) return keyring_error(error);
        if (!secret) return credential_not_found(service);
        GetCredentialResponse answer{secret};
        secret_password_free(secret);  // wipes the keyring's copy
        return answer;
    };
    return bounded<GetCredentialResponse>(std::move(call));
}

asio::awaitable<Result<DeleteCredentialResponse>> delete_credential(std::string service_key) {
    auto call = [service =
                     std::move(service_key)](GCancellable* cancellable) -> Result<DeleteCredentialResponse> {
        GError* error = nullptr;
        auto attrs = attributes(service);
        const gboolean deleted =
            secret_password_clearv_sync(password_schema(), attrs.get(), cancellable, &error);
        if (error) return keyring_error(error);
        return DeleteCredentialResponse{deleted != FALSE};
    };
    return bounded<DeleteCredentialResponse>(std::move(call));
}

}  // namespace sondrel
