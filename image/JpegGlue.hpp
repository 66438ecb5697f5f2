// libjpeg plumbing shared by the JPEG reader, writer and transforms: an error
// manager that returns to the caller instead of ending the process, the
// source over kept bytes, the destination into a stream or a string, and
// the JFIF density. Internal to this library.
//
// Error handling: a JpegDecompressor or JpegCompressor lives on the heap,
// owned by a frame that calls setjmp(object->errors.jump) before create()
// and returns its failure when setjmp returns non-zero; the owner then
// destroys the libjpeg object. Objects with destructors are made before the
// setjmp, never between it and the last library call, so the jump skips no
// destructor, and the state the owner reads after the jump is on the heap.

#ifndef ONDREL_IMAGE_JPEG_GLUE_HPP
#define ONDREL_IMAGE_JPEG_GLUE_HPP

#include <csetjmp>
#include <cstdio>  // jpeglib.h needs FILE
#include <iosfwd>
#include <set>
#include <string>

#include <jpeglib.h>

class Image;

constexpr int kJpegStartOfImage = 0xD8;  // the marker byte after 0xFF that opens every file

struct JpegErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

// libjpeg's standard error manager whose fatal exit prints libjpeg's message
// and jumps to `manager.jump`. Warnings keep the standard handling.
jpeg_error_mgr* jpegErrors(JpegErrorManager& manager);

// The words of an option string: split at ',', ';' and '|', lower-cased,
// duplicates merged. Two separators in a row give an empty word.
std::set<std::string> jpegOptions(const std::string& options);

// libjpeg keeps no backing store: this caps what one libjpeg object may
// allocate, so a hostile header fails cleanly instead of exhausting memory.
// An A3 colour page at 1200 dpi holds 1.7 GB of DCT coefficients.
constexpr long kMaxJpegMemory = 3L << 30;

struct JpegDecompressor {
    JpegDecompressor();
    ~JpegDecompressor();
    JpegDecompressor(const JpegDecompressor&) = delete;
    JpegDecompressor& operator=(const JpegDecompressor&) = delete;
    // jpeg_create_decompress with the memory cap; call after the setjmp.
    void create();

    jpeg_decompress_struct cinfo;
    JpegErrorManager errors;
};

struct JpegCompressor {
    JpegCompressor();
    ~JpegCompressor();
    JpegCompressor(const JpegCompressor&) = delete;
    JpegCompressor& operator=(const JpegCompressor&) = delete;
    void create();

    jpeg_compress_struct cinfo;
    JpegErrorManager errors;
};

// Reads from `bytes`, which must outlive the decompressor. Running out of
// data is libjpeg's "Premature end of JPEG file" warning and an inserted end
// of image, so a truncated file decodes as far as it goes.
void jpegMemorySource(j_decompress_ptr cinfo, const std::string& bytes);

// Writes in 4096-byte pieces to `stream`, or appends to `bytes` when the
// stream is null. A stream that fails, also on the final flush, is libjpeg's
// fatal "Output file write error".
void jpegDestination(j_compress_ptr cinfo, std::ostream* stream, std::string* bytes);

// JFIF 1.02 with the image's resolution in dots per inch, or unit 0 with no
// density when either resolution is 0 or does not fit the 16-bit fields.
void jpeg_compress_set_density(j_compress_ptr cinfo, const Image& image);

#endif
