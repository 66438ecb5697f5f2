// Shared machinery of the two-dimensional decoders: run lists along a row,
// module sampling of a cut-out symbol and Reed-Solomon correction.

#ifndef ONDREL_BARCODE_MATRIX_TOOLS_HPP
#define ONDREL_BARCODE_MATRIX_TOOLS_HPP

#include "barcode/Tokenizer.hpp"
#include "image/Image.hpp"

#include <cstdint>
#include <vector>

namespace Zebrin {

// Appends the widths of the runs of equal colour (median luminance above 127
// is light) from the cursor's column to the end of its row. maxRuns 0 reads
// to the row's end and leaves the iterator at the start of the next band; a
// positive maxRuns stops once that many runs are complete.
void lineRuns(PixelIterator<false>& cursor, std::vector<int>& runs, int maxRuns);
// The same down a column, from the cursor's row to the image's last row.
void lineRuns(PixelIterator<true>& cursor, std::vector<int>& runs, int maxRuns);

// The n x n module matrix (row-major, 1 dark) of a symbol image: each cell is
// judged on its pixels less a one-pixel margin, dark when more than half of
// them are. Cells smaller than 3 pixels read light.
std::vector<uint8_t> sampleModuleGrid(const Image& image, int n);

// Corrects the block of D data codewords followed by E check codewords over
// GF(256) with the given field polynomial, b being the exponent of the first
// root of the code's generator. On success the data codewords are corrected
// in place; false when the block cannot be corrected (or D + E > 255, or E is
// outside 1 .. 254).
bool correctReedSolomon(uint8_t* block, int D, int E, int polynomial, int b);

// A new w x h image in the page's pixel format holding the page rectangle at
// (x, y); pixels off the page are white.
Image cutOut(const Image& page, int x, int y, int w, int h);

}  // namespace Zebrin

#endif
