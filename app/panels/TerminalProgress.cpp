// Drawing the batch's line on a terminal.

#include "app/panels/TerminalProgress.hpp"

#include "platform/foundation/Paths.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <unistd.h>
#include <utility>

namespace {

constexpr std::chrono::milliseconds kTerminalRedrawPeriod{100};

// To the left margin, and the line cleared from there.
constexpr const char* kClearLine = "\r\033[K";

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

// The line each thread is writing to std::cerr, until its newline.
thread_local std::string pendingLine;

}  // namespace

TerminalProgress::TerminalProgress(const BatchMeter& meter, int fd)
    : meter(meter), fd(fd), previous(std::cerr.rdbuf(&lines))
{
    timer = platform::Timer::create(kTerminalRedrawPeriod, true, [this](platform::Timer&) { redraw(); });
    platform::RunLoop::main().addTimer(timer, platform::kCommonRunLoopModes);
}

TerminalProgress::~TerminalProgress()
{
    timer->invalidate();
    std::cerr.rdbuf(previous);
    // What this thread began and did not end goes out as it is.
    if (!pendingLine.empty())
        std::cerr << std::exchange(pendingLine, {}) << std::flush;
}

std::string TerminalProgress::lineFor(const BatchMeter::Snapshot& shot)
{
    if (shot.page == 0)
        return "";
    std::string line;
    if (!shot.file.empty())
        line = platform::printablePath(displayName(shot.file)) + ": ";
    const bool over = shot.totalKnown && shot.done >= shot.expected;
    line += "page " + std::to_string(shot.page) + (shot.totalKnown ? " of " : " of at least ") +
            std::to_string(shot.expected);
    line += over ? ", done" : std::string(", ") + pageStageName(shot.stage);
    if (shot.pagesPerSecond)
        line += "; " + rateText(*shot.pagesPerSecond) + " pages/s";
    return line;
}

void TerminalProgress::finish(int documents)
{
    timer->invalidate();
    const BatchMeter::Snapshot shot = meter.snapshot();
    redraw();
    std::string summary = std::to_string(shot.done - shot.skipped) + " of " + std::to_string(shot.expected) +
                          " pages done";
    if (shot.skipped > 0)
        summary += " (" + std::to_string(shot.skipped) + " skipped)";
    summary += ", " + std::to_string(documents) + (documents == 1 ? " document written" : " documents written");
    if (shot.pagesPerSecond)
        summary += "; " + rateText(*shot.pagesPerSecond) + " pages/s";
    draw(summary);
    write("\n");
}

void TerminalProgress::redraw()
{
    const std::string text = lineFor(meter.snapshot());
    if (text != shown || overwritten.exchange(false))
        draw(text);
}

void TerminalProgress::draw(const std::string& text)
{
    shown = text;
    // Back to the margin afterwards: a line written next starts there.
    write(kClearLine + text + "\r");
}

void TerminalProgress::write(const std::string& bytes)
{
    std::lock_guard guard(writing);
    for (std::size_t at = 0; at < bytes.size();) {
        const ssize_t written = ::write(fd, bytes.data() + at, bytes.size() - at);
        if (written <= 0)
            return;  // a terminal that takes nothing more: the line is not worth a wait
        at += std::size_t(written);
    }
}

void TerminalProgress::writeLine(const std::string& line)
{
    write(kClearLine + line);
    overwritten = true;
}

void TerminalProgress::clearForLine()
{
    writeLine({});
}

int TerminalProgress::ClearedLines::overflow(int c)
{
    if (c == traits_type::eof())
        return traits_type::not_eof(c);
    const char character = traits_type::to_char_type(c);
    return xsputn(&character, 1) == 1 ? c : traits_type::eof();
}

std::streamsize TerminalProgress::ClearedLines::xsputn(const char* text, std::streamsize count)
{
    pendingLine.append(text, std::size_t(count));
    for (std::size_t end = pendingLine.find('\n'); end != std::string::npos; end = pendingLine.find('\n')) {
        owner.writeLine(pendingLine.substr(0, end + 1));
        pendingLine.erase(0, end + 1);
    }
    return count;
}
