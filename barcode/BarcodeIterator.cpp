// Barcode iterator: quiet zones in token lines, and the scanners tried there.
//
// The iteration is over only when the pixel iterator is exhausted and the
// last band's token line has been searched to its end, so the barcodes of
// the last band are reported like any other.

#include "barcode/BarcodeIterator.hpp"

namespace Zebrin {

namespace {

// A light run must be wider than this to be a quiet zone at all.
constexpr unsigned kMinQuietZone = 6;
// One-dimensional symbols need a quiet zone this many times their first bar.
constexpr unsigned kQuietToBar = 3;
// The one-dimensional scanners are tried only when this many tokens,
// the quiet zone included, remain on the line.
constexpr long kMinLinearTokens = 24;
// The patch code test: tokens from the quiet zone, and the quiet zone's
// width against the mark's first gap.
constexpr long kMinPatchTokens = 7;
constexpr double kPatchQuietToGap = 2.5;

constexpr int kScannerBits = bartype_ean8 | bartype_ean13 | bartype_upca | bartype_code128 | bartype_code39 |
                            bartype_code25i | bartype_patchcode | bartype_datamatrix | bartype_qrcode |
                            bartype_microqrcode;
constexpr int kQrBits = bartype_qrcode | bartype_microqrcode;
constexpr int kEanBits = bartype_ean8 | bartype_ean13 | bartype_upca;
constexpr directions_t kAnyDirection = direction_forward | direction_reverse;

}  // namespace

template <bool vertical>
BarcodeIterator<vertical>::BarcodeIterator(const Image& img, int concurrent_lines, int line_skip, int req,
                                           directions_t dirs)
    : image(&img), tokenizer(img, concurrent_lines, line_skip), requested(req), directions(dirs), x(0), y(0),
      cursor(line.end()), line_end(line.end()), over(false)
{
    // Nothing can be found when no scanner of ours is asked for in a
    // direction we read: spare reading the image.
    if (tokenizer.pixels().exhausted() || !(requested & kScannerBits) || !(directions & kAnyDirection)) {
        over = true;
        return;
    }
    next();
}

template <bool vertical>
BarcodeIterator<vertical>::~BarcodeIterator() = default;

template <bool vertical>
void BarcodeIterator<vertical>::next()
{
    int& along = vertical ? y : x;
    for (;;) {
        if (over)
            return;
        if (cursor == line_end) {
            if (tokenizer.pixels().exhausted()) {
                over = true;
                return;
            }
            along = 0;
            if (vertical)
                x = tokenizer.pixels().x;
            else
                y = tokenizer.pixels().y;
            tokenizer.next_line(line);
            cursor = line.begin();
            line_end = line.end();
            if (line.empty())
                continue;
        }
        if (std::next(cursor) == line_end) {
            along += int(cursor->second);
            cursor = line_end;
            continue;
        }

        // Quiet zone: a space wider than kMinQuietZone followed by a bar.
        auto following = std::next(cursor);
        while (following != line_end && (cursor->first || cursor->second <= kMinQuietZone || !following->first)) {
            along += int(cursor->second);
            cursor = following++;
        }
        if (following == line_end) {
            cursor = line_end;
            continue;
        }

        const token_iterator quiet = cursor;
        token_iterator after = quiet;
        // Scanners report the position of the first bar after the quiet zone.
        const int q = int(quiet->second);
        const scanner_result_t result =
            vertical ? tryScanners(quiet, after, x, y + q) : tryScanners(quiet, after, x + q, y);
        if (result.valid) {
            for (auto t = quiet; t != after; ++t)
                along += int(t->second);
            cursor = after;
            current = result;
            return;
        }
        along += int(quiet->second);
        cursor = std::next(quiet);
    }
}

template <bool vertical>
scanner_result_t BarcodeIterator<vertical>::tryScanners(token_iterator quiet, token_iterator& after, int px,
                                                        int py)
{
    const unsigned q = quiet->second;
    const long remaining = line_end - quiet;
    const bool forward = directions & direction_forward;
    const bool reverse = directions & direction_reverse;
    const token_iterator e = line_end;

    // Every scanner starts on the quiet zone and leaves `after` on the last
    // token it read.
    scanner_result_t r;
    auto tried = [&](bool wanted, auto scan) {
        if (!wanted)
            return false;
        after = quiet;
        r = scan();
        return r.valid;
    };

    const bool wideQuiet = q >= kQuietToBar * std::next(quiet)->second;
    if (wideQuiet && remaining >= kMinLinearTokens) {
        const bool code39Wanted = requested & bartype_code39;
        const bool code25iWanted = requested & bartype_code25i;
        const bool code128Wanted = requested & bartype_code128;
        if (tried(forward && code39Wanted, [&] { return code39.scan(after, e, px, py, q); }) ||
            tried(reverse && code39Wanted, [&] { return code39.reverse_scan(after, e, px, py, q); }) ||
            tried(forward && code25iWanted, [&] { return code25i.scan(after, e, px, py, q); }) ||
            tried(reverse && code25iWanted, [&] { return code25i.reverse_scan(after, e, px, py, q); }) ||
            tried(forward && code128Wanted, [&] { return code128.scan(after, e, px, py, q); }) ||
            tried(reverse && code128Wanted, [&] { return code128.reverse_scan(after, e, px, py, q); }) ||
            tried((forward || reverse) && (requested & kEanBits),
                  [&] { return ean.scan(after, e, px, py, q, directions); }))
            return r;
    }
    if (wideQuiet && (forward || reverse) &&
        (tried(requested & bartype_datamatrix, [&] { return datamatrix_impl.scan(after, e, px, py, *image); }) ||
         tried(requested & kQrBits, [&] { return qrcode_impl.scan(after, e, px, py, requested & kQrBits, *image); })))
        return r;

    if ((requested & bartype_patchcode) && (forward || reverse) && remaining >= kMinPatchTokens &&
        q > kPatchQuietToGap * std::next(quiet, 2)->second) {
        const int resolution = vertical ? image->yres : image->xres;
        if (tried(true, [&] { return patchcode.scan(after, e, px, py, q, directions, resolution); }))
            return r;
    }
    return scanner_result_t();
}

template class BarcodeIterator<false>;
template class BarcodeIterator<true>;

}  // namespace Zebrin
