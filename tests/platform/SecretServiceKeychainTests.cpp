// The real Secret Service. The keyring tests run only inside with-keyring.sh, which
// starts GNOME Keyring in a private D-Bus session, so they never touch the keyring
// of the person running them. The unreachable tests run with no Secret Service on
// the bus, or no bus at all, as their CTest entries arrange.

#include "Bridge/MacBridgeCredential.h"
#include "JsonFields.h"
#include "Platform/SecretServiceKeychain.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

using namespace tessimor;

namespace {

// The service and account pair the credential helpers store under, as the count check in the
// credential test shows.
const std::string service = "ai.tessimor.mac-bridge";
const std::string account = "connection";

// Every field is fixed except the expiry, so two sample grants differ only in expiresAt.
MacBridgeGrant sampleGrant(int64_t expiresAt)
{
    return {"https://app.tessimor.ai", "ts_im_abcdefghijklmnopqrstuvwxyzABCDEFGHIJ0123_-K",
        "0123456789abcdef0123456789abcdef", expiresAt};
}

// How many items of any schema the Secret Service holds for `service` and
// `account`, locked or not, asked of the service itself over D-Bus.
size_t itemCount(const std::string& itemService, const std::string& itemAccount)
{
    GError* error = nullptr;
    // The session bus is asked directly rather than through SecretServiceKeychain, so the count
    // does not rest on the code under test.
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    GVariant* reply = nullptr;
    if (bus) {
        GVariantBuilder attributes;
        g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
        g_variant_builder_add(&attributes, "{ss}", "service", itemService.c_str());
        g_variant_builder_add(&attributes, "{ss}", "account", itemAccount.c_str());
        // SearchItems matches items whose attributes include both pairs and answers two lists of
        // object paths, one for unlocked items and one for locked ones.
        reply = g_dbus_connection_call_sync(bus, "org.freedesktop.secrets", "/org/freedesktop/secrets",
            "org.freedesktop.Secret.Service", "SearchItems", g_variant_new("(a{ss})", &attributes),
            G_VARIANT_TYPE("(aoao)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
        g_object_unref(bus);
    }
    // A missing bus or a failed call records a test failure with the error's message and counts 0.
    if (!reply) {
        ADD_FAILURE() << error->message;
        g_error_free(error);
        return 0;
    }
    size_t count = 0;
    for (gsize list = 0; list < 2; ++list) { // unlocked items, then locked ones
        GVariant* paths = g_variant_get_child_value(reply, list);
        count += g_variant_n_children(paths);
        g_variant_unref(paths);
    }
    g_variant_unref(reply);
    return count;
}

class SecretServiceKeychainWithKeyring : public testing::Test {
protected:
    void SetUp() override
    {
        // Skips unless with-keyring.sh set the variable, then removes both accounts so each test
        // starts with no items. success and itemNotFound are both fine here.
        if (!std::getenv("TESSIMOR_TEST_PRIVATE_KEYRING"))
            GTEST_SKIP() << "runs only in the private keyring of with-keyring.sh";
        for (const auto* itemAccount : {"connection", "other"}) {
            const auto status = keychain.remove(service, itemAccount);
            ASSERT_TRUE(status == Keychain::success || status == Keychain::itemNotFound) << status;
        }
    }

    SecretServiceKeychain keychain;
};

class SecretServiceKeychainUnreachable : public testing::Test {
protected:
    void SetUp() override
    {
        if (!std::getenv("TESSIMOR_TEST_NO_SECRET_SERVICE"))
            GTEST_SKIP() << "runs only where no Secret Service can be reached";
    }

    SecretServiceKeychain keychain;
};

} // namespace

TEST_F(SecretServiceKeychainWithKeyring, AbsentItemIsNotFoundByCopyUpdateAndRemove)
{
    // With no item present, copy, update and remove each answer itemNotFound. The count of 0 shows
    // that update does not create one.
    EXPECT_EQ(keychain.copy(service, account).status, Keychain::itemNotFound);
    EXPECT_EQ(keychain.update(service, account, "data"), Keychain::itemNotFound);
    EXPECT_EQ(keychain.remove(service, account), Keychain::itemNotFound);
    EXPECT_EQ(itemCount(service, account), 0u);
}

TEST_F(SecretServiceKeychainWithKeyring, AddedDataIsCopiedBackByteForByte)
{
    // sizeof includes the literal's closing NUL, hence the minus one. The embedded NUL and the
    // 0xff 0xfe bytes check that data is never cut at a NUL or required to be text.
    constexpr char binary[] = "bytes\0with a NUL \xff\xfe and no UTF-8";
    // A JSON credential, arbitrary bytes and a 5000-byte run, each added, copied back and removed
    // in turn.
    const std::vector<std::string> payloads{
        encodeJson(sampleGrant(1'700'000'060'000)),
        std::string(binary, sizeof binary - 1),
        std::string(5000, 'x'),
    };
    for (const auto& payload : payloads) {
        ASSERT_EQ(keychain.add(service, account, payload), Keychain::success);

        const auto copied = keychain.copy(service, account);
        EXPECT_EQ(copied.status, Keychain::success);
        EXPECT_EQ(copied.data, payload);
        ASSERT_EQ(keychain.remove(service, account), Keychain::success);
    }
}

TEST_F(SecretServiceKeychainWithKeyring, AddingAnExistingItemAnswersDuplicateAndKeepsItsData)
{
    ASSERT_EQ(keychain.add(service, account, "first"), Keychain::success);

    // A second add answers duplicateItem, keeps the first data, and makes no second item.
    EXPECT_EQ(keychain.add(service, account, "second"), Keychain::duplicateItem);
    EXPECT_EQ(keychain.copy(service, account).data, "first");
    EXPECT_EQ(itemCount(service, account), 1u);
}

TEST_F(SecretServiceKeychainWithKeyring, UpdateReplacesTheDataOfTheOneItem)
{
    ASSERT_EQ(keychain.add(service, account, "first"), Keychain::success);

    EXPECT_EQ(keychain.update(service, account, "second"), Keychain::success);
    EXPECT_EQ(keychain.copy(service, account).data, "second");
    EXPECT_EQ(itemCount(service, account), 1u);
}

TEST_F(SecretServiceKeychainWithKeyring, OperationsTouchOnlyTheItemOfTheirServiceAndAccount)
{
    // An item for the other account must stay unseen by copy and must survive the removal of the
    // connection account.
    ASSERT_EQ(keychain.add(service, "other", "other data"), Keychain::success);

    EXPECT_EQ(keychain.copy(service, account).status, Keychain::itemNotFound);
    ASSERT_EQ(keychain.add(service, account, "connection data"), Keychain::success);
    ASSERT_EQ(keychain.remove(service, account), Keychain::success);

    EXPECT_EQ(keychain.copy(service, "other").data, "other data");
}

TEST_F(SecretServiceKeychainWithKeyring, CredentialIsSavedReplacedReadAndDeleted)
{
    const auto first = sampleGrant(1'700'000'060'000);
    // The second save must replace the first: reading gives the later expiry, and only one item
    // exists.
    const auto second = sampleGrant(1'800'000'000'000);

    EXPECT_EQ(readCredential(keychain), std::nullopt);
    saveCredential(keychain, first);
    EXPECT_EQ(readCredential(keychain), first);
    saveCredential(keychain, second);
    EXPECT_EQ(readCredential(keychain), second);
    EXPECT_EQ(itemCount(service, account), 1u);

    EXPECT_TRUE(deleteCredential(keychain));
    EXPECT_EQ(readCredential(keychain), std::nullopt);
    // Deleting a credential that is already gone still answers true.
    EXPECT_TRUE(deleteCredential(keychain));
}

TEST_F(SecretServiceKeychainUnreachable, EveryOperationAnswersAFailureStatus)
{
    // With no Secret Service, every call answers notAvailable rather than itemNotFound, so a
    // missing item and an unreachable store stay distinguishable.
    EXPECT_EQ(keychain.copy(service, account).status, Keychain::notAvailable);
    EXPECT_EQ(keychain.update(service, account, "data"), Keychain::notAvailable);
    EXPECT_EQ(keychain.add(service, account, "data"), Keychain::notAvailable);
    EXPECT_EQ(keychain.remove(service, account), Keychain::notAvailable);
}

TEST_F(SecretServiceKeychainUnreachable, CredentialOperationsFail)
{
    // The credential helpers turn that status into MacBridgeFailure for read and save, while
    // delete only answers false.
    EXPECT_THROW(readCredential(keychain), MacBridgeFailure);
    EXPECT_THROW(saveCredential(keychain, sampleGrant(1'700'000'060'000)), MacBridgeFailure);
    EXPECT_FALSE(deleteCredential(keychain));
}
