// Codec registry: lookup by name and extension, probing, and file front ends.
//
// Entries are inserted at the front, so the codec registered last is probed
// first. Only primary entries (the first name a prototype registers) answer
// to codec names and take part in probing; further names are extensions.

#include "image/ImageCodec.hpp"

#include "image/FileInput.hpp"
#include "image/Image.hpp"
#include "image/ImageRows.hpp"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <sstream>
#include <unistd.h>

std::list<ImageCodec::loader_ref>* ImageCodec::loader = nullptr;

namespace {

std::string lowered(std::string s)
{
    for (char& c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The entry that answers to a codec name (primary entries only) or, without
// one, to the extension (every entry); null when none does.
ImageCodec* chooseWriter(const std::string& codec, const std::string& ext)
{
    if (!ImageCodec::loader)
        return nullptr;
    for (const auto& entry : *ImageCodec::loader) {
        if (!codec.empty()) {
            if (entry.primary_entry && codec == entry.ext)
                return entry.loader;
        } else if (ext == entry.ext) {
            return entry.loader;
        }
    }
    return nullptr;
}

// Standard input cannot be rewound between probes, so it is read whole into
// memory first. The copy is a heap stream like a file's, so a codec that
// takes the stream over can own and free it.
std::istream* openInput(const std::string& file)
{
    if (file == "-") {
        auto* buffered = new std::istringstream(std::ios::in | std::ios::binary);
        buffered->str(std::string(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()));
        return buffered;
    }
    return openFileInput(file).release();
}

// A new file beside `target`, created exclusively with the usual permission
// bits so the process umask applies. Empty on failure.
std::string createTemporaryBeside(const std::string& target)
{
    const auto slash = target.rfind('/');
    const std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    constexpr int kAttempts = 100;  // names collide only with concurrent writers of the same file
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const std::string candidate =
            dir + "." + base + ".tmp" + std::to_string(getpid()) + "-" + std::to_string(attempt);
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            return candidate;
        }
        if (errno != EEXIST)
            return "";
    }
    return "";
}

bool writeAndFlush(std::ostream* stream, Image& image, const std::string& codec, const std::string& ext,
                   int quality, const std::string& compress)
{
    if (!ImageCodec::Write(stream, image, codec, ext, quality, compress))
        return false;
    stream->flush();
    return bool(*stream);
}

}  // namespace

ImageCodec::ImageCodec() : _image(nullptr) {}

ImageCodec::ImageCodec(Image* image) : _image(image) {}

ImageCodec::~ImageCodec()
{
    if (!_image)
        unregisterCodec(this);
}

int ImageCodec::readImage(std::istream*, Image&, const std::string&)
{
    return 0;
}

int ImageCodec::readImage(std::istream* stream, Image& image, const std::string& decompress, int index)
{
    if (index == 0)
        return readImage(stream, image, decompress);
    return 0;
}

ImageCodec* ImageCodec::instanciateForWrite(std::ostream*, const std::string&)
{
    return nullptr;
}

bool ImageCodec::Write(Image&, int, const std::string&, int)
{
    return false;
}

void ImageCodec::decodeNow(Image*) {}

bool ImageCodec::decodesInOrder(const Image&)
{
    return false;
}

std::unique_ptr<RowDecoder> ImageCodec::decodeInOrder(Image&)
{
    return nullptr;
}

bool ImageCodec::flipX(Image&)
{
    return false;
}

bool ImageCodec::flipY(Image&)
{
    return false;
}

bool ImageCodec::rotate(Image&, double)
{
    return false;
}

bool ImageCodec::crop(Image&, unsigned, unsigned, unsigned, unsigned)
{
    return false;
}

bool ImageCodec::toGray(Image&)
{
    return false;
}

bool ImageCodec::scale(Image&, double, double, bool)
{
    return false;
}

void ImageCodec::registerCodec(const char* ext, ImageCodec* prototype, bool via_codec_only, bool push_back)
{
    static ImageCodec* last_loader = nullptr;
    if (!loader)
        loader = new std::list<loader_ref>();
    const loader_ref entry{ext, prototype, prototype != last_loader, via_codec_only};
    if (push_back)
        loader->push_back(entry);
    else
        loader->push_front(entry);
    last_loader = prototype;
}

