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
#include <sstream>
#include <string>

namespace {

using LuaWrapper::TypeError;
using LuaWrapper::Unpack;

// An optional argument: its default when absent or nil, else converted with
// the argument error on a mismatch.
template <typename T>
T optionalArgument(lua_State* L, int index, T fallback)
{
    if (lua_isnoneornil(L, index))
        return fallback;
    return Unpack<T, TypeError<T>>::convert(L, index);
}

void pushBytes(lua_State* L, const std::string& bytes)
{
    lua_pushlstring(L, bytes.data(), bytes.size());
}

// The imaging library counts buffer sizes in int.
bool fitsInt(size_t size)
{
    return size <= size_t(INT_MAX);
}

int zlibdecodeKanlo(lua_State* L, const std::string& data)
{
    const int windowBits = optionalArgument<int>(L, 2, 15);
    // A limit of 0 or none leaves the output unbounded.
    const double limit = optionalArgument<double>(L, 3, 0);
    const size_t most = limit >= 1 && limit < double(std::numeric_limits<size_t>::max())
                            ? size_t(limit)
                            : std::numeric_limits<size_t>::max();
    BoundedSink sink(most);
    std::ostream out(&sink);
    // A stream that reaches the limit fails like a damaged one: no result.
    if (!DecodeZlib(out, data.data(), static_cast<unsigned long>(data.size()), windowBits))
        return 0;
    pushBytes(L, sink.bytes());
    return 1;
}

int zlibencodeKanlo(lua_State* L, const std::string& data)
{
    std::ostringstream out;
    if (!EncodeFlate(out, reinterpret_cast<const uint8_t*>(data.data()), data.size()) || !out)
        return 0;
    pushBytes(L, out.str());
    return 1;
}

int ccittdecodeKanlo(lua_State* L, const std::string& data, int width, int height)
{
    const int K = optionalArgument<int>(L, 4, -1);
    const bool byteAlign = optionalArgument<bool>(L, 5, false);
    const bool blackIs1 = optionalArgument<bool>(L, 6, false);
    const bool endOfBlock = optionalArgument<bool>(L, 7, false);
    std::istringstream in(data);
    const std::string bitmap = DecodeCCITT(in, width, height, K, byteAlign, blackIs1, endOfBlock);
    pushBytes(L, bitmap);
    // -1 when the decoder ran past the end of the data (the stream failed).
    lua_pushinteger(L, lua_Integer(in.tellg()));
    return 2;
}

int lzwdecodeKanlo(lua_State* L, const std::string& data)
{
    const bool earlyChange = optionalArgument<bool>(L, 2, false);
    std::istringstream in(data);
    std::ostringstream out;
    if (!DecodeLZW(out, in, earlyChange, false))
        return 0;
    pushBytes(L, out.str());
    return 1;
}

// An 8-bit gray image over rows it does not own, for the predictor.
class BorrowedRows
{
public:
    BorrowedRows(const std::string& data, int columns, int rows)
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

int predictKanlo(lua_State* L, const std::string& data, int columns, int predictor)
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

int unpredictKanlo(lua_State* L, const std::string& data, int columns, int predictor, int bytesPerPixel, int bits)
{
    if (!fitsInt(data.size()))
        luaL_error(L, "unpredictPNG: data of %d bytes or more are not supported", INT_MAX);
    std::string rows = data;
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
    ExportToLua<FunctionWrapper_N_1<&zlibdecodeKanlo>>(L, "Kanlo", "zlibDecode");
    ExportToLua<FunctionWrapper_N_1<&zlibencodeKanlo>>(L, "Kanlo", "zlibEncode");
    ExportToLua<FunctionWrapper_N_3<&ccittdecodeKanlo>>(L, "Kanlo", "ccittDecode");
    ExportToLua<FunctionWrapper_N_1<&lzwdecodeKanlo>>(L, "Kanlo", "lzwDecode");
}
