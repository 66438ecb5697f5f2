// libjpeg plumbing: returning error exit, memory source, stream destination.

#include "image/JpegGlue.hpp"

#include "image/Image.hpp"

#include <jerror.h>

#include <cctype>
#include <cstdint>
#include <ostream>

namespace {

// Adapts libjpeg's callback tables to C++ strings and streams and turns its fatal errors into a
// longjmp. A caller builds a decompressor or compressor, calls setjmp on its jump buffer, then
// create(), and then installs a source or destination, which allocate from the memory manager that
// create() sets up. From there libjpeg drives: it reads the one input buffer, or fills an output
// buffer that is delivered whenever full and once more at the end. Delivery failures become
// libjpeg errors, so they leave by the same jump.
constexpr std::size_t kOutputBufferBytes = 4096;  // one write per filled buffer
constexpr int32_t kMaxDensity = 65535;            // JFIF density fields are 16 bits

[[noreturn]] void returningErrorExit(j_common_ptr cinfo)
{
    (*cinfo->err->output_message)(cinfo);
    // The cast holds because pub is the manager's first member and jpegErrors() handed libjpeg its
    // address.
    auto* manager = reinterpret_cast<JpegErrorManager*>(cinfo->err);
    std::longjmp(manager->jump, 1);
}

// The source over kept bytes. libjpeg holds no state of its own here: the
// whole file is one buffer, and the end is an inserted end-of-image marker.
const JOCTET kEndOfImage[2] = {0xFF, JPEG_EOI};

void initSource(j_decompress_ptr) {}

boolean fillInputBuffer(j_decompress_ptr cinfo)
{
    WARNMS(cinfo, JWRN_JPEG_EOF);
    cinfo->src->next_input_byte = kEndOfImage;
    cinfo->src->bytes_in_buffer = sizeof kEndOfImage;
    return TRUE;
}

void skipInputData(j_decompress_ptr cinfo, long count)
{
    if (count <= 0)
        return;
    jpeg_source_mgr* src = cinfo->src;
    // Skipping past the end leaves only the inserted end of image.
    while (std::size_t(count) > src->bytes_in_buffer) {
        // With 10 bytes left, a skip of 14 leaves 4, then one round over the two marker bytes
        // leaves 2; these equal the buffer, so the loop ends and the next read refills.
        count -= long(src->bytes_in_buffer);
        fillInputBuffer(cinfo);
    }
    src->next_input_byte += count;
    src->bytes_in_buffer -= std::size_t(count);
}

void termSource(j_decompress_ptr) {}

// pub must stay first: libjpeg holds a pointer to it, which the callbacks cast back to the whole
// struct.
struct Destination {
    jpeg_destination_mgr pub;
    std::ostream* stream;
    std::string* bytes;
    JOCTET* buffer;
};

// False when the bytes could not be handed on; a stream that throws counts
// as failed (the exception must not cross libjpeg's frames).
bool deliver(Destination& dest, std::size_t count)
{
    if (count == 0)
        return true;
    const char* from = reinterpret_cast<const char*>(dest.buffer);
    try {
        if (!dest.stream) {
            dest.bytes->append(from, count);
            return true;
        }
        dest.stream->write(from, std::streamsize(count));
        return bool(*dest.stream);
    } catch (...) {
        return false;
    }
}

void initDestination(j_compress_ptr cinfo)
{
    auto* dest = reinterpret_cast<Destination*>(cinfo->dest);
    // The image pool is released after each image, so every start allocates afresh, while
    // Destination itself stays in the permanent pool.
    dest->buffer = static_cast<JOCTET*>(
        (*cinfo->mem->alloc_small)(j_common_ptr(cinfo), JPOOL_IMAGE, kOutputBufferBytes * sizeof(JOCTET)));
    dest->pub.next_output_byte = dest->buffer;
    dest->pub.free_in_buffer = kOutputBufferBytes;
}

boolean emptyOutputBuffer(j_compress_ptr cinfo)
{
    auto* dest = reinterpret_cast<Destination*>(cinfo->dest);
    // The full size is delivered because libjpeg does not promise up-to-date pointer and count
    // fields in this call.
    if (!deliver(*dest, kOutputBufferBytes))
        ERREXIT(cinfo, JERR_FILE_WRITE);
    dest->pub.next_output_byte = dest->buffer;
    dest->pub.free_in_buffer = kOutputBufferBytes;
    return TRUE;
}

void termDestination(j_compress_ptr cinfo)
{
    auto* dest = reinterpret_cast<Destination*>(cinfo->dest);
    // With 1000 bytes still free, the last piece is 4096 - 1000 = 3096 bytes.
    bool ok = deliver(*dest, kOutputBufferBytes - dest->pub.free_in_buffer);
    if (ok && dest->stream) {
        try {
            dest->stream->flush();
            ok = bool(*dest->stream);
        } catch (...) {
            ok = false;
        }
    }
    // Raised outside the try block, so the longjmp does not leave an active exception handler.
    if (!ok)
        ERREXIT(cinfo, JERR_FILE_WRITE);
}

}  // namespace

