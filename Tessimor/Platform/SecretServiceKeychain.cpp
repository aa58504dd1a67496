/*
 * Keychain operations run on libsecret's synchronous password calls, with every item found by one
 * schema and its two attributes, service and account. `copy` looks an item up and turns a failure
 * into a Keychain status through `CallError`. `update` and `add` each call `copy` first and reach
 * `store` only when the lookup allows it, because storing by itself replaces or creates without
 * telling which. Each call makes its own `CallError`, so a GError is freed before that call
 * returns.
 */
#include "Platform/SecretServiceKeychain.h"

#include <libsecret/secret.h>

#include <memory>

namespace tessimor {
namespace {

// Built once, on the first call, and the same pointer is returned after that. Items are matched by
// this name and these attributes, so changing either hides items stored earlier. The unused
// attribute slots stay zeroed, which ends the list.
const SecretSchema* itemSchema()
{
    static const SecretSchema schema = [] {
        SecretSchema described{};
        described.name = "ai.tessimor.mac-bridge";
        described.flags = SECRET_SCHEMA_NONE;
        described.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        described.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return described;
    }();
    return &schema;
}

// The GError out-parameter of one libsecret call, freed with it.
class CallError {
public:
    CallError() = default;
    CallError(const CallError&) = delete;
    CallError& operator=(const CallError&) = delete;
    // g_clear_error frees the error and nulls the pointer, and does nothing when no error was set.
    ~CallError() { g_clear_error(&error_); }

    GError** out() { return &error_; }
    explicit operator bool() const { return error_ != nullptr; }

    // Reads `error_->domain`, so call this only after the object tested true.
    Keychain::Status status() const
    {
        // g_error_matches takes the locked case first: a locked collection needs the user, not a
        // retry.
        if (g_error_matches(error_, SECRET_ERROR, SECRET_ERROR_IS_LOCKED))
            return Keychain::interactionNotAllowed;
        // No session bus, no Secret Service on it, or a service that stopped answering.
        if (error_->domain == G_DBUS_ERROR || error_->domain == G_IO_ERROR)
            return Keychain::notAvailable;
        // Every other domain, including the other Secret Service errors.
        return Keychain::internalFailure;
    }

private:
    GError* error_ = nullptr;
};

struct SecretValueRelease {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using SecretValuePointer = std::unique_ptr<SecretValue, SecretValueRelease>;

} // namespace

Keychain::CopyAnswer SecretServiceKeychain::copy(const std::string& service, const std::string& account)
{
    CallError error;
    // The lookup returns null with no error when no item matches. The smart pointer unrefs the
    // value on every return path.
    const SecretValuePointer value(secret_password_lookup_binary_sync(
        itemSchema(), nullptr, error.out(), "service", service.c_str(), "account", account.c_str(), nullptr));
    // The error is tested first because a failed lookup also returns null.
    if (error)
        return {error.status(), {}};
    if (!value)
        return {itemNotFound, {}};
    gsize length = 0;
    // The length is taken explicitly, so binary data with zero bytes comes back whole.
    const gchar* bytes = secret_value_get(value.get(), &length);
    return {success, std::string(bytes, length)};
}

// The Secret Service has no "update only": storing replaces an item with the
// same attributes or creates one. Looking the item up first keeps an update
// from creating and an add from replacing.
Keychain::Status SecretServiceKeychain::update(
    const std::string& service, const std::string& account, std::string_view data)
{
    const auto existing = copy(service, account);
    // Any status but success, itemNotFound and notAvailable included, is returned as is, and
    // nothing is stored.
    if (existing.status != success)
        return existing.status;
    return store(service, account, data);
}

Keychain::Status SecretServiceKeychain::add(
    const std::string& service, const std::string& account, std::string_view data)
{
    const auto existing = copy(service, account);
    if (existing.status == success)
        return duplicateItem;
    // A failed lookup stops the add, so an unreachable service is never written blindly.
    if (existing.status != itemNotFound)
        return existing.status;
    return store(service, account, data);
}

Keychain::Status SecretServiceKeychain::remove(const std::string& service, const std::string& account)
{
    CallError error;
    // Returns FALSE without an error when no item matched, which becomes itemNotFound.
    const gboolean removed = secret_password_clear_sync(
        itemSchema(), nullptr, error.out(), "service", service.c_str(), "account", account.c_str(), nullptr);
    if (error)
        return error.status();
    return removed ? success : itemNotFound;
}

Keychain::Status SecretServiceKeychain::store(
    const std::string& service, const std::string& account, std::string_view data)
{
    const auto length = static_cast<gssize>(data.size());
    // The content type only labels the stored value; `copy` returns the bytes either way.
    const char* contentType
        = g_utf8_validate_len(data.data(), data.size(), nullptr) ? "text/plain" : "application/octet-stream";
    const SecretValuePointer value(secret_value_new(data.data(), length, contentType));
    CallError error;
    // Default collection, with the service name as the label. An item with the same attributes is
    // replaced.
    secret_password_store_binary_sync(itemSchema(), SECRET_COLLECTION_DEFAULT, service.c_str(), value.get(), nullptr,
        error.out(), "service", service.c_str(), "account", account.c_str(), nullptr);
    return error ? error.status() : success;
}

} // namespace tessimor
