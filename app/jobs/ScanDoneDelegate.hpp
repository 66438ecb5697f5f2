// The caller of a batch: who wants to hear when the batch it started (a
// scan, or an import of files) is over.
//
// A batch carries its caller from its first page to its end marker, and every
// document it writes names it (image_job::batchClient), so the reports of
// completed and lost files reach the caller whose batch they belong to.

#ifndef ONDREL_APP_JOBS_SCAN_DONE_DELEGATE_HPP
#define ONDREL_APP_JOBS_SCAN_DONE_DELEGATE_HPP

// A scripting command, or the program's own run over its file arguments;
// told on the main thread.
class ScanDoneDelegate
{
public:
    virtual ~ScanDoneDelegate() = default;
    virtual void scanDone() = 0;
    // Just before scanDone: `count` pages of the batch were blank and left
    // out, as the profile's blank-page setting asks (none: not called).
    virtual void blankPagesLeftOut(int /*count*/) {}
};

#endif
