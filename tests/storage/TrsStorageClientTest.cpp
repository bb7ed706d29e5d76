/*
 * Tests how clients subscribe to a storage's notifications. A RecordingClient logs each call it
 * receives as a string, and each test drives a TrsStorage and compares that log with the expected
 * one. The tests cover registration and enabling, the data that tree operations send, and that
 * moving a section sends nothing. They also cover teardown in either order and a client that
 * detaches during its own notification.
 */
#include "storage/core/TrsStorageClient.h"
#include "storage/core/rsStorage.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

class RecordingClient : public TrsStorageClient {
public:
    explicit RecordingClient(TrsClientNotifications wanted) { SetNotifications(wanted); }
    std::vector<std::string> heard;
    void Notify(TrsClientNotification n, std::string_view data, std::int32_t extra) override
    {
        // Logs each call as the notification number, a colon and the data, plus "!" when extra is
        // nonzero, so "8:a" is one call with data "a" and no extra.
        heard.push_back(std::to_string(n) + ":" + std::string(data) + (extra ? "!" : ""));
    }
};

const TrsClientNotifications kAll { scnClear, scnLoad, scnSectionAdd, scnSectionDelete,
    scnSectionClear, scnRootSectionChanged, scnKeyAdd, scnKeyDelete };

} // namespace

TEST(TrsStorageClient, RegistrationRules)
{
    TrsStorage s;
    // A client with an empty set still counts as registered, as the count of 2 shows, but it is
    // never called.
    RecordingClient silent({});
    RecordingClient keys({ scnKeyAdd });
    silent.SetStorage(&s);
    keys.SetStorage(&s);
    EXPECT_EQ(s.Clients().Count(), 2);
    EXPECT_FALSE(s.Clients().HasClients(scnKeyDelete));
    s.WriteInteger("a", 1);
    EXPECT_TRUE(silent.heard.empty()) << "an empty set is registered but never called";
    EXPECT_EQ(keys.heard, (std::vector<std::string> { "8:a" }));

    // A second AddClient of the same client returns 1 and leaves the count at 2.
    EXPECT_EQ(s.Clients().AddClient(&keys), 1) << "adding twice keeps one entry";
    EXPECT_EQ(s.Clients().Count(), 2);
    s.Clients().RemoveClient(&keys);
    EXPECT_FALSE(s.Clients().HasClients(scnKeyAdd));
    s.WriteInteger("b", 1);
    EXPECT_EQ(keys.heard.size(), 1u);
    s.Clients().AddClient(&keys);
    s.WriteInteger("c", 1);
    EXPECT_EQ(keys.heard.back(), "8:c");

    // Disabling the client, and then the whole list, drops the writes of "d" and "e". After
    // re-enabling, only "f" is heard.
    keys.SetEnabled(false);
    s.WriteInteger("d", 1);
    keys.SetEnabled(true);
    s.Clients().SetEnabled(false);
    s.WriteInteger("e", 1);
    s.Clients().SetEnabled(true);
    s.WriteInteger("f", 1);
    EXPECT_EQ(keys.heard, (std::vector<std::string> { "8:a", "8:c", "8:f" }))
        << "nothing is replayed";
}

TEST(TrsStorageClient, TreeOperationsSendTheirData)
{
    TrsStorage s;
    RecordingClient c(kAll);
    c.SetStorage(&s);
    s.CreateSection("A\\B");
    s.CreateSection("A\\B"); // also when it exists
    s.SetRootSection("A");
    s.WriteInteger("k", 1);
    s.DeleteKey("k");
    s.ClearSection();
    // With "A" as the root section, deleting "\\A" first announces the root reset to empty and
    // then the delete, as "7:" before "4:A" shows.
    s.DeleteSection("\\A");
    s.Clear();
    EXPECT_EQ(c.heard,
        (std::vector<std::string> {
            "3:A\\B", "3:A\\B", "7:A", "8:k", "9:k", "6:A", "7:", "4:A", "1:" }));
}

TEST(TrsStorageClient, MoveSectionSendsNothing)
{
    TrsStorage s;
    s.WriteInteger("\\A\\k", 1);
    RecordingClient c(kAll);
    c.SetStorage(&s);
    s.MoveSection("\\A", "\\B");
    EXPECT_TRUE(c.heard.empty());
    EXPECT_TRUE(s.Clients().Enabled());
}

TEST(TrsStorageClient, EitherSideMayGoFirst)
{
    auto storage = std::make_unique<TrsStorage>();
    RecordingClient c({ scnKeyAdd });
    c.SetStorage(storage.get());
    // Destroying the storage first leaves the client with a null storage.
    storage.reset();
    EXPECT_EQ(c.Storage(), nullptr);

    TrsStorage s;
    {
        RecordingClient gone({ scnKeyAdd });
        gone.SetStorage(&s);
    }
    EXPECT_EQ(s.Clients().Count(), 0);
    s.WriteInteger("a", 1);

    TrsStorage other;
    c.SetStorage(&s);
    // Pointing the client at another storage removes it from the first one.
    c.SetStorage(&other);
    EXPECT_EQ(s.Clients().Count(), 0);
    EXPECT_EQ(other.Clients().Count(), 1);
}

TEST(TrsStorageClient, AClientMayDetachWhileBeingTold)
{
    TrsStorage s;
    RecordingClient first({ scnKeyAdd });
    struct Leaver : RecordingClient {
        using RecordingClient::RecordingClient;
        void Notify(TrsClientNotification n, std::string_view d, std::int32_t e) override
        {
            RecordingClient::Notify(n, d, e);
            SetStorage(nullptr);
        }
    } leaver({ scnKeyAdd });
    // The leaver is registered before first and detaches inside its own call, yet first still
    // hears both writes. Delivery therefore goes on past a client that removes itself.
    leaver.SetStorage(&s);
    first.SetStorage(&s);
    s.WriteInteger("a", 1);
    s.WriteInteger("b", 1);
    EXPECT_EQ(leaver.heard.size(), 1u);
    EXPECT_EQ(first.heard.size(), 2u);
}
