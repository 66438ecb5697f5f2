// Drawing the batch's line on a terminal.

#include "app/panels/TerminalProgress.hpp"

#include "platform/foundation/Paths.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <unistd.h>

namespace {

constexpr std::chrono::milliseconds kRedrawPeriod{100};

// "2.4" pages a second: one decimal, without the locale's separator.
std::string rateText(double rate)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", rate);
    return text;
}

// The last component of a path, as the panel's information line shows it.
std::string displayName(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos || slash + 1 == path.size() ? path : path.substr(slash + 1);
}

}  // namespace

TerminalProgress::TerminalProgress(const BatchMeter& meter, int fd) : meter(meter), fd(fd)
{
    timer = platform::Timer::create(kRedrawPeriod, true, [this](platform::Timer&) { redraw(); });
    platform::RunLoop::main().addTimer(timer, platform::kCommonRunLoopModes);
}

TerminalProgress::~TerminalProgress()
{
    timer->invalidate();
}

std::string TerminalProgress::lineFor(const BatchMeter::Snapshot& shot)
{
    if (shot.expected == 0)
        return "";
    const int total = std::max(shot.expected, shot.done);
    std::string line;
    if (!shot.file.empty())
        line = platform::printablePath(displayName(shot.file)) + ": ";
    // The page being worked on; all of them once every page is done.
    const int page = shot.done < total ? shot.done + 1 : total;
    line += "page " + std::to_string(page) + " of " + std::to_string(total);
    line += shot.done < total ? std::string(", ") + pageStageName(shot.stage) : ", done";
    if (shot.pagesPerSecond)
        line += "; " + rateText(*shot.pagesPerSecond) + " pages/s";
    return line;
}

void TerminalProgress::finish(int documents)
{
    timer->invalidate();
    const BatchMeter::Snapshot shot = meter.snapshot();
    redraw();
    std::string summary = std::to_string(shot.done) + " of " + std::to_string(std::max(shot.expected, shot.done)) +
                          " pages done, " + std::to_string(documents) +
                          (documents == 1 ? " document written" : " documents written");
    if (shot.pagesPerSecond)
        summary += "; " + rateText(*shot.pagesPerSecond) + " pages/s";
    draw(summary);
    [[maybe_unused]] const ssize_t written = write(fd, "\n", 1);
}

void TerminalProgress::redraw()
{
    const std::string text = lineFor(meter.snapshot());
    if (text != shown)
        draw(text);
}

void TerminalProgress::draw(const std::string& text)
{
    shown = text;
    // To the left margin, clear the line, the text, and back to the margin.
    const std::string bytes = "\r\033[K" + text + "\r";
    [[maybe_unused]] const ssize_t written = write(fd, bytes.data(), bytes.size());
}
