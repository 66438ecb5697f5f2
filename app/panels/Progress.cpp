// The status panel: built in code, shown floating or as an application-modal
// sheet, with an operation timer that follows it into the modal session.

#include "app/panels/Progress.hpp"

#include "app/panels/Label.hpp"
#include "platform/foundation/RunLoop.hpp"
#include "platform/foundation/Strings.hpp"
#include "platform/foundation/Thread.hpp"
#include "platform/ui/Application.hpp"

#include <cmath>
#include <cstdint>

namespace {

using platform::Rect;

// The layout in the panel's content area, in points.
constexpr Rect kContentFrame{0, 0, 448, 150};
constexpr Rect kIconFrame{20, 66, 64, 64};
constexpr Rect kHeadlineFrame{92, 113, 339, 17};
constexpr Rect kInfoFrame{92, 46, 339, 59};
constexpr Rect kInfo2Frame{92, 69, 339, 14};  // inside the first line's frame
constexpr Rect kBarFrame{92, 18, 244, 20};
constexpr Rect kCancelFrame{338, 11, 96, 32};

}  // namespace

Progress::Progress(platform::UserDefaults& defaults)
    : defaults(defaults),
      window(std::make_shared<platform::Panel>(kContentFrame)),
      icon(std::make_shared<platform::ImageView>(kIconFrame)),
      headline(makeLabel(kHeadlineFrame, platform::FontSpec::boldSystem(13))),
      info(makeLabel(kInfoFrame, platform::FontSpec::system(11))),
      info2(makeLabel(kInfo2Frame, platform::FontSpec::system(11))),
      bar(std::make_shared<platform::ProgressIndicator>()),
      cancelPush(std::make_shared<platform::Button>(platform::ButtonType::Push, platform::localizedString("Cancel"))),
      redraw(std::make_shared<RedrawRequest>())
{
    auto content = std::make_shared<platform::View>(kContentFrame);
    window->setContentView(content);
    icon->setImageNamed(platform::kImageNameApplicationIcon);
    bar->setFrame(kBarFrame);
    cancelPush->setFrame(kCancelFrame);
    // The button goes through cancel(), which looks up the action at the click, so the target can
    // be set or replaced after construction.
    cancelPush->setAction([this](platform::Control&) { cancel(); });
    // The list's type is spelled out because the items are pointers to different classes and a
    // bare braced list could not deduce a common one.
    for (const std::shared_ptr<platform::View>& item :
         std::initializer_list<std::shared_ptr<platform::View>>{icon, headline, info, info2, bar, cancelPush})
        content->addSubview(item);
    placeAtStoredOrigin();
}

Progress::~Progress()
{
    stopTimer();
    // A panel destroyed while modal would leave the application in its sheet session; hide() ends
    // it.
    if (modal)
        hide();
}

void Progress::placeAtStoredOrigin()
{
    // Centring comes first, as every early exit below relies on it for the position.
    window->center();
    const auto origin = defaults.arrayForKey(kProgressWindowKey);
    // A stored value of any other form (not two numbers) leaves the panel centred.
    if (!origin || origin->size() < 2)
        return;
    const auto x = (*origin)[0].doubleValue();
    const auto y = (*origin)[1].doubleValue();
    if (x && y)
        window->setFrameOrigin({*x, *y});
}

void Progress::setTitle(const std::string& title)
{
    window->setTitle(title);
}

void Progress::setHeadline(const std::string& text)
{
    setText(*headline, text);
}

void Progress::setInfo(const std::string& text)
{
    setText(*info, text);
}

void Progress::setInfo2(const std::string& text)
{
    setText(*info2, text);
}

void Progress::setText(platform::TextField& field, const std::string& text)
{
    field.setStringValue(text);
    if (platform::isMainThread()) {
        field.display();
        return;
    }
    // A worker's burst of texts queues one redraw: exchange answers true while one is pending, and
    // that one will draw the newest values.
    if (redraw->queued.exchange(true))
        return;
    // The redraw can run after the panel is gone, so it holds the fields weakly and shares the
    // request flag. It draws all three, as the calls it stands for may have changed any of them.
    std::weak_ptr<platform::TextField> fields[] = {headline, info, info2};
    platform::performOnMainThread(
        [request = redraw, fields] {
            // The flag is cleared before drawing: a text set meanwhile then queues another redraw.
            // Cleared afterwards, that text could stay undrawn.
            request->queued = false;
            for (const auto& weak : fields) {
                if (const auto f = weak.lock())
                    f->display();
            }
        },
        false);
}

void Progress::setTimerTarget(std::function<void()> action, platform::Clock::duration period)
{
    // The panel has one operation timer, so a new target replaces the old. Set it before
    // frontAndShowModal(true), which adds the timer to the modal-panel mode.
    stopTimer();
    operationTimer = platform::Timer::schedule(period, true, [action = std::move(action)](platform::Timer&) { action(); });
}

void Progress::stopTimer()
{
    if (operationTimer)
        operationTimer->invalidate();
    operationTimer.reset();
}

void Progress::setCancelTarget(std::function<void()> action)
{
    cancelAction = std::move(action);
}

void Progress::cancel()
{
    if (cancelAction)
        cancelAction();
}

void Progress::frontAndShowModal(bool wantModal)
{
    if (!platform::isMainThread()) {
        platform::performOnMainThread([this, wantModal] { frontAndShowModal(wantModal); }, true);
        return;
    }
    info2->setStringValue("");
    window->setShouldClose([this](platform::Window&) { return windowShouldClose(); });
    // Whether Cancel shows is decided here, so the cancel target has to be set before this call.
    cancelPush->setHidden(!cancelAction);

    if (!wantModal) {
        if (modal) {
            // The same operation goes on in a floating panel: its Cancel stays.
            auto action = std::move(cancelAction);
            // hide() clears the cancel action, which is why it is held aside across the call.
            hide();
            cancelAction = std::move(action);
        }
        window->makeKeyAndOrderFront();
        return;
    }
    // The sheet is already up; a second beginSheet would not be matched by the single endSheet in
    // hide().
    if (modal)
        return;
    modal = true;
    // The sheet makes the application serve the modal-panel mode; the
    // operation's timer must keep firing there.
    if (operationTimer)
        platform::RunLoop::current().addTimer(operationTimer, platform::kModalPanelRunLoopMode);
    window->makeKeyAndOrderFront();
    platform::Application::shared().beginSheet(window, nullptr, {});
}

bool Progress::hide()
{
    if (!platform::isMainThread()) {
        platform::performOnMainThread([this] { hide(); }, true);
        return true;
    }
    const platform::Point origin = window->frame().origin();
    // Stored as x then y, the order placeAtStoredOrigin reads. Fractions are cut towards zero:
    // 100.7 becomes 100 and -3.5 becomes -3.
    defaults.setObject(kProgressWindowKey,
                       platform::PlistArray{platform::PlistValue::integer(std::int64_t(std::trunc(origin.x))),
                                            platform::PlistValue::integer(std::int64_t(std::trunc(origin.y)))});
    if (modal) {
        platform::Application::shared().endSheet(*window, 0);
        window->orderOut();
        modal = false;
    }
    bar->stopAnimation();
    window->orderOut();
    // A cancel action serves one showing: the next operation sets its own or gets no Cancel
    // button. The operation timer is left running; stopTimer ends it.
    cancelAction = nullptr;
    return true;
}
