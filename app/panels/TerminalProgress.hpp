// The progress panel on a terminal: a batch's state as one line on standard
// error, redrawn in place while the batch runs, and ended with what was
// written.
//
//   scan.tif: page 12 of at least 20, recognising; 2.4 pages/s
//
// The line names the page the batch is at with that page's own file; the
// page number and the total only grow, and the total is said to be "at
// least" until every file is read (BatchMeter). It is drawn from the meter
// ten times a second, only when its text changed, and always leaves the
// cursor at its start. While it is up, every line the program writes to
// standard error (std::cerr: a page skipped, say) goes out whole, from
// whichever thread, on the line cleared first, so nothing of the progress
// line is left beside it; the progress line comes back below it.
//
// Threads: main thread (its timer runs on the main loop); the meter is fed
// and std::cerr written from any thread.

#ifndef ONDREL_APP_PANELS_TERMINAL_PROGRESS_HPP
#define ONDREL_APP_PANELS_TERMINAL_PROGRESS_HPP

#include "app/panels/BatchMeter.hpp"
#include "platform/foundation/Timer.hpp"

#include <atomic>
#include <memory>
#include <mutex>
#include <streambuf>
#include <string>

class TerminalProgress
{
public:
    // Draws on `fd` (a terminal, standard error's) from `meter`, which
    // outlives it; std::cerr writes its lines through it until it goes.
    TerminalProgress(const BatchMeter& meter, int fd);
    ~TerminalProgress();
    TerminalProgress(const TerminalProgress&) = delete;
    TerminalProgress& operator=(const TerminalProgress&) = delete;

    // The line's text for a snapshot; empty before the first page is known.
    static std::string lineFor(const BatchMeter::Snapshot& shot);

    // Draws the final state, then ends the line with the summary of the
    // batch: how many pages were done and how many documents written.
    void finish(int documents);
    // Clears the line for a line written to the same terminal by other means
    // (a document's path on standard output); the line comes back below it.
    void clearForLine();

private:
    // std::cerr's buffer while the line is up: whole lines, on a cleared line.
    class ClearedLines : public std::streambuf
    {
    public:
        explicit ClearedLines(TerminalProgress& owner) : owner(owner) {}

    protected:
        int overflow(int c) override;
        std::streamsize xsputn(const char* text, std::streamsize count) override;

    private:
        TerminalProgress& owner;
    };

    void redraw();
    void draw(const std::string& text);
    // Writes bytes to the terminal, under the lock that keeps lines whole.
    void write(const std::string& bytes);
    // A line another part of the program wrote, out on a cleared line.
    void writeLine(const std::string& line);

    const BatchMeter& meter;
    const int fd;
    std::mutex writing;
    std::string shown;
    // A line written over the progress line: the next tick draws it again.
    std::atomic<bool> overwritten{false};
    std::shared_ptr<platform::Timer> timer;
    ClearedLines lines{*this};
    std::streambuf* const previous;
};

#endif
