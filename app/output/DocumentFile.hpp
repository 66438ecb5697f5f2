// The file a writer fills with one document, with every open, write, flush
// and close checked.
//
// A new document is written to the path the naming hands out (normally the
// final name with ".part" appended) and is moved to its final name only when
// it is complete. Pages appended to an existing PDF are written in place:
// the file's length is noted when it opens, and a document that fails is cut
// back to that length, so the old pages come out byte-identical.
//
// The stream is read-write and seekable (the PDF writer reads the catalog it
// appends to, the TIFF writer patches its directory chain). After the first
// failed call it reports "<path>: <what failed>: <system message>" once on
// standard error and from then on swallows every write quietly: the writers
// on top go on without spilling further messages, and the owner, who asks
// `failed()` after each page, stops and discards the document.
//
// A document's folder removed while it is written (the descriptor still
// holds its bytes) is made again when the document closes, and the bytes go
// back under their name; a folder removed before the file is opened is made
// again then. The file is locked while open, so a later run knows it is
// being written, and a new document's file is marked unfinished until it
// closes complete (OutputPaths.hpp), so a later run knows what a killed one
// left from a complete document that could not be moved.
//
// Threads: one document belongs to the worker that holds the output turn.

#ifndef ONDREL_APP_OUTPUT_DOCUMENT_FILE_HPP
#define ONDREL_APP_OUTPUT_DOCUMENT_FILE_HPP

#include <iostream>
#include <memory>
#include <string>

class DocumentFile
{
public:
    // A new document under `writePath` (the temporary file that reserved the
    // name, or the final file with temporary files off), created or
    // truncated; `finalPath` is the name it will get.
    static std::unique_ptr<DocumentFile> create(const std::string& finalPath, const std::string& writePath);
    // Pages added to the existing file at `path`, in place, from its end.
    static std::unique_ptr<DocumentFile> appendTo(const std::string& path);

    ~DocumentFile();
    DocumentFile(const DocumentFile&) = delete;
    DocumentFile& operator=(const DocumentFile&) = delete;

    std::iostream& stream() { return io; }
    const std::string& finalPath() const { return final; }
    // The file being written: the final path itself for appends and when
    // temporary files are off.
    const std::string& writtenPath() const { return written; }

    bool failed() const;
    // Marks the document failed for a reason of the writer's own (a codec
    // refused the page), which the writer reports itself.
    void fail();
    // Flushes and closes the complete document's file, taking its mark of
    // an unfinished one off; false (reported) when that failed.
    bool close();
    // After a failure: closes the file and removes what this document left,
    // the written file (its name's reservation with it), or cuts an append
    // back to its old length. Reports a removal that fails; a file that was
    // never made (its folder read-only, say) is nothing to remove.
    void discard();

private:
    class Buffer;

    DocumentFile(std::string finalPath, std::string writePath, bool inPlace);

    std::string final;
    std::string written;
    bool inPlace;
    long long originalLength = -1;  // of an append; -1 when unknown
    std::unique_ptr<Buffer> buffer;
    std::iostream io;
};

#endif