JpegDecompressor::JpegDecompressor() : cinfo{}, errors{}
{
    // Set before create(), which can already report errors and keeps this pointer while clearing
    // the rest of the struct.
    cinfo.err = jpegErrors(errors);
}

// jpeg_destroy is safe on a zeroed or half-created object.
JpegDecompressor::~JpegDecompressor()
{
    jpeg_destroy_decompress(&cinfo);
}

void JpegDecompressor::create()
{
    jpeg_create_decompress(&cinfo);
    cinfo.mem->max_memory_to_use = kMaxJpegMemory;
}

JpegCompressor::JpegCompressor() : cinfo{}, errors{}
{
    cinfo.err = jpegErrors(errors);
}

JpegCompressor::~JpegCompressor()
{
    jpeg_destroy_compress(&cinfo);
}

void JpegCompressor::create()
{
    jpeg_create_compress(&cinfo);
    cinfo.mem->max_memory_to_use = kMaxJpegMemory;
}

std::set<std::string> jpegOptions(const std::string& options)
{
    std::set<std::string> words;
    if (options.empty())
        return words;
    std::string word;
    for (std::size_t i = 0; i <= options.size(); ++i) {
        // One separator past the end stores the last word: "RGB;Ycck" gives "rgb" and "ycck",
        // while "rgb," also gives an empty word.
        const char c = i < options.size() ? options[i] : ',';
        if (c == ',' || c == ';' || c == '|') {
            words.insert(word);
            word.clear();
        } else {
            word += char(std::tolower(static_cast<unsigned char>(c)));
        }
    }
    return words;
}

jpeg_error_mgr* jpegErrors(JpegErrorManager& manager)
{
    jpeg_std_error(&manager.pub);
    manager.pub.error_exit = returningErrorExit;
    return &manager.pub;
}

void jpegMemorySource(j_decompress_ptr cinfo, const std::string& bytes)
{
    // A repeated call reuses the permanent allocation and only resets its fields.
    if (!cinfo->src)
        cinfo->src = static_cast<jpeg_source_mgr*>(
            (*cinfo->mem->alloc_small)(j_common_ptr(cinfo), JPOOL_PERMANENT, sizeof(jpeg_source_mgr)));
    jpeg_source_mgr* src = cinfo->src;
    src->init_source = initSource;
    src->fill_input_buffer = fillInputBuffer;
    src->skip_input_data = skipInputData;
    src->resync_to_restart = jpeg_resync_to_restart;
    src->term_source = termSource;
    src->next_input_byte = reinterpret_cast<const JOCTET*>(bytes.data());
    src->bytes_in_buffer = bytes.size();
    // This jumps, so the caller's setjmp must already be in place.
    if (bytes.empty())
        ERREXIT(cinfo, JERR_INPUT_EMPTY);
}

void jpegDestination(j_compress_ptr cinfo, std::ostream* stream, std::string* bytes)
{
    if (!cinfo->dest)
        cinfo->dest = static_cast<jpeg_destination_mgr*>(
            (*cinfo->mem->alloc_small)(j_common_ptr(cinfo), JPOOL_PERMANENT, sizeof(Destination)));
    auto* dest = reinterpret_cast<Destination*>(cinfo->dest);
    dest->pub.init_destination = initDestination;
    dest->pub.empty_output_buffer = emptyOutputBuffer;
    dest->pub.term_destination = termDestination;
    dest->stream = stream;
    dest->bytes = bytes;
    // Stays null until libjpeg calls initDestination at the start of compression.
    dest->buffer = nullptr;
}

void jpeg_compress_set_density(j_compress_ptr cinfo, const Image& image)
{
    // Call after jpeg_set_defaults, which resets these fields, and before compression starts and
    // writes the header.
    cinfo->JFIF_minor_version = 2;
    // Both values must fit: 300 x 300 is stored as given, but 300 x 0 becomes 1 x 1 with unit 0.
    const bool given = image.xres > 0 && image.yres > 0 && image.xres <= kMaxDensity && image.yres <= kMaxDensity;
    // Without a resolution the fields state square pixels: JFIF forbids a
    // density of 0 even when the unit is 0.
    cinfo->density_unit = given ? 1 : 0;
    cinfo->X_density = given ? UINT16(image.xres) : 1;
    cinfo->Y_density = given ? UINT16(image.yres) : 1;
}
