// Process activities: what the application holds while work must go on in the
// background, such as the scanner monitor's timer ("monitor scanner") or the
// search for a missing scanner ("search scanner").
//
// Linux does not throttle background applications, so a token holds nothing
// but its reason. It keeps the platform's pairing for callers: begin when the
// work starts, end (or drop the token) when it stops.

#ifndef ONDREL_PLATFORM_FOUNDATION_ACTIVITY_HPP
#define ONDREL_PLATFORM_FOUNDATION_ACTIVITY_HPP

#include <string>
#include <utility>

namespace platform {

class ActivityToken
{
public:
    // No activity.
    ActivityToken() = default;

    // Begins a background activity for `reason`. Never fails on Linux.
    static ActivityToken begin(std::string reason) { return ActivityToken(std::move(reason)); }

    ActivityToken(ActivityToken&& other) noexcept
        : why(std::exchange(other.why, {})), held(std::exchange(other.held, false))
    {
    }
    ActivityToken& operator=(ActivityToken&& other) noexcept
    {
        why = std::exchange(other.why, {});
        held = std::exchange(other.held, false);
        return *this;
    }
    ActivityToken(const ActivityToken&) = delete;
    ActivityToken& operator=(const ActivityToken&) = delete;

    // Ends the activity; harmless when none is held.
    void end() { held = false; }

    bool active() const { return held; }
    const std::string& reason() const { return why; }

private:
    explicit ActivityToken(std::string reason) : why(std::move(reason)), held(true) {}

    std::string why;
    bool held = false;
};

}  // namespace platform

#endif
