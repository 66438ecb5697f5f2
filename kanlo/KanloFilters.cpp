// The data filters of the script module, over the imaging library's decoders
// and predictors.
//
// Scripts use them to decode the streams of PDF files (Flate with the PNG and
// TIFF predictors, CCITT fax, LZW) and to produce Flate data. "zlibDecode"
// takes an optional output limit beyond the documented arguments, so that a
// script can stop a small stream from inflating into gigabytes.

#include "kanlo/KanloFilters.hpp"

#include "image/CCITT.hpp"
#include "image/Image.hpp"
#include "image/LZW.hpp"
#include "image/PNGPredictor.hpp"
#include "pdf/PDFEncoders.hpp"
#include "scripting/LuaWrapper.hpp"

#include <climits>
#include <cstdint>
#include <iostream>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

namespace {

void pushBytes(lua_State* L, std::string_view bytes)
{
    lua_pushlstring(L, bytes.data(), bytes.size());
}

// The imaging library counts buffer sizes in int.
bool fitsInt(size_t size)
{
    return size <= size_t(INT_MAX);
}

int zlibdecodeKanlo(lua_State* L, std::string_view data, std::optional<int> windowBits, std::optional<double> limit)
{
    // A limit below one byte, or none, leaves the output unbounded.
    const double most = limit.value_or(0);
    BoundedSink sink(most >= 1 && most < double(std::numeric_limits<size_t>::max())
                         ? size_t(most)
                         : std::numeric_limits<size_t>::max());
    std::ostream out(&sink);
    // A stream that reaches the limit fails like a damaged one: no result.
    if (!DecodeZlib(out, data.data(), static_cast<unsigned long>(data.size()), windowBits.value_or(15)))
        return 0;
    pushBytes(L, sink.bytes());
    return 1;
}

int zlibencodeKanlo(lua_State* L, std::string_view data)
{
    std::ostringstream out;
    if (!EncodeFlate(out, reinterpret_cast<const uint8_t*>(data.data()), data.size()) || !out)
        return 0;
    pushBytes(L, out.str());
    return 1;
}

int ccittdecodeKanlo(lua_State* L, std::string_view data, int width, int height, std::optional<int> K,
                     std::optional<bool> byteAlign, std::optional<bool> blackIs1, std::optional<bool> endOfBlock)
{
    std::istringstream in{std::string(data)};
    const std::string bitmap = DecodeCCITT(in, width, height, K.value_or(-1), byteAlign.value_or(false),
                                           blackIs1.value_or(false), endOfBlock.value_or(false));
    pushBytes(L, bitmap);
    // -1 when the decoder ran past the end of the data (the stream failed).
    lua_pushinteger(L, lua_Integer(in.tellg()));
    return 2;
}

int lzwdecodeKanlo(lua_State* L, std::string_view data, std::optional<bool> earlyChange)
{
    std::istringstream in{std::string(data)};
    std::ostringstream out;
    if (!DecodeLZW(out, in, earlyChange.value_or(false), false))
        return 0;
    pushBytes(L, out.str());
    return 1;
}

// An 8-bit gray image over rows it does not own, for the predictor.
class BorrowedRows
{
public:
    BorrowedRows(std::string_view data, int columns, int rows)
    {
        image.w = columns;
        image.h = rows;
        image.bps = 8;
        image.spp = 1;
        image.setRawDataWithoutDelete(reinterpret_cast<uint8_t*>(const_cast<char*>(data.data())));
    }
    ~BorrowedRows() { image.setRawDataWithoutDelete(nullptr); }
    BorrowedRows(const BorrowedRows&) = delete;
    BorrowedRows& operator=(const BorrowedRows&) = delete;

    Image image;
};

int predictKanlo(lua_State* L, std::string_view data, int columns, int predictor)
{
    std::string filtered;
    // Rows are whole rows of `columns` bytes; a tail shorter than a row is
    // dropped, and without a positive row length there is no row at all.
    const size_t rows = columns > 0 ? data.size() / size_t(columns) : 0;
    if (rows > 0 && fitsInt(rows)) {
        BorrowedRows source(data, columns, int(rows));
        predictPNG(source.image, filtered, predictor);
    }
    pushBytes(L, filtered);
    return 1;
}

int unpredictKanlo(lua_State* L, std::string_view data, int columns, int predictor, int bytesPerPixel, int bits)
{
    if (!fitsInt(data.size()))
        luaL_error(L, "unpredictPNG: data of %d bytes or more are not supported", INT_MAX);
    std::string rows(data);
    unpredictPNG(reinterpret_cast<uint8_t*>(rows.data()), nullptr, int(rows.size()), columns, predictor,
                 bytesPerPixel, 0, bits);
    // PNG rows carry a filter-type byte each; the rebuilt rows are packed
    // from the start and the rest is cut off. Without a positive row length
    // nothing was rebuilt and the data come back as they were.
    if (predictor >= 0 && columns > 0) {
        const size_t whole = rows.size() / (size_t(columns) + 1);
        const size_t wholeBytes = whole * (size_t(columns) + 1);
        if (wholeBytes != rows.size())
            std::cerr << "unpredict size mismatch: " << wholeBytes << " " << rows.size() << std::endl;
        rows.resize(whole * size_t(columns));
    }
    pushBytes(L, rows);
    return 1;
}

}  // namespace

void exportKanloFilters(lua_State* L)
{
    using namespace LuaWrapper;
    ExportToLua<FunctionWrapper_N_5<&unpredictKanlo>>(L, "Kanlo", "unpredictPNG");
    ExportToLua<FunctionWrapper_N_3<&predictKanlo>>(L, "Kanlo", "predictPNG");
    ExportToLua<FunctionWrapper_N_3<&zlibdecodeKanlo>>(L, "Kanlo", "zlibDecode");
    ExportToLua<FunctionWrapper_N_1<&zlibencodeKanlo>>(L, "Kanlo", "zlibEncode");
    ExportToLua<FunctionWrapper_N_7<&ccittdecodeKanlo>>(L, "Kanlo", "ccittDecode");
    ExportToLua<FunctionWrapper_N_2<&lzwdecodeKanlo>>(L, "Kanlo", "lzwDecode");
}
