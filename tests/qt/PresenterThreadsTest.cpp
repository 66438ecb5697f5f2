// Values that worker threads change reach the widgets through the
// presenter's change notices.

#include "MainLoop.hpp"
#include "OnScreen.hpp"

#include "platform/foundation/RunLoop.hpp"
#include "platform/ui/TextField.hpp"
#include "platform/ui/ValueControls.hpp"

#include <QLabel>
#include <QProgressBar>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>


// Two workers write a bar and a label many times while the main loop serves
// Qt's events: the widgets end at the last values, and no change is read
// half-written.
TEST(PresenterThreads, WorkersValuesReachTheWidgets)
{
    screen();
    auto bar = std::make_shared<platform::ProgressIndicator>();
    bar->setIndeterminate(false);
    bar->setFrame({20, 60, 200, 20});
    auto line = std::make_shared<platform::TextField>(std::string());
    line->setEditable(false);
    line->setFrame({20, 20, 280, 20});
    auto window = std::make_shared<platform::Window>(platform::Rect{100, 300, 320, 100}, "Workers");
    window->setContentView(std::make_shared<platform::View>(platform::Rect{0, 0, 320, 100}));
    window->contentView()->addSubview(bar);
    window->contentView()->addSubview(line);
    window->makeKeyAndOrderFront();

    constexpr int kSteps = 200;
    std::vector<std::thread> workers;
    workers.emplace_back([&] {
        for (int i = 1; i <= kSteps; ++i)
            bar->setDoubleValue(100.0 * i / kSteps);
    });
    workers.emplace_back([&] {
        for (int i = 1; i <= kSteps; ++i)
            line->setStringValue("Page " + std::to_string(i));
    });
    const bool seen = testsupport::serveMainUntil(
        [&] {
            auto* shownBar = qobject_cast<QProgressBar*>(screen().widgetFor(*bar));
            auto* shownLine = qobject_cast<QLabel*>(screen().widgetFor(*line));
            return shownBar && shownLine && shownBar->value() == shownBar->maximum()
                   && shownLine->text() == QStringLiteral("Page %1").arg(kSteps);
        },
        platform::kDefaultRunLoopMode);
    for (std::thread& worker : workers)
        worker.join();
    EXPECT_TRUE(seen);
    window->orderOut();
    screen().update();
}
