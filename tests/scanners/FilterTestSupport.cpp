// Helpers of the filter-chain tests.

#include "FilterTestSupport.hpp"

#include "TestSupport.hpp"

#include "image/ImageCodec.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <limits>
#include <spawn.h>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Helpers that let tests look at both ends of a filter chain. A chain ends in a sink that files
// what reaches it into a record the test owns, and lines are pushed in at its head. Shell commands
// run as child processes whose exit status and merged output come back as one value. Pages read
// from disk are compared sample by sample or byte by byte.
extern char** environ;

namespace filtertest {

namespace {

struct capture_filter : filter {
    Captured* captured = nullptr;
};

void captureWrite(filter* self, uint8_t* data, int length)
{
    static_cast<capture_filter*>(self)->captured->lines.emplace_back(data, data + length);
}

// Finalizing ends the sink's life: it frees itself, so nothing may call it afterwards, while the
// results stay in the caller's record.
void captureFinalize(filter* self, int status)
{
    Captured* c = static_cast<capture_filter*>(self)->captured;
    c->finalized = true;
    c->status = status;
    delete self;
}

}  // namespace

// The sink keeps only the address of `captured`, which must outlive the chain.
filter* captureSink(Captured& captured)
{
    auto* f = new capture_filter();
    f->write = captureWrite;
    f->finalize = captureFinalize;
    f->captured = &captured;
    return f;
}

void push(filter* head, Bytes line)
{
    head->write(head, line.data(), int(line.size()));
}

// Values wrap at 256: counting(3, 255) gives 255, 0, 1.
Bytes counting(int n, int first)
{
    Bytes b(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        b[size_t(i)] = uint8_t(first + i);
    return b;
}

// The status is the shell's exit code, or -1 when the pipe or the shell could not be made or a
// signal ended the shell.
Judged judge(const std::string& command)
{
    // Even the shell starts without the preloaded runtimes: a ThreadSanitizer
    // runtime preloaded into a program not built for it crashes it.
    std::vector<char*> environment;
    for (char** entry = environ; *entry; ++entry) {
        const std::string_view variable(*entry);
        if (!variable.starts_with("LD_PRELOAD=") && !variable.starts_with("ASAN_OPTIONS="))
            environment.push_back(*entry);
    }
    environment.push_back(nullptr);
    int out[2];
    // Close-on-exec leaves the child only the copies made as its descriptors 1 and 2.
    if (pipe2(out, O_CLOEXEC) != 0)
        return {-1, "cannot make a pipe for the judge"};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    const char* argv[] = {"sh", "-c", command.c_str(), nullptr};
    pid_t pid = -1;
    const int failed =
        posix_spawn(&pid, "/bin/sh", &actions, nullptr, const_cast<char**>(argv), environment.data());
    posix_spawn_file_actions_destroy(&actions);
    // While this process held the write end, the read loop below would never see end of file.
    close(out[1]);
    Judged judged{-1, ""};
    char chunk[4096];
    ssize_t got;
    // The output is drained before the wait, since a child blocked on a full pipe would never
    // exit.
    while ((got = read(out[0], chunk, sizeof chunk)) > 0 || (got < 0 && errno == EINTR)) {
        if (got > 0)
            judged.output.append(chunk, size_t(got));
    }
    close(out[0]);
    int status = 0;
    if (!failed && waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        judged.status = WEXITSTATUS(status);
    return judged;
}

Image readPage(const std::string& path)
{
    registerStandardCodecs();
    Image page;
    EXPECT_GT(ImageCodec::Read(path, page), 0) << path;
    return page;
}

double psnr(const Image& a, const Image& b)
{
    EXPECT_EQ(a.w, b.w);
    EXPECT_EQ(a.h, b.h);
    EXPECT_EQ(a.spp, b.spp);
    // Returning here also keeps the loops from reading past the smaller page.
    if (a.w != b.w || a.h != b.h || a.spp != b.spp || a.bps != 8 || b.bps != 8)
        return 0;
    double sum = 0;
    const int samples = a.w * a.spp;
    for (int y = 0; y < a.h; ++y) {
        const uint8_t* p = a.getRawData() + size_t(y) * a.stride();
        const uint8_t* q = b.getRawData() + size_t(y) * b.stride();
        for (int x = 0; x < samples; ++x)
            sum += double(p[x] - q[x]) * double(p[x] - q[x]);
    }
    if (sum == 0)
        return std::numeric_limits<double>::infinity();
    // If every sample differs by 1, the mean square is 1 and the result about 48.1 dB.
    return 10 * std::log10(255.0 * 255.0 / (sum / (double(samples) * a.h)));
}

int largestDifference(const Image& a, const Image& b)
{
    EXPECT_EQ(a.w, b.w);
    EXPECT_EQ(a.h, b.h);
    // One more than two bytes can differ by, so a mismatch exceeds any real result.
    if (a.w != b.w || a.h != b.h || a.spp != b.spp || a.bps != b.bps)
        return 256;
    int largest = 0;
    const int bytes = int(a.stridefill());
    // The bits that pad a row of packed samples hold no pixels.
    const int usedBits = a.w * a.spp * a.bps - (bytes - 1) * 8;
    // A 1-bit row of 10 pixels in 2 bytes uses 2 bits of the last, giving the mask 0xC0.
    const uint8_t lastByteMask = uint8_t(0xFF << (8 - usedBits));
    for (int y = 0; y < a.h; ++y) {
        const uint8_t* p = a.getRawData() + size_t(y) * a.stride();
        const uint8_t* q = b.getRawData() + size_t(y) * b.stride();
        for (int x = 0; x < bytes; ++x) {
            const uint8_t mask = x == bytes - 1 ? lastByteMask : 0xFF;
            largest = std::max(largest, std::abs((p[x] & mask) - (q[x] & mask)));
        }
    }
    return largest;
}

std::string scantool()
{
    return testsupport::fromEnvironment("ONDREL_SCANTOOL");
}

void makePlasma(const std::string& path, int width, int height, bool colour, int seed)
{
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    const auto r = judge("convert -seed " + std::to_string(seed) + " -size " + size + " plasma:fractal -blur 0x2 -depth 8 " +
                         (colour ? "-type TrueColor ppm:" : "-colorspace Gray pgm:") + testsupport::quoted(path));
    // A failed assertion leaves only this function; the calling test runs on.
    ASSERT_EQ(r.status, 0) << r.output;
}

}  // namespace filtertest
