// Barcode iterator: the decoder's public interface.
//
// Walks an image band by band along rows (vertical = false) or columns (true)
// and yields one decoded barcode after another. In each token line it looks
// for quiet zones (a light run wider than 6 pixels followed by a bar) and at
// each one tries the requested scanners in a fixed order until one succeeds;
// the search then resumes right after that symbol.
//
//     Zebrin::BarcodeIterator<false> it(image, 3, 8, requested, 15);
//     for (; !it.end(); it.next())
//         use(*it);
//
// The image must outlive the iterator and must not change meanwhile. An
// iterator is used by one thread; iterators on different images may run on
// different threads at once (the decode tables are constants). A barcode's
// position is the pixel coordinate, on its band's first line, of the first
// bar met after the quiet zone in scan order.

#ifndef ONDREL_BARCODE_BARCODE_ITERATOR_HPP
#define ONDREL_BARCODE_BARCODE_ITERATOR_HPP

#include "barcode/Code128.hpp"
#include "barcode/Code25i.hpp"
#include "barcode/Code39.hpp"
#include "barcode/DataMatrix.hpp"
#include "barcode/Ean.hpp"
#include "barcode/PatchCode.hpp"
#include "barcode/QrCode.hpp"
#include "barcode/ScannerResult.hpp"
#include "barcode/Tokenizer.hpp"

namespace Zebrin {

template <bool vertical>
class BarcodeIterator
{
public:
    // Reads bands of `concurrent_lines` lines every `line_skip` lines, looking
    // for the `requested` bartype bits in the permitted directions, and moves
    // to the first barcode.
    BarcodeIterator(const Image& image, int concurrent_lines, int line_skip, int requested,
                    directions_t directions);
    virtual ~BarcodeIterator();
    // The cursor points into the iterator's own token line.
    BarcodeIterator(const BarcodeIterator&) = delete;
    BarcodeIterator& operator=(const BarcodeIterator&) = delete;

    // True once every band has been read and searched to its end.
    bool end() const { return over; }
    // The barcode found last.
    const scanner_result_t& operator*() const { return current; }
    const scanner_result_t* operator->() const { return &current; }
    // Moves to the next barcode; does nothing once the iteration is over.
    void next();
    BarcodeIterator& operator++()
    {
        next();
        return *this;
    }

private:
    // The first scanner that reads a symbol at the quiet zone `quiet`; the
    // cursor is left where that scanner left it.
    scanner_result_t tryScanners(token_iterator quiet, token_iterator& after, int x, int y);

    const Image* image;
    Tokenizer<vertical> tokenizer;
    int requested;
    directions_t directions;
    scanner_result_t current;
    token_line_t line;
    int x;
    int y;
    token_iterator cursor;
    token_iterator line_end;
    bool over;

    ean_t ean;
    code128_t code128;
    code39_t code39;
    code25i_t code25i;
    patchcode_t patchcode;
};

extern template class BarcodeIterator<false>;
extern template class BarcodeIterator<true>;

}  // namespace Zebrin

#endif
