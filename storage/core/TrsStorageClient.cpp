/*
 * Keeps each storage's client list in step with the client's Storage setting: SetStorage
 * unregisters the client from the old storage's list and registers it in the new one, and the
 * destructor unregisters it. TrsClientList holds each client once in all_ and again in one list
 * per wanted notification. Those per-notification lists are filled only in AddClient, so changing
 * Notifications after attaching has no effect until the client is attached again. Notify walks a
 * copy of one list in the order clients were added.
 */
#include "TrsStorageClient.h"

#include "rsStorage.h"

#include <algorithm>

TrsStorageClient::~TrsStorageClient()
{
    if (storage_)
        storage_->Clients().RemoveClient(this);
}

void TrsStorageClient::SetStorage(TrsStorage* storage)
{
    // Returning early keeps the client from being removed and added again, which would move it to
    // the end of the notification order.
    if (storage == storage_)
        return;
    if (storage_)
        storage_->Clients().RemoveClient(this);
    storage_ = storage;
    if (storage_)
        storage_->Clients().AddClient(this);
}

void TrsStorageClient::Notify(TrsClientNotification, std::string_view, std::int32_t)
{
}

std::int32_t TrsClientList::AddClient(TrsStorageClient* client)
{
    const std::int32_t existing = IndexOf(client);
    // A null client returns -1, and a client already listed returns its index without being added
    // a second time to any list.
    if (existing >= 0 || !client)
        return existing;
    all_.push_back(client);
    for (int n = 0; n < kClientNotificationCount; ++n)
        if (client->Notifications().Contains(static_cast<TrsClientNotification>(n)))
            lists_[static_cast<size_t>(n)].push_back(client);
    return Count() - 1;
}

void TrsClientList::RemoveClient(TrsStorageClient* client)
{
    auto it = std::find(all_.begin(), all_.end(), client);
    if (it == all_.end())
        return;
    all_.erase(it);
    for (auto& list : lists_)
        list.erase(std::remove(list.begin(), list.end(), client), list.end());
}

void TrsClientList::Notify(
    TrsClientNotification notification, std::string_view data, std::int32_t extra)
{
    const auto n = static_cast<size_t>(notification);
    if (!enabled_ || n >= lists_.size() || lists_[n].empty())
        return;
    // A client may detach itself (or another) while being told.
    const std::vector<TrsStorageClient*> targets = lists_[n];
    for (TrsStorageClient* client : targets) {
        // The IndexOf check skips a client that an earlier client's Notify removed during this
        // same pass.
        if (IndexOf(client) >= 0 && client->Enabled())
            client->Notify(notification, data, extra);
    }
}

std::int32_t TrsClientList::IndexOf(const TrsStorageClient* client) const
{
    auto it = std::find(all_.begin(), all_.end(), client);
    return it == all_.end() ? -1 : static_cast<std::int32_t>(it - all_.begin());
}

TrsStorageClient* TrsClientList::Client(std::int32_t index) const
{
    return index >= 0 && index < Count() ? all_[static_cast<size_t>(index)] : nullptr;
}

bool TrsClientList::HasClients(TrsClientNotification notification) const
{
    const auto n = static_cast<size_t>(notification);
    return n < lists_.size() && !lists_[n].empty();
}