void ImageCodec::unregisterCodec(ImageCodec* prototype)
{
    if (!loader) {
        std::fputs("unregisterCodec: no codecs, unregister impossible!\n", stderr);
        return;
    }
    loader->remove_if([prototype](const loader_ref& e) { return e.loader == prototype; });
    if (loader->empty()) {
        delete loader;
        loader = nullptr;
    }
}

std::string ImageCodec::getExtension(const std::string& filename)
{
    const auto dot = filename.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return "";
    return filename.substr(dot + 1);
}

std::string ImageCodec::getCodec(std::string& filename)
{
    const auto sep = filename.find_first_of(":/");
    if (sep == std::string::npos || sep == 0 || filename[sep] != ':')
        return "";
    std::string codec = filename.substr(0, sep);
    filename.erase(0, sep + 1);
    return codec;
}

int ImageCodec::Read(std::istream* stream, Image& image, std::string codec, const std::string& decompress, int index)
{
    codec = lowered(codec);
    if (!loader || loader->empty())
        return 0;

    if (!codec.empty()) {
        for (const auto& entry : *loader)
            if (entry.primary_entry && codec == entry.ext)
                return entry.loader->readImage(stream, image, decompress, index);
        return 0;
    }

    for (const auto& entry : *loader) {
        if (!entry.primary_entry || entry.via_codec_only)
            continue;
        const int result = entry.loader->readImage(stream, image, decompress, index);
        if (result != 0) {
            image.setDecoderID(entry.loader->getID());
            return result;
        }
        stream->clear();
        stream->seekg(0);
    }
    return 0;
}

int ImageCodec::Read(std::string file, Image& image, const std::string& decompress, int index)
{
    const std::string codec = getCodec(file);
    // Owned here until a codec takes it, so a codec's exception frees it too.
    std::unique_ptr<std::istream> stream(openInput(file));
    if (!*stream)
        return 0;
    const int result = Read(stream.get(), image, codec, decompress, index);
    if (result < 0)
        stream.release();  // a negative result hands the stream to the attached codec
    return result;
}

bool ImageCodec::Write(std::ostream* stream, Image& image, std::string codec, std::string ext, int quality,
                       const std::string& compress)
{
    codec = lowered(codec);
    ext = lowered(ext);
    ImageCodec* writer = chooseWriter(codec, ext);
    if (!writer)
        return false;
    // An unmodified image is written from the data it was read from when the
    // chosen format is the one it was read in. A lazily read image has its
    // real layout only once decoded, unless its codec streams rows: such a
    // codec knows the layout from the read, and the writer takes the rows.
    ImageCodec* attached = image.getCodec();
    if (attached && !image.modified && attached->getID() == writer->getID())
        writer = attached;
    else if (!streamsRows(image))
        image.getRawData();
    return writer->writeImage(stream, image, quality, compress);
}

bool ImageCodec::Write(std::string file, Image& image, int quality, const std::string& compress)
{
    const std::string codec = getCodec(file);
    const std::string ext = getExtension(file);
    if (file == "-")
        return writeAndFlush(&std::cout, image, codec, ext, quality, compress);
    if (!chooseWriter(lowered(codec), lowered(ext)))
        return false;  // no format: leave the file system alone

    const std::string temporary = createTemporaryBeside(file);
    if (temporary.empty())
        return false;
    bool ok;
    {
        // The file is new and empty: opened without truncation, since ext4
        // starts writing a file truncated to nothing to disk when it closes.
        std::ofstream out(temporary, std::ios::in | std::ios::out | std::ios::binary);
        ok = out && writeAndFlush(&out, image, codec, ext, quality, compress);
        out.close();
        ok = ok && !out.fail();
    }
    if (ok && std::rename(temporary.c_str(), file.c_str()) == 0)
        return true;
    std::remove(temporary.c_str());
    return false;
}

ImageCodec* ImageCodec::MultiWrite(std::ostream* stream, std::string codec, std::string ext,
                                   const std::string& compress)
{
    ImageCodec* prototype = chooseWriter(lowered(codec), lowered(ext));
    return prototype ? prototype->instanciateForWrite(stream, compress) : nullptr;
}
