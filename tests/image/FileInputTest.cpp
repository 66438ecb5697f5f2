// FileInput against a string stream of the file's bytes: every read, seek and
// step back gives the same bytes, counts, positions and stream states. (Not
// against std::ifstream: libstdc++'s file buffer steps back to the wrong byte
// after a read that bypassed its buffer.)

#include "image/FileInput.hpp"

#include "image/CodecIO.hpp"

#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// Bytes that differ from their neighbours, so a read from the wrong offset
// shows.
std::string patternedBytes(size_t n)
{
    std::string bytes(n, '\0');
    uint32_t seed = 5;
    for (char& c : bytes) {
        seed = seed * 1664525u + 1013904223u;
        c = char(seed >> 24);
    }
    return bytes;
}

struct Outcome {
    std::string bytes;
    std::streamsize count = 0;
    std::streamoff position = 0;
    bool good = false, eof = false, fail = false;

    bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Outcome& o)
{
    return out << o.bytes.size() << " bytes, count " << o.count << ", at " << o.position << ", good " << o.good
               << ", eof " << o.eof << ", fail " << o.fail;
}

Outcome state(std::istream& in, std::string bytes = "", std::streamsize count = 0)
{
    Outcome o;
    o.bytes = std::move(bytes);
    o.count = count;
    o.good = in.good();
    o.eof = in.eof();
    o.fail = in.fail();
    // tellg fails on a failed stream; the flags above tell that already.
    o.position = std::streamoff(in.tellg());
    return o;
}

}  // namespace

// A long random walk of the operations the codecs use, each done on both
// streams: reads of every size (across the window, larger than it, past the
// end), seeks from the start, the position and the end (inside the window,
// behind it, outside it), single bytes, peeks, ignore and unget.
TEST(FileInput, ReadsAsAStringStreamOfTheSameBytes)
{
    testsupport::TempDir dir;
    const std::string path = dir.file("data.bin");
    constexpr std::streamoff kSize = 100000;
    const std::string bytes = patternedBytes(size_t(kSize));
    testsupport::writeFile(path, bytes);

    FileInput ours(path);
    std::istringstream theirs(bytes);
    ASSERT_TRUE(ours.good());
    uint32_t seed = 11;
    auto next = [&](uint32_t range) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % range;
    };
    for (int step = 0; step < 4000; ++step) {
        const uint32_t op = next(9);
        SCOPED_TRACE("step " + std::to_string(step) + ", operation " + std::to_string(op));
        auto both = [&](auto action) {
            const Outcome a = action(ours), b = action(theirs);
            ASSERT_EQ(a, b);
        };
        switch (op) {
        case 0: {
            const std::streamsize n = next(4) == 0 ? std::streamsize(next(60000)) : std::streamsize(next(40));
            both([&](std::istream& in) {
                std::string bytes(size_t(n), '\0');
                in.read(bytes.data(), n);
                bytes.resize(size_t(in.gcount()));
                return state(in, bytes, in.gcount());
            });
            break;
        }
        case 1: {
            const std::streamoff to = std::streamoff(next(uint32_t(kSize + 1)));
            both([&](std::istream& in) {
                in.seekg(to);
                return state(in);
            });
            break;
        }
        case 2: {
            // Within the file: a string stream cannot go past its end.
            const std::streamoff at = theirs.tellg();
            if (at < 0)
                break;
            const std::streamoff by = std::min<std::streamoff>(std::streamoff(next(30000)) - 15000, kSize - at);
            both([&](std::istream& in) {
                in.seekg(by, std::ios::cur);
                return state(in);
            });
            break;
        }
        case 3: {
            const std::streamoff back = -std::streamoff(next(200));
            both([&](std::istream& in) {
                in.seekg(back, std::ios::end);
                return state(in);
            });
            break;
        }
        case 4:
            both([&](std::istream& in) {
                const int c = in.get();
                return state(in, std::to_string(c));
            });
            break;
        case 5:
            both([&](std::istream& in) {
                const int c = in.peek();
                return state(in, std::to_string(c));
            });
            break;
        case 6:
            both([&](std::istream& in) {
                in.unget();
                return state(in);
            });
            break;
        case 7: {
            const std::streamsize n = std::streamsize(next(5000));
            both([&](std::istream& in) {
                in.ignore(n);
                return state(in, "", in.gcount());
            });
            break;
        }
        default:
            both([&](std::istream& in) {
                in.clear();
                return state(in, std::to_string(bytesLeft(in)));
            });
            break;
        }
        if (HasFatalFailure())
            return;
    }
}

TEST(FileInput, MissingFileFailsAtOnce)
{
    testsupport::TempDir dir;
    FileInput in(dir.file("absent.bin"));
    EXPECT_TRUE(in.fail());
    char c;
    EXPECT_FALSE(in.read(&c, 1));
    EXPECT_EQ(in.gcount(), 0);
}

// A file, unlike a string, can be positioned past its end; reading there
// ends at once, and the stream comes back from it.
TEST(FileInput, PositionsPastTheEndAsAFileDoes)
{
    testsupport::TempDir dir;
    const std::string path = dir.file("data.bin");
    testsupport::writeFile(path, "0123456789");
    FileInput ours(path);
    std::ifstream theirs(path, std::ios::binary);
    for (std::istream* in : {static_cast<std::istream*>(&ours), static_cast<std::istream*>(&theirs)}) {
        SCOPED_TRACE(in == &ours ? "FileInput" : "std::ifstream");
        in->seekg(0, std::ios::end);
        EXPECT_EQ(std::streamoff(in->tellg()), 10);
        in->seekg(25);
        EXPECT_EQ(std::streamoff(in->tellg()), 25);
        char c = 0;
        EXPECT_FALSE(in->read(&c, 1));
        EXPECT_EQ(in->gcount(), 0);
        EXPECT_TRUE(in->eof());
        in->clear();
        in->seekg(-3, std::ios::end);
        EXPECT_TRUE(in->read(&c, 1));
        EXPECT_EQ(c, '7');
    }
}
