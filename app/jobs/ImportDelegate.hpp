// What a source of pages other than the scanner (the file import) needs of
// the batch: its gate and the producer side of the job queue.

#ifndef ONDREL_APP_JOBS_IMPORT_DELEGATE_HPP
#define ONDREL_APP_JOBS_IMPORT_DELEGATE_HPP

#include "image/Image.hpp"

#include <memory>
#include <optional>
#include <string>

class ScanDoneDelegate;

class ImportDelegate
{
public:
    virtual ~ImportDelegate() = default;
    // Blocks until no batch is open, then opens one whose end `client` (null
    // for none) hears of; the "realEnd" marker queued through queueEnd
    // closes it.
    virtual void beginBatch(ScanDoneDelegate* client) = 0;
    virtual void queueImage(std::unique_ptr<Image> image, int page, int topRef, int bottomRef, bool fromADF,
                            bool downScale, bool applyGamma, std::optional<std::string> filename) = 0;
    virtual void queueEnd(const char* text) = 0;
    // A page or file of the batch of `client` (null for none) could not be
    // read: the client hears that the batch lost something, and `what` (the
    // line that names it on standard error).
    virtual void importFailed(ScanDoneDelegate* client, const std::string& what) = 0;
    // The import reads `image` of the `images` of the file at `path`.
    virtual void importReading(const std::string& /*path*/, int /*image*/, int /*images*/) {}
    // The image the import read last could not be read: it is no page.
    virtual void importImageSkipped() {}
};

#endif
