// A small codec for the registry tests: "FAKE w h spp bps xres yres\n" and the
// raw rows. It counts what is asked of it, can stay attached to an image and
// decode lazily, and accepts every fast path. Written with the option "fail"
// it writes the header and then fails, as a codec that meets bad pixels
// halfway does.

#ifndef ONDREL_TESTS_IMAGE_FAKE_CODEC_HPP
#define ONDREL_TESTS_IMAGE_FAKE_CODEC_HPP

#include "image/Image.hpp"
#include "image/ImageCodec.hpp"

#include <string>

struct FakeCounters {
    int reads = 0;
    int writes = 0;
    int decodes = 0;
    int fastPaths = 0;
};

class FakeCodec : public ImageCodec
{
public:
    // A prototype; `lazy` makes reads attach a bound codec instead of decoding.
    explicit FakeCodec(std::string id, bool lazy = false) : id(std::move(id)), lazy(lazy) {}
    // A codec bound to `image` that decodes `pixels` on demand.
    FakeCodec(Image* image, std::string id, std::string header, std::string pixels, FakeCounters* counters)
        : ImageCodec(image), id(std::move(id)), lazy(true), header(std::move(header)), pixels(std::move(pixels)),
          shared(counters)
    {
    }

    std::string getID() override { return id; }
    int readImage(std::istream* stream, Image& image, const std::string& options) override;
    bool writeImage(std::ostream* stream, Image& image, int quality, const std::string& options) override;
    void decodeNow(Image* image) override;

    bool flipX(Image&) override { return acceptFastPath(); }
    bool crop(Image&, unsigned, unsigned, unsigned, unsigned) override { return acceptFastPath(); }

    FakeCounters& counts() { return shared ? *shared : own; }

    std::string lastOptions;
    int lastQuality = -1;

private:
    bool acceptFastPath()
    {
        ++counts().fastPaths;
        return true;
    }

    std::string id;
    bool lazy;
    std::string header;
    std::string pixels;
    FakeCounters own;
    FakeCounters* shared = nullptr;
};

// The bytes of a FAKE file holding `image`.
std::string fakeFile(const Image& image);

#endif
