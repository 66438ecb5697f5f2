// Notifications: who hears a post, removal inside a delivery, tokens, threads.

#include "platform/foundation/NotificationCenter.hpp"

#include "platform/foundation/Thread.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using platform::Notification;
using platform::NotificationCenter;
using platform::ObserverToken;

// An empty name matches each posted name and a null sender matches each sender; where both are
// given, both have to match. Observers that match are called in the order they were added.
TEST(NotificationCenter, DeliversByNameAndSenderInOrderOfObservation)
{
    NotificationCenter center;
    // Used only for their addresses, which identify the senders.
    int table = 0, window = 0;
    std::vector<std::string> heard;
    const auto record = [&](const char* who) {
        return [&heard, who](const Notification& n) { heard.push_back(std::string(who) + " " + n.name); };
    };
    // The tokens have to be kept, since dropping one ends its observation.
    ObserverToken tokens[] = {
        center.addObserver("selection-changed", &table, record("table watcher")),
        center.addObserver("selection-changed", nullptr, record("any sender")),
        center.addObserver("", &window, record("window watcher")),
        center.addObserver("", nullptr, record("everything")),
    };
    // This post reaches three observers and skips the window watcher. The next reaches three and
    // skips the table watcher, and "will-close" reaches the two that take any name: eight lines in
    // all.
    center.post("selection-changed", &table);
    center.post("selection-changed", &window);
    center.post("will-close", &window, std::string("bye"));
    EXPECT_THAT(heard, testing::ElementsAre("table watcher selection-changed", "any sender selection-changed",
                                            "everything selection-changed", "any sender selection-changed",
                                            "window watcher selection-changed", "everything selection-changed",
                                            "window watcher will-close", "everything will-close"));

    std::string userInfo;
    ObserverToken reader = center.addObserver("will-close", nullptr, [&](const Notification& n) {
        // any_cast needs the exact type that was posted, which is why the posts wrap the text in
        // std::string; a bare literal would be held as a const char* and make this throw.
        userInfo = std::any_cast<std::string>(n.userInfo);
    });
    center.post("will-close", &window, std::string("bye"));
    EXPECT_EQ(userInfo, "bye");
}

TEST(NotificationCenter, AnObserverRemovedDuringADeliveryIsNotCalledAgain)
{
    NotificationCenter center;
    int first = 0, second = 0, selfRemoving = 0, added = 0;
    // Declared ahead of the observers, whose lambdas capture these tokens by reference and reset
    // or fill them during a delivery.
    ObserverToken secondToken, selfToken, addedToken;
    ObserverToken firstToken = center.addObserver("tick", nullptr, [&](const Notification&) {
        ++first;
        secondToken.reset();  // removes the observer after this one
        // Adds the extra observer on the first post only; the second post finds the token active.
        if (!addedToken.active())
            addedToken = center.addObserver("tick", nullptr, [&](const Notification&) { ++added; });
    });
    // Added after the first observer, so it is still waiting for its turn when that one removes
    // it, and it must be skipped in that same delivery.
    secondToken = center.addObserver("tick", nullptr, [&](const Notification&) { ++second; });
    selfToken = center.addObserver("tick", nullptr, [&](const Notification&) {
        ++selfRemoving;
        // Resets the token of the observer that is running at this moment; the delivery has to
        // cope with that and go on.
        selfToken.reset();
    });

    center.post("tick");
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 0);
    EXPECT_EQ(selfRemoving, 1);
    EXPECT_EQ(added, 0);  // added during the delivery: hears the next post

    center.post("tick");
    EXPECT_EQ(first, 2);
    EXPECT_EQ(selfRemoving, 1);
    EXPECT_EQ(added, 1);

    // A token dropped (its owner destroyed) ends the observation.
    {
        // The token dies at the closing brace, so the next post finds no such observer and
        // `second` stays 0.
        ObserverToken scoped = center.addObserver("tick", nullptr, [&](const Notification&) { ++second; });
    }
    center.post("tick");
    EXPECT_EQ(second, 0);
}

TEST(NotificationCenter, DeliversOnThePostingThreadAndSurvivesAFailingObserver)
{
    NotificationCenter& center = NotificationCenter::defaultCenter();
    std::thread::id deliveredOn;
    bool laterObserverRan = false;
    // Added first, so the observer after it can run only if the delivery goes on past the
    // exception.
    ObserverToken failing = center.addObserver("did-wake", nullptr, [](const Notification&) {
        throw std::runtime_error("scanner gone");
    });
    ObserverToken later = center.addObserver("did-wake", nullptr, [&](const Notification&) {
        deliveredOn = std::this_thread::get_id();
        laterObserverRan = true;
    });
    testing::internal::CaptureStderr();
    std::thread poster([&] { center.post("did-wake"); });
    // Has to be read before the join: a joined std::thread no longer has its id.
    const std::thread::id posterId = poster.get_id();
    poster.join();
    EXPECT_THAT(testing::internal::GetCapturedStderr(), testing::HasSubstr("notification \"did-wake\": scanner gone"));
    // Plain variables are enough, as the join above orders the poster's writes before these reads.
    EXPECT_TRUE(laterObserverRan);
    EXPECT_EQ(deliveredOn, posterId);
}

TEST(NotificationCenter, ThreadsObserveAndPostAtOnce)
{
    NotificationCenter center;
    std::atomic<int> heard{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                // Lives for one round, so observers come and go while other threads are
                // delivering.
                ObserverToken token = center.addObserver("page", nullptr, [&](const Notification&) { ++heard; });
                center.post("page");
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    // A lower bound only: an observer may also hear posts from the other seven threads, so the
    // total varies from run to run.
    EXPECT_GE(heard, 8 * 200);  // each post reaches at least its own observer
}
