// File import: image files turned into the pages of a new batch, the other
// source of pages beside the scanner.
//
// Each request (the files of one open panel, drop or open-document request)
// is read on the import thread "openFileThread": every page of every file is
// queued as a page job, numbered from 1 across the request's files, and the
// request ends with its own "realEnd" marker. Files go to the codec registry
// first; a file no codec recognises goes to the platform image reader
// (gdk-pixbuf), one page per image it holds. A file a codec refused as
// implausible (a size past its limits, more pixels than its bytes can code)
// is not handed to the platform reader, which would decode the bomb.
//
// Requests run one after another, in the order they came, and each waits
// until no other batch is open (a scan's pages up to its final marker), so
// the pages of two batches never mix and each batch ends with one "realEnd".
// A page that cannot be read (damaged data, a size past the pixel limit, no
// memory), and a file no reader recognises, is skipped with a line on
// standard error naming the file, and the batch's client is told of the
// loss; the batch goes on. Only regular files are opened: a missing file, a
// folder, an empty file and a FIFO, device or socket are each skipped with a
// line of their own (a FIFO would otherwise wait for a writer forever).
//
// stop() (the program is quitting) ends the running request after the page
// it is reading (the platform reader stops within the file it reads,
// however large): the pages not read are reported as lost, and the batch
// still ends with its marker. The progress panel's Cancel does the same for
// the running request alone (cancel()): the pages read are written, the
// requests waiting after it run.
//
// Threads: start() runs on the main thread and returns at once; the import
// thread reports what it reads to the delegate, sets the progress panel's
// bar (a thread-safe control value) and is the job queue's producer for its
// pages. The
// destructor waits for the running and the waiting requests.

#ifndef ONDREL_APP_SCAN_FILE_IMPORT_HPP
#define ONDREL_APP_SCAN_FILE_IMPORT_HPP

#include "app/jobs/ImportDelegate.hpp"
#include "image/Image.hpp"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class Progress;

class FileImport
{
public:
    // Both outlive the import.
    FileImport(ImportDelegate& delegate, Progress& progress);
    ~FileImport();
    FileImport(const FileImport&) = delete;
    FileImport& operator=(const FileImport&) = delete;

    // Shows the progress panel as a sheet and queues the request for the
    // import thread; its batch is `client`'s. Main thread.
    void start(std::vector<std::string> paths, ScanDoneDelegate* client = nullptr);
    // Stops taking pages: the running request ends after its current page,
    // and requests still waiting are dropped. Any thread.
    void stop();
    // Stops taking pages of the running request, as stop() does; the
    // requests waiting after it are kept. The panel's Cancel. Any thread.
    void cancel();

private:
    // The files of one request and the client of its batch.
    struct Request {
        std::vector<std::string> paths;
        ScanDoneDelegate* client = nullptr;
    };

    // The import thread's body: serves the queued requests in order.
    void openFileThread();
    // One request, from its first page to its "realEnd"; the panel goes
    // once its pages are read.
    void importFiles(const Request& request);
    // Why the codecs read nothing of a file: their reasons, " (...)", if
    // they gave any, and whether one refused the data as implausible.
    struct CodecRefusal {
        std::string why;
        bool implausible = false;
    };
    // The codec road for one file: its page count (0 when no codec knows the
    // data), queueing every page it reads. When the first page reads
    // nothing, `refusal` says why.
    int readWithCodecs(const std::string& path, int& page, CodecRefusal& refusal);
    // The platform road for a file no codec recognises: false when the
    // platform reader finds no image in it either.
    bool readWithPlatform(const std::string& path, bool onlyFile, int& page);
    // Reports a page (`image` from 1) or, with 0, a whole file that cannot
    // be read, and tells the delegate.
    void skipped(const std::string& path, int image, const std::string& why);
    // Alpha to RGB, then into the queue under the request's page number;
    // `imageIndex` (from 1) names the page in a diagnostic.
    void queuePage(std::unique_ptr<Image> image, const std::string& path, int imageIndex, int& page);

    ImportDelegate& delegate;
    Progress& progress;

    std::mutex lock;
    std::condition_variable idle;
    std::deque<Request> requests;  // guarded by lock
    bool serving = false;          // guarded by lock
    std::atomic<bool> stopping{false};
    // The running request is cancelled; cleared when the next one begins.
    std::atomic<bool> cancelled{false};
    // No more pages of the running request are read, and why.
    bool halted() const { return stopping || cancelled; }
    const char* haltedWhy() const { return stopping ? "the import was stopped" : "the import was cancelled"; }
    // The client of the request being imported (import thread).
    ScanDoneDelegate* importing = nullptr;
    std::thread thread;
};

#endif
