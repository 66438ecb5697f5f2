// The application's one status panel: icon, bold headline, two lines of
// information, a progress bar and an optional Cancel button.
//
// Callers choose every text, the bar's mode and value, and the timer that
// drives their operation; the panel knows nothing of scanning. It stands as
// a floating window or runs as a sheet modal to the whole application, and a
// timer it owns keeps firing in that modal session when it was set before the
// panel went modal (one set while modal fires in the default mode only, so it
// waits until the panel is hidden).
//
// Threads: the texts and the bar are thread-safe control values, so worker
// threads report each page's step through setInfo2 while others do the same;
// a writer never tears another's text, and the redraw it asks for goes to the
// main thread. Showing, hiding, the timer and Cancel belong to the main
// thread; hide() and frontAndShowModal() called elsewhere run there while
// the caller waits.
//
// The panel's position is kept across launches in the user default
// "VHProgressWindow" (frame origin x and y).

#ifndef ONDREL_APP_PANELS_PROGRESS_HPP
#define ONDREL_APP_PANELS_PROGRESS_HPP

#include "platform/foundation/Clock.hpp"
#include "platform/foundation/Timer.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "platform/ui/Button.hpp"
#include "platform/ui/ImageView.hpp"
#include "platform/ui/TextField.hpp"
#include "platform/ui/ValueControls.hpp"
#include "platform/ui/Window.hpp"

#include <atomic>
#include <functional>
#include <memory>
#include <string>

// The user default holding the panel's origin.
inline constexpr const char* kProgressWindowKey = "VHProgressWindow";

class Progress
{
public:
    // Builds the panel, centred on the screen or at the stored origin.
    // `defaults` must outlive the panel. Main thread.
    explicit Progress(platform::UserDefaults& defaults = platform::UserDefaults::standard());
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    void setTitle(const std::string& title);
    // The headline and the two information lines; any thread.
    void setHeadline(const std::string& text);
    void setInfo(const std::string& text);
    void setInfo2(const std::string& text);

    // The bar; callers set its value, maximum, mode and animation themselves.
    platform::ProgressIndicator& indicator() { return *bar; }

    // Replaces any timer by a repeating one of `period` that calls `action`,
    // scheduled in the current run loop's default mode.
    void setTimerTarget(std::function<void()> action, platform::Clock::duration period);
    // Ends the timer; harmless when there is none.
    void stopTimer();

    // What Cancel does while the panel shows for the operation that sets
    // it; hide() forgets it, so the next operation shows no Cancel unless it
    // sets its own. An empty action hides the button at the next show.
    void setCancelTarget(std::function<void()> action);
    // The Cancel button's action: the cancel target's action, when one is set.
    void cancel();

    // Shows the panel: as a sheet modal to the application with `modal`,
    // else as an ordinary floating window (ending a modal session first).
    // Clears the second information line.
    void frontAndShowModal(bool modal);
    // Stores the position, ends a modal session, forgets the cancel target
    // and takes the panel off the screen; the timer keeps running. Answers
    // true.
    bool hide();
    // The close box: refused while modal.
    bool windowShouldClose() const { return !modal; }

    bool isModal() const { return modal; }
    const std::shared_ptr<platform::Panel>& panel() const { return window; }
    const std::shared_ptr<platform::ImageView>& appIcon() const { return icon; }
    const std::shared_ptr<platform::TextField>& headlineTextField() const { return headline; }
    const std::shared_ptr<platform::TextField>& infoTextField() const { return info; }
    const std::shared_ptr<platform::TextField>& infoTextField2() const { return info2; }
    const std::shared_ptr<platform::ProgressIndicator>& progressBar() const { return bar; }
    const std::shared_ptr<platform::Button>& cancelButton() const { return cancelPush; }
    // The timer; null when none.
    const std::shared_ptr<platform::Timer>& timer() const { return operationTimer; }

private:
    // Whether a redraw of the texts waits on the main thread, so that a burst
    // of writes from workers queues one redraw, not one per write.
    struct RedrawRequest {
        std::atomic<bool> queued{false};
    };

    void setText(platform::TextField& field, const std::string& text);
    void placeAtStoredOrigin();

    platform::UserDefaults& defaults;
    const std::shared_ptr<platform::Panel> window;
    const std::shared_ptr<platform::ImageView> icon;
    const std::shared_ptr<platform::TextField> headline;
    const std::shared_ptr<platform::TextField> info;
    const std::shared_ptr<platform::TextField> info2;
    const std::shared_ptr<platform::ProgressIndicator> bar;
    const std::shared_ptr<platform::Button> cancelPush;

    const std::shared_ptr<RedrawRequest> redraw;

    std::shared_ptr<platform::Timer> operationTimer;
    std::function<void()> cancelAction;
    bool modal = false;
};

#endif
