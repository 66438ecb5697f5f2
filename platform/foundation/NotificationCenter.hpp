// Notifications: named events posted by one object and delivered to the
// observers registered for that name and sender.
//
// Delivery is synchronous, on the posting thread, in the order the observers
// were added; no lock is held while an observer runs, so it may post, add and
// remove observers. An observer removed during a delivery (by itself or by an
// earlier observer) is not called again; removed from another thread, it may
// still hear a delivery already under way. One added during a delivery first
// hears the next post. An observer's exception is
// reported on stderr and the delivery goes on.
//
// Observation lasts as long as its ObserverToken: destroying or resetting the
// token removes it, so an object that keeps its tokens as members cannot be
// called after its destruction. Safe from any thread.

#ifndef ONDREL_PLATFORM_FOUNDATION_NOTIFICATION_CENTER_HPP
#define ONDREL_PLATFORM_FOUNDATION_NOTIFICATION_CENTER_HPP

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace platform {

struct Notification {
    std::string name;
    const void* object = nullptr;  // the sender, compared by identity only
    std::any userInfo;
};

class NotificationCenter;

// Keeps one observer registered; movable, removes it when destroyed or reset.
class ObserverToken
{
public:
    ObserverToken() = default;
    ~ObserverToken() { reset(); }
    ObserverToken(ObserverToken&& other) noexcept;
    ObserverToken& operator=(ObserverToken&& other) noexcept;
    ObserverToken(const ObserverToken&) = delete;
    ObserverToken& operator=(const ObserverToken&) = delete;

    // Removes the observer; harmless when there is none.
    void reset();
    bool active() const;

private:
    friend class NotificationCenter;
    struct Entry;
    ObserverToken(std::weak_ptr<void> center, std::shared_ptr<Entry> entry);

    std::weak_ptr<void> center;
    std::shared_ptr<Entry> entry;
};

class NotificationCenter
{
public:
    using Observer = std::function<void(const Notification& notification)>;

    // The process's centre.
    static NotificationCenter& defaultCenter();

    NotificationCenter();
    ~NotificationCenter();
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    // Observes posts named `name` (empty: every name) by `object` (null: any
    // sender).
    [[nodiscard]] ObserverToken addObserver(std::string name, const void* object, Observer observer);

    void post(const Notification& notification);
    void post(std::string name, const void* object = nullptr, std::any userInfo = {});

private:
    friend class ObserverToken;
    struct State;
    static void remove(const std::shared_ptr<void>& state, const ObserverToken::Entry* entry);

    std::shared_ptr<State> state;
};

}  // namespace platform

#endif
