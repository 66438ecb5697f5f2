// The notification centre: a list of observers copied for each delivery.

#include "platform/foundation/NotificationCenter.hpp"

#include "platform/foundation/Thread.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

namespace platform {

// Registers observers and runs those that match a post. An entry is shared by the centre's list,
// the observer's token and any delivery under way, so its callable lives until the last of them
// lets go. Posting copies the matching entries under the lock and calls them after releasing it;
// the active flag then stops an entry that was removed after the copy was taken. A token holds the
// centre's state weakly, so it may outlive the centre.
struct ObserverToken::Entry {
    Entry(std::string name, const void* object, NotificationCenter::Observer observer)
        : name(std::move(name)), object(object), observer(std::move(observer))
    {
    }

    const std::string name;
    const void* const object;
    const NotificationCenter::Observer observer;
    // Atomic because reset() clears it without taking the lock while post() may be reading it on
    // another thread; the other fields never change after construction.
    std::atomic<bool> active{true};
};

struct NotificationCenter::State {
    std::mutex lock;
    std::vector<std::shared_ptr<ObserverToken::Entry>> entries;
};

ObserverToken::ObserverToken(std::weak_ptr<void> center, std::shared_ptr<Entry> entry)
    : center(std::move(center)), entry(std::move(entry))
{
}

ObserverToken::ObserverToken(ObserverToken&& other) noexcept
    : center(std::move(other.center)), entry(std::move(other.entry))
{
}

ObserverToken& ObserverToken::operator=(ObserverToken&& other) noexcept
{
    if (this != &other) {
        // Unregisters the entry held so far. Overwriting the pointer alone would leave that entry
        // in the centre's list, still called and with no token left to remove it.
        reset();
        center = std::move(other.center);
        entry = std::move(other.entry);
    }
    return *this;
}

void ObserverToken::reset()
{
    if (!entry)
        return;
    // Cleared before the removal, so a delivery that has already copied this entry skips it if its
    // turn has not come.
    entry->active = false;
    // Locking fails once the centre is gone; its list went with it, so nothing is left to remove.
    if (const auto state = center.lock())
        NotificationCenter::remove(state, entry.get());
    entry.reset();
    center.reset();
}

bool ObserverToken::active() const
{
    return entry && entry->active;
}

NotificationCenter& NotificationCenter::defaultCenter()
{
    // Never destroyed: observers on other threads may outlive static destruction.
    static NotificationCenter* const center = new NotificationCenter;
    return *center;
}

NotificationCenter::NotificationCenter() : state(std::make_shared<State>()) {}

NotificationCenter::~NotificationCenter() = default;

ObserverToken NotificationCenter::addObserver(std::string name, const void* object, Observer observer)
{
    auto entry = std::make_shared<ObserverToken::Entry>(std::move(name), object, std::move(observer));
    {
        std::lock_guard guard(state->lock);
        state->entries.push_back(entry);
    }
    return ObserverToken(state, std::move(entry));
}

void NotificationCenter::remove(const std::shared_ptr<void>& erased, const ObserverToken::Entry* entry)
{
    auto* state = static_cast<State*>(erased.get());
    std::lock_guard guard(state->lock);
    // The token keeps its own reference until this returns, so the erase never runs an observer's
    // destructor while the lock is held.
    std::erase_if(state->entries, [&](const auto& e) { return e.get() == entry; });
}

void NotificationCenter::post(const Notification& notification)
{
    std::vector<std::shared_ptr<ObserverToken::Entry>> listeners;
    {
        std::lock_guard guard(state->lock);
        for (const auto& e : state->entries) {
            if ((e->name.empty() || e->name == notification.name) && (!e->object || e->object == notification.object))
                listeners.push_back(e);
        }
    }
    for (const auto& e : listeners) {
        if (e->active)
            callReporting([&] { e->observer(notification); }, "notification \"" + notification.name + "\"");
    }
}

void NotificationCenter::post(std::string name, const void* object, std::any userInfo)
{
    post(Notification{std::move(name), object, std::move(userInfo)});
}

}  // namespace platform
