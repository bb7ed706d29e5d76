#pragma once
// Storage clients: objects that work on a settings tree (the property saver
// is one) and may ask to be told of changes to it.

#include "platform/core/EnumSet.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class TrsStorage;

enum TrsClientNotification {
    scnNone,
    scnClear,
    scnLoad,
    scnSectionAdd,
    scnSectionDelete,
    scnSectionModify,
    scnSectionClear,
    scnRootSectionChanged,
    scnKeyAdd,
    scnKeyDelete,
    scnKeyModify,
    scnKeyValueModify,
};
inline constexpr int kClientNotificationCount = 12;
using TrsClientNotifications = sd::EnumSet<TrsClientNotification>;

// Base of storage clients. Setting Storage registers the client in that
// storage's client list (and unregisters it from the previous one); the
// client and the storage unlink each other when either is destroyed.
class TrsStorageClient {
public:
    TrsStorageClient() = default;
    virtual ~TrsStorageClient();
    TrsStorageClient(const TrsStorageClient&) = delete;
    TrsStorageClient& operator=(const TrsStorageClient&) = delete;

    bool Enabled() const { return enabled_; }
    virtual void SetEnabled(bool value) { enabled_ = value; }

    // The notifications wanted; fill before the client is attached.
    TrsClientNotifications Notifications() const { return notifications_; }
    void SetNotifications(TrsClientNotifications value) { notifications_ = value; }

    TrsStorage* Storage() const { return storage_; }
    virtual void SetStorage(TrsStorage* storage);

    // Called for each wanted notification while Enabled. data is the path or
    // key name that goes with it (empty for none); extra is 0.
    virtual void Notify(
        TrsClientNotification notification, std::string_view data, std::int32_t extra);

private:
    friend class TrsStorage;
    bool enabled_ = true;
    TrsClientNotifications notifications_;
    TrsStorage* storage_ = nullptr;
};

// The clients of one storage, with a list per notification. While switched
// off (Enabled false) nothing is delivered, and nothing is replayed later.
class TrsClientList {
public:
    // Index in the list of all clients; a client already there keeps its index.
    std::int32_t AddClient(TrsStorageClient* client);
    void RemoveClient(TrsStorageClient* client);
    // Calls every registered, enabled client that wants notification, in the
    // order they were added.
    void Notify(
        TrsClientNotification notification, std::string_view data = {}, std::int32_t extra = 0);

    std::int32_t IndexOf(const TrsStorageClient* client) const;
    TrsStorageClient* Client(std::int32_t index) const;
    std::int32_t Count() const { return static_cast<std::int32_t>(all_.size()); }
    bool HasClients(TrsClientNotification notification) const;

    bool Enabled() const { return enabled_; }
    void SetEnabled(bool value) { enabled_ = value; }

private:
    std::vector<TrsStorageClient*> all_;
    std::array<std::vector<TrsStorageClient*>, kClientNotificationCount> lists_;
    bool enabled_ = true;
};
