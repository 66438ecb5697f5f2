// The progress panel on a terminal: a batch's state as one line on standard
// error, redrawn in place while the batch runs, and ended with what was
// written.
//
//   scan.tif: page 12 of 20, recognising; 2.4 pages/s
//
// The line is drawn from the batch's meter ten times a second, only when its
// text changed, and always leaves the cursor at its start: a line another
// part of the program prints meanwhile (a page skipped) starts at the left
// margin and replaces it, and the next redraw comes below.
//
// Threads: main thread (its timer runs on the main loop); the meter is fed
// from any thread.

#ifndef ONDREL_APP_PANELS_TERMINAL_PROGRESS_HPP
#define ONDREL_APP_PANELS_TERMINAL_PROGRESS_HPP

#include "app/panels/BatchMeter.hpp"
#include "platform/foundation/Timer.hpp"

#include <memory>
#include <string>

class TerminalProgress
{
public:
    // Draws on `fd` (a terminal) from `meter`, which outlives it.
    TerminalProgress(const BatchMeter& meter, int fd);
    ~TerminalProgress();
    TerminalProgress(const TerminalProgress&) = delete;
    TerminalProgress& operator=(const TerminalProgress&) = delete;

    // The line's text for a snapshot; empty before the first page is known.
    static std::string lineFor(const BatchMeter::Snapshot& shot);

    // Draws the final state, then ends the line with the summary of the
    // batch: how many pages were done and how many documents written.
    void finish(int documents);

private:
    void redraw();
    void draw(const std::string& text);

    const BatchMeter& meter;
    const int fd;
    std::string shown;
    std::shared_ptr<platform::Timer> timer;
};

#endif
