// One queued page or end-of-batch marker, from the producer that queues it
// to the worker that writes it.
//
// Ownership: the queue owns a job until a worker takes it, then that worker
// until its release step deletes it; the job owns its image. Only the worker
// holding a job touches it; the front job handed along with its back side is
// finished and only read.

#ifndef ONDREL_APP_PAGE_IMAGE_JOB_HPP
#define ONDREL_APP_PAGE_IMAGE_JOB_HPP

#include "barcode/PageSearch.hpp"
#include "barcode/ScannerResult.hpp"
#include "deskew/Deskew.hpp"
#include "image/Image.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

class ScanDoneDelegate;

// The `kind` of a job.
enum ImageJobKind : int {
    ImageJobPage = 0,
    ImageJobEndMarker = 1,
};

// The text of the marker that ends a batch; a plain marker ends one run.
inline constexpr const char* kRealEndMarker = "realEnd";

// FIELDS: copyWithoutImage lists every field below but the image.
struct image_job {
    int kind = ImageJobPage;
    // The page; null in a marker.
    std::unique_ptr<Image> image;
    // The ordering key, given by the queue.
    int seq = 0;
    // Page number within the batch, from 1 (duplex: odd front, even back).
    int page = 0;
    // File sequence number, set by the file naming.
    int fileSeq = 0;
    // (page + 1) / 2 in duplex, else page.
    int sheet = 0;
    // Output path chosen for the page; none until named.
    std::optional<std::string> filename;
    // The output format (save_type) at queueing time.
    int format = 0;
    bool multifile = false;
    // Compression quality, 0 to 1.
    float quality = 0;
    // The blank-page test found the page empty.
    bool empty = false;
    bool fromADF = false;
    // Reduce the page to the chosen colour mode after the enhancements.
    bool downScale = false;
    // Apply the software gamma tables even when the scanner would.
    bool applyGamma = false;
    // Lines scanned above and below the paper, for the feeder deskew.
    int topRef = 0;
    int bottomRef = 0;
    // Raw bytes of the page as queued: row stride x height. 64 bits: a page
    // of more than 4 GiB must not wrap the queue's byte count.
    std::uint64_t bytes = 0;
    // Appending to an existing PDF: its last cross-reference offset (0 for a
    // new file), first free object number, page count and page tree object
    // (negative: old pages after the new ones).
    std::uint32_t appendXref = 0;
    std::uint32_t appendObjBase = 0;
    std::uint32_t appendPageCount = 0;
    int appendPages = 0;
    // OCR text or hOCR of the page; in a marker kRealEndMarker or empty.
    std::string text;
    // The file an imported page came from; empty for scans.
    std::string sourceFilename;
    // The batch's number on the controller's meter, which its reports carry.
    int meterBatch = 0;
    // The batch the job belongs to, named by the client that started it
    // (null: the user's own scan); each completed file is reported with it.
    const ScanDoneDelegate* batchClient = nullptr;
    // Crop and skew found for the page.
    deskew_rect deskew{};
    // Rotation in degrees and skew angle found by the orientation detection.
    int rotation = 0;
    float angle = 0;
    // Barcode types already searched quickly and thoroughly (bartype bits),
    // and the barcodes found with their number of sightings.
    int barcodeTypesQuick = 0;
    int barcodeTypesFull = 0;
    std::map<Zebrin::scanner_result_t, int, Zebrin::barcode_comp> barcodes;

    // Searches the page for the bartype bits `codes`, thoroughly or quickly,
    // unless that was done already; found barcodes are counted into
    // `barcodes`. A job without an image finds nothing.
    void scanForBarcodes(int codes, bool thorough)
    {
        if (image)
            Zebrin::scanForBarcodes(*image, codes, thorough, barcodeTypesFull, barcodeTypesQuick, barcodes);
    }
};

// A new job with every field of `job` (the strings and the barcode map
// included) but no image. FIELDS: keep in step with image_job.
inline std::unique_ptr<image_job> copyWithoutImage(const image_job& job)
{
    auto copy = std::make_unique<image_job>();
    copy->kind = job.kind;
    copy->seq = job.seq;
    copy->page = job.page;
    copy->fileSeq = job.fileSeq;
    copy->sheet = job.sheet;
    copy->filename = job.filename;
    copy->format = job.format;
    copy->multifile = job.multifile;
    copy->quality = job.quality;
    copy->empty = job.empty;
    copy->fromADF = job.fromADF;
    copy->downScale = job.downScale;
    copy->applyGamma = job.applyGamma;
    copy->topRef = job.topRef;
    copy->bottomRef = job.bottomRef;
    copy->bytes = job.bytes;
    copy->appendXref = job.appendXref;
    copy->appendObjBase = job.appendObjBase;
    copy->appendPageCount = job.appendPageCount;
    copy->appendPages = job.appendPages;
    copy->text = job.text;
    copy->sourceFilename = job.sourceFilename;
    copy->batchClient = job.batchClient;
    copy->deskew = job.deskew;
    copy->rotation = job.rotation;
    copy->angle = job.angle;
    copy->barcodeTypesQuick = job.barcodeTypesQuick;
    copy->barcodeTypesFull = job.barcodeTypesFull;
    copy->barcodes = job.barcodes;
    return copy;
}

#endif
