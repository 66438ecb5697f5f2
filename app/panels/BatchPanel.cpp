// Drawing the batch's lines on the progress panel.

#include "app/panels/BatchPanel.hpp"

#include "app/panels/Progress.hpp"
#include "platform/foundation/Paths.hpp"
#include "platform/foundation/RunLoop.hpp"
#include "platform/foundation/StringFormat.hpp"
#include "platform/foundation/Strings.hpp"

#include <chrono>

using platform::localizedString;
using platform::stringWithFormat;

namespace {

constexpr std::chrono::milliseconds kRedrawPeriod{100};

}  // namespace

BatchPanel::BatchPanel(const BatchMeter& meter, Progress& progress, PageText pageText)
    : meter(meter), progress(progress), pageText(std::move(pageText))
{
}

BatchPanel::~BatchPanel()
{
    // The timer's callback holds a bare pointer to this object, so the timer must be invalidated
    // before the object goes; releasing the shared pointer would not stop a timer the run loop
    // still holds.
    if (timer)
        timer->invalidate();
}

void BatchPanel::start()
{
    // A timer still running from the batch before serves the new one. The batch must have begun in
    // the meter first: with the old batch's finished counts, the first draw would stop the timer
    // at once.
    if (timer)
        return;
    timer = platform::Timer::create(kRedrawPeriod, true, [this](platform::Timer&) { draw(); });
    platform::RunLoop::main().addTimer(timer, platform::kCommonRunLoopModes);
}

void BatchPanel::draw()
{
    const BatchMeter::Snapshot shot = meter.snapshot();
    const std::string info = infoFor(shot), info2 = info2For(shot, pageText);
    // Compared with what the panel shows, not with what was drawn last:
    // others write its lines too (the import clears them as it starts).
    if (!info.empty() && info != progress.infoTextField()->stringValue())
        progress.setInfo(info);
    if (!info2.empty() && info2 != progress.infoTextField2()->stringValue())
        progress.setInfo2(info2);
    // The batch is over: nothing more to draw until the next one.
    if (shot.totalKnown && shot.done >= shot.expected && timer) {
        // A batch that delivered no page ends here too: 0 done of 0 expected passes the test once
        // the total is known.
        timer->invalidate();
        timer.reset();
    }
}

std::string BatchPanel::infoFor(const BatchMeter::Snapshot& shot)
{
    // The snapshot leaves the page at 0 while nothing is expected yet.
    if (shot.page == 0 || shot.file.empty())
        return {};
    return stringWithFormat(localizedString("Processing file %@, image %d/%d"),
                            {platform::lastPathComponent(shot.file), std::int64_t(shot.image),
                             std::int64_t(shot.images)});
}

std::string BatchPanel::info2For(const BatchMeter::Snapshot& shot, const PageText& pageText)
{
    if (shot.page == 0)
        return {};
    const std::string page = pageText ? pageText(shot.page) : std::to_string(shot.page);
    // The total counts skipped images, as the page number does. With 5 pages queued, 1 image
    // skipped at the start and 2 pages done, the page is 2 + 1 + 1 = 4 and the total 6.
    const std::string total = std::to_string(shot.expected);
    const std::string counted = shot.totalKnown ? stringWithFormat(localizedString("%@ of %@"), {page, total})
                                                : stringWithFormat(localizedString("%@ of at least %@"), {page, total});
    // The worker's step is shown as it came; only the stage's word is looked up for translation.
    const std::string step = shot.step.empty() ? localizedString(pageStageName(shot.stage)) : shot.step;
    return stringWithFormat(localizedString("Page %@: %@ ..."), {counted, step});
}
