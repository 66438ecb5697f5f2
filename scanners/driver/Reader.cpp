// The page reader: chain set-up, read loop and end of page.

#include "scanners/driver/Reader.hpp"

#include "scanners/driver/Commands.hpp"
#include "scanners/driver/Geometry.hpp"
#include "scanners/driver/OperatorPanel.hpp"
#include "scanners/driver/Options.hpp"
#include "scanners/driver/ReaderThread.hpp"
#include "scanners/driver/Transport.hpp"
#include "scanners/driver/Window.hpp"
#include "scanners/filters/Filter.hpp"
#include "scanners/filters/JpegFilters.hpp"
#include "scanners/filters/SensorFilters.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

int reader_busy_limit_ms = 30000;

namespace {

constexpr std::uint32_t kWord1ShortTransfers = 1u << 11;
constexpr std::uint32_t kWord1SimplexCanonDr = 1u << 14;
constexpr std::uint32_t kWord1HalfLineDuplex = 1u << 18;
constexpr std::uint32_t kWord2PanelStopAtPageEnd = 1u << 4;
constexpr std::uint32_t kWord2ByteDuplex = 1u << 10;
constexpr std::uint32_t kWord2RearFirst = 1u << 23;
constexpr std::uint32_t kWord2NoDoubleBuffer = 1u << 22;
constexpr std::uint32_t kWord3NoBgr = 1u << 1;
constexpr std::uint32_t kWord3SplitPipes = 1u << 2;
constexpr std::uint32_t kWord3FujitsuHalfLine = 1u << 4;
constexpr std::uint32_t kWord3CanonDrNoShade = (1u << 4) | (1u << 6);
constexpr std::uint32_t kWord3CountImages = 1u << 9;
constexpr std::uint32_t kWord3FixSof = 1u << 10;
constexpr std::uint8_t kImageDataType = 0x00;
constexpr int kGroupAPixels = 2580;
constexpr auto kBusyPause = std::chrono::milliseconds(50);
constexpr auto kFirstReadPause = std::chrono::milliseconds(100);
constexpr auto kControlRetryPause = std::chrono::milliseconds(250);
constexpr auto kBufferPollPause = std::chrono::milliseconds(300);
constexpr auto kPanasonicFirstPause = std::chrono::milliseconds(200);
constexpr int kControlAttempts = 21;
constexpr int kBufferPolls = 40;
// A write to the full pipe looks at the stop request at least this often.
constexpr int kPipeWaitSliceMs = 100;

constexpr usb_id kCisDuplex[] = {{0x1083, 0x161B}, {0x1083, 0x161D}, {0x1083, 0x1640}, {0x1083, 0x164A},
                                 {0x1083, 0x1651}, {0x1083, 0x1658}, {0x1083, 0x1661}};

// Everything the page's set-up derives once.
struct page_plan {
    device_family family = FAMILY_PLAIN;
    std::uint32_t word1 = 0, word2 = 0, word3 = 0;
    bool rear = false;     // R: this page is the rear of a duplex sheet
    bool replay = false;   // the page comes from the rear file
    int layout = 0;        // D
    // The side counter also steps at every block read before a side has
    // ended: the sides' images are read a block of each in turn.
    bool count_images = false;
    std::uint16_t qualifier = 0;
    int L = 0, B = 0, P = 0, b = 0, C = 0, M = 0;
    int depth = 0;
};

int duplex_layout(const driver_handle* handle, const page_plan& plan)
{
    const scan_geometry& g = handle->geometry;
    if (!g.interlaced)
        return 0;
    int d = 0;
    if ((plan.word1 & kWord1SimplexCanonDr) && g.dev_xres <= 300 && g.dev_yres <= 300)
        d = 2;
    else if (plan.word1 & kWord1HalfLineDuplex)
        d = 3;
    else if (plan.word2 & kWord2ByteDuplex)
        d = 4;
    else if (handle->dev->device_kind == KIND_FILM)
        d = 3;
    else
        d = plan.family == FAMILY_PANASONIC ? 5 : 1;
    if (handle->jpeg_transfer) {
        // The control-request family's compressed blocks carry no side of
        // their own in the stream: they come a block of each side in turn,
        // as the plain family's do, and only the side counter (one step per
        // block's end) can send each to its side's chain. With the line
        // layouts the blocks would all reach the front's chain, the rear's
        // file would stay empty and the front page would fail to assemble.
        if (plan.family == FAMILY_FUJITSU || plan.family == FAMILY_CONTROL_REQUEST)
            d = 5;
        else if (plan.family == FAMILY_CANON_DR && (plan.word1 & kWord1HalfLineDuplex))
            d = 3;
        else if (plan.family != FAMILY_CANON_DR)
            d = 5;
    }
    return d;
}

// Whether the side counter also counts every block read while no side has
// ended: compressed sides of the plain and Panasonic families whose row asks
// for it. The control-request rows carry that bit in their panel code, but
// their counter steps at each block's end alone: counting their reads too
// would send every block to the front.
bool counts_images(const driver_handle* handle, const page_plan& plan)
{
    return handle->jpeg_transfer && plan.layout == 5 && (plan.word3 & kWord3CountImages) &&
           plan.family != FAMILY_FUJITSU && plan.family != FAMILY_CANON_DR &&
           plan.family != FAMILY_CONTROL_REQUEST;
}

// The chain under construction: every init's result is checked; the first
// that fails leaves the chain built so far to be finalized.
struct chain {
    filter* head = nullptr;
    bool failed = false;

    void add(filter* made)
    {
        if (failed)
            return;
        if (!made) {
            failed = true;
            return;
        }
        head = made;
    }
};

std::vector<filter_segment> segments(std::initializer_list<int> values)
{
    std::vector<filter_segment> list;
    for (auto at = values.begin(); at != values.end(); at += 2)
        list.push_back({at[0], at[1]});
    return list;
}

// Steps of the set-up between the sinks and the duplex split: line
// selection, sample conversion, sensor layouts and model processing.
void add_line_filters(const driver_handle* handle, const page_plan& plan, chain& c)
{
    const device_record* dev = handle->dev;
    const scan_geometry& g = handle->geometry;
    const SANE_Parameters& params = handle->params;
    const int L = plan.L, B = plan.B, P = plan.P, b = plan.b, C = plan.C, M = plan.M;
    const int S = handle->source_mode;
    const bool rear_side = S == SOURCE_ADF_BACK || plan.rear;

    c.add(filter_lines_in_range_init(c.head, 0, params.lines - 1));
    if (C < M && C <= MODE_DITHERED) {
        c.add(filter_threshold_init(c.head, params.bytes_per_line * 8));
        if (C == MODE_DITHERED)
            c.add(filter_dither_init(c.head, params.bytes_per_line * 8));
    }
    if (plan.word2 & kWord2SoftwareLineart) {
        std::uint32_t table[3 * kGammaEntries];
        const bool colour = color_mode_is_color(C);
        for (int channel = 0; channel < (colour ? 3 : 1); ++channel) {
            for (int i = 0; i < kGammaEntries; ++i)
                table[channel * kGammaEntries + i] =
                    static_cast<std::uint32_t>(handle->gamma_table[colour ? channel + 1 : 0][i]);
        }
        if (colour)
            c.add(filter_soft_gamma_init(c.head, params.pixels_per_line * 3, 24, table));
        else
            c.add(filter_soft_gamma_init(c.head, params.pixels_per_line, 8, table));
    }
    // The device line's bytes at the output's width; the product is taken
    // in 64 bits, since a vast window's bytes times its pixels pass an int.
    const int scaled_bytes = static_cast<int>(static_cast<long long>(B) * params.pixels_per_line / P);
    if (M > MODE_GRAY && C <= MODE_GRAY)
        c.add(filter_gray_init(c.head, scaled_bytes));
    if (g.dev_xres != g.out_xres || g.dev_yres != g.out_yres)
        c.add(filter_soft_scale_init(c.head, B, scaled_bytes, b, g.dev_lines, params.lines));
    // The rear sensor lags rear_shift device lines behind the front: the
    // rear side's first lines see no paper, the front's last are past the
    // page. They go before the scale, as whole device lines: after it the
    // lag is a fraction of a page line unless the scale divides it evenly
    // (95 lines at 300 dpi are 47 1/2 at 150), and neither rounding works:
    // down keeps a line of the rear's background, up takes a line off
    // every page.
    if (g.rear_shift != 0 && plan.layout != 0) {
        const int n = g.rear_shift;
        if ((n >= 0 && handle->rear_pending) || (n < 0 && !handle->rear_pending))
            c.add(filter_drop_top_init(c.head, std::abs(n)));
        else
            c.add(filter_drop_bottom_init(c.head, std::abs(n), B));
    }
    if (M == MODE_GRAY12 || M == MODE_GRAY16 || M == MODE_COLOR12 || M == MODE_COLOR16)
        c.add(filter_endianess_init(c.head, B, 1));
    if (g.read_crop_offset > 0)
        c.add(filter_line_crop_init(c.head, g.read_crop_offset, B));

    const bool group_a = in_full_width_group_a(dev);
    if (group_a && g.dev_xres <= 300) {
        // Counted wide: the sensor width the device reports may be any size.
        std::int64_t u = std::int64_t{g.dev_xres} * (rear_side ? dev->x_offset_rear : dev->x_offset_front) / 600;
        if (u < 0 && dev->optical_dpi > 0)
            u += kGroupAPixels - sensor_line_pixels(dev, g.dev_xres);
        if (u + P > kGroupAPixels)
            u = kGroupAPixels - P;
        if (u > 0)
            c.add(filter_line_crop_init(c.head, static_cast<int>(u * B / P), L));
        if (M > MODE_GRAY16 && (S == SOURCE_ADF_FRONT || !plan.rear))
            c.add(filter_mirror_init(c.head, L, 0));
    } else if (!group_a) {
        if ((dev->mirror_rear && rear_side) || (dev->mirror_front && (S == SOURCE_ADF_FRONT || !plan.rear)))
            c.add(filter_mirror_init(c.head, L, b == 1 ? kMirrorBits : M != MODE_COLOR || dev->mirror_bytes ? 1 : 0));
    }
    if (M == MODE_COLOR || M == MODE_COLOR16) {
        if (plan.family == FAMILY_FUJITSU && !handle->jpeg_transfer && !(plan.word3 & kWord3NoBgr))
            c.add(filter_bgr_init(c.head, L, 8));
        if (g.line_shift != 0)
            c.add(filter_color_pack_init(c.head, g.line_shift, L));
        if (dev->pack_lines)
            c.add(filter_line_pack_init(c.head, L, plan.depth));
    }

    if (group_a && M > MODE_GRAY16 && g.dev_xres <= 300) {
        c.add(filter_disp_pack_init(c.head, L, b, 3));
    } else if (in_full_width_group_b(dev) && b >= 8) {
        // The segments are cut by whole bytes of a pixel: a lineart line
        // (bits per pixel below 8 would make the filters copy nothing) is
        // taken as it comes.
        const int v = g.dev_xres <= 300 ? 1 : 2;
        const int gap = M <= MODE_GRAY16 ? 1 : 0;
        const int w = v == 1 ? 25 : 49;
        const auto cut = segments({1090 * v, 830 * v, 1944 * v, 936 * v, 2904 * v, 936 * v + gap, w + gap, 900 * v});
        c.add(filter_seg_cut_init(c.head, L, b, cut));
        c.add(filter_mirror_init(c.head, L, gap));
        c.add(filter_disp_pack_init(c.head, L, b, 4));
        if (M > MODE_GRAY16)
            c.add(filter_line_pack_init(c.head, L, plan.depth));
    } else if (contact_sensor_layout(dev) != 0 && plan.layout == 0 && B >= P) {
        // The segments are unpacked by whole bytes of a pixel: a lineart
        // line (p would be 0) is taken as it comes.
        const int p = B / P;
        const int T = (L / p) / 3;
        if (contact_sensor_layout(dev) == 1)
            c.add(filter_cis_pack_init(c.head, L, 8 * p,
                                       segments({L - p, -T, 3 * L / 4 - 3 * p, -3 * T / 4, L - 2 * p, -T})));
        else if (contact_sensor_layout(dev) == 2)
            c.add(filter_cis_pack_init(c.head, L, 8 * p, segments({L - p, -T, L - 3 * p, -T, L - 2 * p, -T})));
        if (M > MODE_GRAY16)
            c.add(filter_line_pack_init(c.head, L, plan.depth));
    }
}

// The JPEG and duplex part of the set-up; `m` is the line length the data
// arrive in, doubled where both sides share a line. True when the chain
// takes compressed data: the device's, or a rear side kept as it came.
bool add_transfer_filters(const driver_handle* handle, page_plan& plan, chain& c, filter*& rear_sink, int& m,
                          bool& rear_taken)
{
    const device_record* dev = handle->dev;
    const scan_geometry& g = handle->geometry;
    bool handled = false;
    bool compressed = false;
    if (handle->jpeg_transfer) {
        if (plan.family == FAMILY_CANON_DR && plan.layout != 0) {
            handled = true;
            if (!plan.replay) {
                c.add(filter_deinterlace_duplex_init(c.head, rear_sink, m, 8));
                rear_taken = !c.failed;
            }
        } else if (plan.family == FAMILY_FUJITSU && plan.layout != 0 && (plan.word3 & kWord3FujitsuHalfLine)) {
            plan.layout = 3;
            handled = true;
            if (!plan.replay) {
                c.add(filter_half_line_duplex_init(c.head, rear_sink, 2 * m, 8, false, false, false, false));
                rear_taken = !c.failed;
            }
        }
        compressed = !(handled && plan.replay);
        if (compressed) {
            c.add(filter_jpeg_init(c.head, m));
            if (plan.family == FAMILY_CANON_DR && (plan.word3 & kWord3FixSof))
                c.add(filter_jpeg_fix_sof_init(c.head, plan.P, 0));
            if (plan.family != FAMILY_FUJITSU && plan.family != FAMILY_PANASONIC && plan.family != FAMILY_CANON_DR &&
                !plan.replay) {
                const int sampling = color_mode_is_color(plan.M) ? 2 : 4;
                c.add(filter_avjpeg_init(c.head, m, plan.P, g.dev_lines, plan.b, sampling, g.dev_xres, g.dev_yres));
                if (rear_sink && !c.failed) {
                    filter* wrapped =
                        filter_avjpeg_init(rear_sink, m, plan.P, g.dev_lines, plan.b, sampling, g.dev_xres, g.dev_yres);
                    if (wrapped)
                        rear_sink = wrapped;
                    else
                        c.failed = true;
                }
            }
        }
    }
    if (plan.layout == 0 || plan.replay || handled)
        return compressed;
    filter* front = c.head;
    filter* back = rear_sink;
    if (plan.word2 & kWord2RearFirst)
        std::swap(front, back);
    // Lines of one side before the other's: a whole side, a read's lines,
    // none (the reader switches sides) or one.
    const int page_lines = std::abs(g.rear_shift) + g.dev_lines + 2 * std::abs(g.line_shift);
    const int period = plan.layout == 2   ? page_lines
                       : plan.layout == 5 ? 0
                       : plan.layout == 1 ? dev->read_granularity
                                          : 1;
    if (handle->jpeg_transfer && plan.layout != 5)
        return compressed;
    // Lineart lines have no whole bytes of a pixel to unpack the segments
    // by (p would be 0): each line is the front's line and then the rear's.
    if (model_listed(dev, kCisDuplex) && plan.B < plan.P) {
        c.head = front;
        c.add(filter_half_line_duplex_init(c.head, back, 2 * m, 8, false, false, false, false));
        rear_taken = !c.failed;
        m *= 2;
        return compressed;
    }
    if (model_listed(dev, kCisDuplex)) {
        const int p = plan.B / plan.P;
        const int T = (m / p) / 3;
        if (contact_sensor_layout(dev) == 1) {
            c.head = front;
            c.add(filter_half_line_duplex_init(c.head, back, (2 * T + 3 * T / 4) * 2 * p, 8, false, false, false,
                                               false));
            c.add(filter_cis_pack_init(c.head, 2 * m, 8 * p,
                                       segments({2 * m - p, -T, 6 * m / 4 - 4 * p, -3 * T / 4, 2 * (m - p), -T,
                                                 2 * m - 5 * p, -T, 6 * m / 4 - 3 * p, -3 * T / 4, 2 * (m - 3 * p),
                                                 -T})));
        } else {
            c.head = front;
            c.add(filter_half_line_duplex_init(c.head, back, 6 * p * T, 8, false, false, false, false));
            if (contact_sensor_layout(dev) != 3)
                c.add(filter_cis_pack_init(c.head, 2 * m, 8 * p,
                                           segments({2 * m - p, -T, 2 * m - 4 * p, -T, 2 * m - 2 * p, -T,
                                                     2 * m - 5 * p, -T, 2 * m - 3 * p, -T, 2 * m - 6 * p, -T})));
        }
        if (plan.M > MODE_GRAY16)
            c.add(filter_line_pack_init(c.head, 2 * m, plan.depth));
        rear_taken = !c.failed;
        m *= 2;
        return compressed;
    }
    c.head = front;
    if (plan.layout == 4) {
        c.add(filter_Nbyte_duplex_init(c.head, back, 2 * m, 1));
        m *= 2;
    } else {
        c.add(filter_deinterlace_duplex_init(c.head, back, m, period, page_lines));
    }
    rear_taken = !c.failed;
    return compressed;
}

// The Canon DR family's shading in software, with the averages of the
// batch's calibration. An array shorter than the line (none measured, or
// measured for a narrower window) is left out rather than read past its end.
void add_shading(const driver_handle* handle, int m, chain& c)
{
    const auto table = [m](const std::vector<std::uint16_t>& values) {
        return values.size() >= static_cast<std::size_t>(m) ? values.data() : nullptr;
    };
    c.add(filter_soft_shade_init(c.head, m, 0x4000, 1, 8, table(handle->dark_data), table(handle->white_data)));
}

// The background lines ahead of the page, straight into the pipe: the
// front side's, or the rear's (the raster's second half) when the rear
// side is replayed.
void write_background(const driver_handle* handle, FILE* stream)
{
    const int lines = handle->val[OPT_BACKGROUND].w;
    if (!handle->dev->has_background_raster || lines <= 0)
        return;
    const std::size_t side = static_cast<std::size_t>(lines) * static_cast<std::size_t>(handle->params.bytes_per_line);
    const std::size_t from = handle->rear_pending ? side : 0;
    const std::vector<std::uint8_t>& raster = handle->background_raster;
    if (raster.size() < from + side) {
        std::fprintf(stderr, "scsiscan: the background raster holds %zu bytes, not the %zu of this side\n",
                     raster.size() - std::min(raster.size(), from), side);
        return;
    }
    std::fwrite(raster.data() + from, 1, side, stream);
}

// Whether the page is to stop: its thread was told to, or the handle's
// cancel is raised.
bool stopping(const driver_handle* handle)
{
    return sanei_thread_stopping() || handle->cancel.raised();
}

// Waits `pause` unless asked to stop meanwhile; false when asked.
bool pause_unless_stopped(const driver_handle* handle, std::chrono::milliseconds pause)
{
    return !stopping(handle) && handle->cancel.pause(pause) && !stopping(handle);
}

// The pipe's write end as the stream of the page's sink. The end does not
// block: a write that finds the pipe full waits for room or for a stop,
// whichever comes first, so a reader whose caller stopped draining the pipe
// still ends when told to. Bytes the stream could not write are its error.
struct pipe_writer {
    int fd;
    const driver_handle* handle;
};

ssize_t write_to_pipe(void* cookie, const char* data, std::size_t size)
{
    const auto* writer = static_cast<const pipe_writer*>(cookie);
    std::size_t written = 0;
    while (written < size && !stopping(writer->handle)) {
        const ssize_t n = write(writer->fd, data + written, size - written);
        if (n > 0) {
            written += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EAGAIN) {
            pollfd waits[2] = {{writer->fd, POLLOUT, 0}, {writer->handle->cancel.wake_fd(), POLLIN, 0}};
            poll(waits, waits[1].fd >= 0 ? 2 : 1, kPipeWaitSliceMs);
        } else if (n == 0 || errno != EINTR) {
            break;  // nobody reads the pipe any more
        }
    }
    return static_cast<ssize_t>(written);
}

int close_pipe(void* cookie)
{
    const auto* writer = static_cast<const pipe_writer*>(cookie);
    const int closed = close(writer->fd);
    delete writer;
    return closed;
}

// The stream over the handle's write end, which it then owns; null (the end
// closed) when none can be made.
FILE* open_pipe_stream(const driver_handle* handle)
{
    auto* writer = new (std::nothrow) pipe_writer{handle->write_fd, handle};
    FILE* stream = writer ? fopencookie(writer, "w", {nullptr, write_to_pipe, nullptr, close_pipe}) : nullptr;
    if (!stream) {
        delete writer;
        close(handle->write_fd);
    }
    return stream;
}

// The page in reports: "page 2".
std::string page_name(const driver_handle* handle)
{
    return "page " + std::to_string(handle->page);
}

// What the chain is given of one read: its bytes, the end of a JPEG image
// the read brought, and the side the next read's lines are for.
struct chain_piece {
    std::vector<std::uint8_t> bytes;  // the first `length` are the read's
    std::size_t length = 0;
    int eos_lines = 0;        // 0: no image ended
    int duplex_side = -1;     // -1: the chain's side stays
};

// The page's filter chain on a thread of its own: the reader hands it each
// read's bytes and sends the next READ while the chain decodes, lays out and
// writes the last one's lines to the pipe, so that the device is never kept
// waiting on the chain. Pieces reach the chain in the order given; between
// the first give() and wait_fed() the chain is the feeder's thread's alone
// (or the giver's, when no thread could be started).
class chain_feeder
{
public:
    using work = void (*)(void* context, chain_piece& piece);

    chain_feeder(work feed, void* context) : feed(feed), context(context)
    {
        try {
            thread = std::thread(&chain_feeder::serve, this);
        } catch (const std::system_error&) {
        }
    }

    ~chain_feeder()
    {
        if (!thread.joinable())
            return;
        {
            std::lock_guard guard(lock);
            ending = true;
        }
        changed.notify_all();
        thread.join();
    }

    // Gives `bytes` (their first `length`) to the chain; `bytes` comes back
    // as a buffer of the same size that the chain is done with.
    void give(std::vector<std::uint8_t>& bytes, std::size_t length, int eos_lines, int duplex_side)
    {
        std::unique_lock guard(lock);
        wait_until_fed(guard);
        const std::size_t size = bytes.size();
        std::swap(bytes, piece.bytes);
        bytes.resize(size);
        piece.length = length;
        piece.eos_lines = eos_lines;
        piece.duplex_side = duplex_side;
        if (!thread.joinable()) {
            feed(context, piece);
            return;
        }
        pending = true;
        changed.notify_all();
    }

    // Waits until the chain has taken every piece given.
    void wait_fed()
    {
        std::unique_lock guard(lock);
        wait_until_fed(guard);
    }

private:
    // What the chain threw goes on from the reader's thread, as it did
    // when the reader ran the chain itself.
    void wait_until_fed(std::unique_lock<std::mutex>& guard)
    {
        changed.wait(guard, [this] { return !pending; });
        if (thrown)
            std::rethrow_exception(std::exchange(thrown, nullptr));
    }

    void serve()
    {
        std::unique_lock guard(lock);
        for (;;) {
            changed.wait(guard, [this] { return pending || ending; });
            if (!pending)
                return;
            guard.unlock();
            std::exception_ptr failure;
            try {
                feed(context, piece);
            } catch (...) {
                failure = std::current_exception();
            }
            guard.lock();
            thrown = failure;
            pending = false;
            changed.notify_all();
        }
    }

    const work feed;
    void* const context;
    std::mutex lock;
    std::condition_variable changed;
    chain_piece piece;  // the piece given, or the buffer the chain last had
    bool pending = false;
    bool ending = false;
    std::exception_ptr thrown;
    std::thread thread;
};

// Reads the page from the device or the rear file into the chain.
class page_reader
{
public:
    page_reader(driver_handle* handle, page_plan& plan, filter* entry, filter* head, FILE* rear_file)
        : handle(handle), plan(plan), entry(entry), head(head), rear_file(rear_file)
    {
    }

    SANE_Status run();

private:
    SANE_Status fill();
    SANE_Status device_read(std::size_t n, std::size_t& got);
    bool scanner_control_ready(std::size_t n, SANE_Status& s);
    bool panasonic_buffer_ready(SANE_Status& s);
    void drain();
    std::size_t transfer_size() const;
    static void feed(void* self, chain_piece& piece);

    driver_handle* handle;
    page_plan& plan;
    filter* entry;
    filter* head;
    FILE* rear_file;
    std::vector<std::uint8_t> buffer;
    std::size_t Z = 0, X = 0, V = 0, T = 0, filled = 0;
    int side = 0;        // c
    bool end_seen = false;  // e
    SANE_Status s = SANE_STATUS_GOOD;
    chain_feeder feeder{&page_reader::feed, this};  // last: its thread ends first
};

std::size_t page_reader::transfer_size() const
{
    std::size_t n = Z - filled;
    if (n > X) {
        const std::size_t unit = static_cast<std::size_t>(plan.L) * (plan.layout != 0 ? 2 : 1);
        n = X - X % unit;
        if (n == 0)
            n = unit;
    }
    if (T + n > V)
        n = V - T;
    if ((plan.word1 & kWord1ShortTransfers) && n % 64 == 0) {
        n /= 2;
        if (n % 64 == 0)
            n += 2;
    }
    return n;
}

bool page_reader::scanner_control_ready(std::size_t n, SANE_Status& status)
{
    if (handle->page == 1 && T == 0 && side == 0 && !pause_unless_stopped(handle, kFirstReadPause)) {
        status = SANE_STATUS_CANCELLED;
        return false;
    }
    for (int attempt = 0; attempt < kControlAttempts; ++attempt) {
        const SANE_Status answer = scanner_control(handle, 16, static_cast<std::uint8_t>(plan.qualifier & 0xFF),
                                                   static_cast<std::uint32_t>(n));
        if (answer == SANE_STATUS_JAMMED || answer == SANE_STATUS_NO_DOCS || answer == SANE_STATUS_MULTI_FEED) {
            status = answer;
            return false;
        }
        if (answer != SANE_STATUS_DEVICE_BUSY && answer != SANE_STATUS_EOF)
            return true;
        if (!pause_unless_stopped(handle, kControlRetryPause)) {
            status = SANE_STATUS_CANCELLED;
            return false;
        }
    }
    return true;
}

bool page_reader::panasonic_buffer_ready(SANE_Status& status)
{
    // Only the batch's first page gives the scanner time to fill its buffer.
    if (handle->page == 1 && !pause_unless_stopped(handle, kPanasonicFirstPause)) {
        status = SANE_STATUS_CANCELLED;
        return false;
    }
    static const std::uint8_t block[10] = {0x34, 0, 0, 0, 0, 0, 0, 0, 12, 0};
    for (int poll = 0; poll < kBufferPolls; ++poll) {
        std::uint8_t answer[12] = {};
        std::size_t got = sizeof answer;
        const SANE_Status result = scsi_cmd(&handle->connection, block, sizeof block, nullptr, 0, answer, &got);
        if (result == SANE_STATUS_JAMMED || result == SANE_STATUS_NO_DOCS || result == SANE_STATUS_MULTI_FEED) {
            status = result;
            return false;
        }
        const bool empty = (answer[8] | answer[9] | answer[10] | answer[11]) == 0;
        if (result != SANE_STATUS_DEVICE_BUSY && (result != SANE_STATUS_GOOD || !empty))
            return true;
        if (!pause_unless_stopped(handle, kBufferPollPause)) {
            status = SANE_STATUS_CANCELLED;
            return false;
        }
    }
    return true;
}

// One device read of `n` bytes into the buffer at `filled`, retried while
// the device is busy (within the busy limit). Answers the read's status.
SANE_Status page_reader::device_read(std::size_t n, std::size_t& got)
{
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(reader_busy_limit_ms);
    for (;;) {
        if (stopping(handle))
            return SANE_STATUS_CANCELLED;
        handle->eos_lines = 0;
        handle->sense_info = 0;
        got = n;
        const SANE_Status status = read_image_data(handle, buffer.data() + filled, &got, plan.qualifier);
        if (status != SANE_STATUS_DEVICE_BUSY)
            return status;
        if (std::chrono::steady_clock::now() >= give_up) {
            handle->connection.fault =
                "the scanner stayed busy for " + std::to_string(reader_busy_limit_ms / 1000) + " s";
            return SANE_STATUS_DEVICE_BUSY;
        }
        if (!pause_unless_stopped(handle, kBusyPause))
            return SANE_STATUS_CANCELLED;
    }
}

SANE_Status page_reader::fill()
{
    const device_record* dev = handle->dev;
    while (T < V && filled < Z && s == SANE_STATUS_GOOD) {
        std::size_t n = transfer_size();
        if (plan.family == FAMILY_FUJITSU && plan.layout != 0 && (!handle->jpeg_transfer || plan.layout == 5))
            plan.qualifier = side & 1 ? 0x80 : 0;
        const bool usb = handle->connection.type != CONN_SCSI;
        if (usb && dev->has_feeder_select && plan.family == FAMILY_FUJITSU &&
            (side == 0 || (plan.layout != 0 && side == 1 && !handle->jpeg_transfer)) &&
            !scanner_control_ready(n, s))
            break;
        if (plan.family == FAMILY_PANASONIC) {
            const int sheet = plan.layout != 0 ? (handle->page - 1) / 2 : handle->page - 1;
            plan.qualifier = static_cast<std::uint16_t>((plan.layout != 0 && (side & 1) ? 0x80 : 0) | sheet << 8);
            if (side == 0 && T == 0 && !panasonic_buffer_ready(s))
                break;
        }
        std::size_t got = 0;
        SANE_Status status = device_read(n, got);
        const std::size_t asked = n;
        n = got;
        if (status == SANE_STATUS_GOOD && got == 0)
            status = SANE_STATUS_EOF;
        const int eos = handle->eos_lines;
        const std::size_t residue = static_cast<std::size_t>(handle->sense_info);
        if (status != SANE_STATUS_GOOD && status != SANE_STATUS_EOF) {
            s = status;
            break;
        }
        const bool fujitsu_or_dr = plan.family == FAMILY_FUJITSU || plan.family == FAMILY_CANON_DR;
        if (handle->jpeg_transfer) {
            if (eos != 0) {
                if (residue > T && residue - T < n)
                    n = residue - T;
                ++side;
                if (plan.layout == 0) {
                    s = status;
                    T += n;
                    filled += n;
                    break;
                }
            }
            if (fujitsu_or_dr && residue != 0 && asked - residue < n)
                n = asked - residue;
        }
        if (plan.layout == 5) {
            if (plan.family == FAMILY_FUJITSU) {
                side += end_seen ? 2 : 1;
            } else if (plan.family == FAMILY_PANASONIC && residue != 0) {
                // The residue with the end of the medium ends this side even
                // when the read brings no bytes (the side's data ended
                // exactly where the previous read ended): the counter moves
                // to the other side for good. Taken as a good read, the
                // block count would step back to the finished side, whose
                // reads would be answered with its end until the page ended
                // without the rest of the other side, or, from a device that
                // repeats that answer, never.
                side += end_seen ? 2 : 1;
                handle->sense_info = 0;
            }
            if (status == SANE_STATUS_EOF) {
                if (end_seen)
                    s = SANE_STATUS_EOF;
                else
                    end_seen = true;
            }
            T += n;
            filled += n;
            break;
        }
        if (status == SANE_STATUS_EOF) {
            if (fujitsu_or_dr && !handle->jpeg_transfer) {
                // The residue says how much of the block is data; a block
                // the device filled without one holds none.
                if (plan.family == FAMILY_CANON_DR && residue != 0 && asked - residue < n)
                    n = asked - residue;
                if (n == asked)
                    n = 0;
            }
            const bool ends_page = (dev->asic_code == 8 && !(plan.word2 & kWord2NoDoubleBuffer)) ||
                                   plan.family == FAMILY_CANON_DR || plan.layout != 1 || end_seen;
            if (ends_page) {
                s = SANE_STATUS_EOF;
            } else {
                end_seen = true;
                if (plan.family == FAMILY_FUJITSU) {
                    ++side;
                    continue;
                }
            }
        } else if (end_seen) {
            s = SANE_STATUS_EOF;
        }
        T += n;
        filled += n;
    }
    return s;
}

void page_reader::drain()
{
    for (int ends = 0;;) {
        if (stopping(handle))
            return;
        std::size_t got = Z;
        const SANE_Status status = read_image_data(handle, buffer.data(), &got, plan.qualifier);
        if (status == SANE_STATUS_GOOD && got < Z)
            plan.qualifier ^= 0x80;
        if (status == SANE_STATUS_GOOD)
            continue;
        if (plan.layout == 5 && status == SANE_STATUS_EOF && ++ends < 2)
            continue;
        return;
    }
}

SANE_Status page_reader::run()
{
    const device_record* dev = handle->dev;
    const scan_geometry& g = handle->geometry;
    const std::size_t L = static_cast<std::size_t>(plan.L);
    Z = static_cast<std::size_t>(dev->read_granularity) * L;
    handle->connection.read_source = 0;
    const bool usb = handle->connection.type != CONN_SCSI;
    if (usb && (plan.word3 & kWord3SplitPipes)) {
        if (plan.layout != 0) {
            Z *= 2;
            handle->connection.read_source = 2;
        } else if (handle->source_mode == SOURCE_ADF_BACK) {
            handle->connection.read_source = 1;
        }
        X = static_cast<std::size_t>(dev->max_read_size);
    } else {
        if (plan.layout != 0 && dev->asic_code == 8 && !(plan.word2 & kWord2NoDoubleBuffer))
            Z *= 2;
        X = static_cast<std::size_t>(usb ? dev->max_read_size : dev->max_read_size / 2);
    }
    if (handle->jpeg_transfer && plan.family == FAMILY_CANON_DR)
        Z = X;
    // A buffer past the reader's bound reads no faster: it is cut to the
    // whole units (lines, or line pairs of both sides) that fit the bound.
    const std::size_t unit = L * (plan.layout != 0 ? 2 : 1);
    if (Z > static_cast<std::size_t>(kMaxReaderBytes))
        Z = std::max(unit, static_cast<std::size_t>(kMaxReaderBytes) / unit * unit);
    if (Z == 0)
        Z = L;
    V = static_cast<std::size_t>(std::abs(g.rear_shift) + g.dev_lines + 2 * std::abs(g.line_shift)) * L;
    if (plan.layout != 0 && !plan.replay)
        V *= 2;
    buffer.assign(Z, 0);

    while (s == SANE_STATUS_GOOD && T < V) {
        if (stopping(handle)) {
            s = SANE_STATUS_CANCELLED;
            break;
        }
        filled = 0;
        if (plan.replay) {
            const std::size_t want = std::min(Z, V - T);
            filled = std::fread(buffer.data(), 1, want, rear_file);
            if (filled < want)
                s = SANE_STATUS_EOF;
            T += filled;
        } else {
            fill();
        }
        int eos_lines = 0;
        if (handle->jpeg_transfer && handle->eos_lines != 0) {
            eos_lines = handle->eos_lines;
            handle->eos_lines = 0;
            handle->sense_info = 0;
            T = 0;
        }
        if (plan.count_images && !end_seen)
            ++side;
        const bool sides_interleaved = plan.layout == 5 && !plan.replay;
        if (!sides_interleaved)
            ++side;
        feeder.give(buffer, filled, eos_lines, sides_interleaved ? side : -1);
    }
    if ((plan.family == FAMILY_CANON_DR || plan.family == FAMILY_PANASONIC) && !plan.replay &&
        s == SANE_STATUS_GOOD)
        drain();
    feeder.wait_fed();
    return s == SANE_STATUS_GOOD ? SANE_STATUS_EOF : s;
}

// One read's part of the page through the chain, on the feeder's thread.
void page_reader::feed(void* self, chain_piece& piece)
{
    const auto* reader = static_cast<const page_reader*>(self);
    if (piece.length > 0)
        reader->entry->write(reader->entry, piece.bytes.data(), static_cast<int>(piece.length));
    if (piece.eos_lines != 0) {
        filter* target = reader->plan.layout != 0 ? filter_deinterlace_duplex_get(reader->head) : reader->head;
        filter_avjpeg_eos(target, 0, piece.eos_lines);
    }
    if (piece.duplex_side >= 0)
        filter_deinterlace_duplex_set(reader->head, piece.duplex_side);
}

// The end of a page the device scanned: its sheet's release, the film
// holder's return, and the panel's stop. The page's status, or what ended
// it at the panel; the release is left to the cancel (page_open stays set)
// when the page was stopped or the cancel refused it.
SANE_Status end_page(driver_handle* handle, const page_plan& plan, SANE_Status status)
{
    if (plan.replay) {
        handle->page_open = false;
        return status;
    }
    if (stopping(handle))
        return status;
    const SANE_Status released = release_page(handle, status);
    if (handle->cancel.refuses())
        return status;
    handle->page_open = false;
    status = released;
    if ((status == SANE_STATUS_GOOD || status == SANE_STATUS_EOF) && (plan.word2 & kWord2PanelStopAtPageEnd) &&
        get_button_status(handle) == SANE_STATUS_CANCELLED)
        status = SANE_STATUS_CANCELLED;
    return status;
}

}  // namespace

SANE_Status read_image_data(driver_handle* handle, std::uint8_t* buffer, std::size_t* length, std::uint16_t qualifier)
{
    const std::uint32_t n = static_cast<std::uint32_t>(*length);
    if (family_of(handle->dev->table_row) == FAMILY_CONTROL_REQUEST) {
        const std::uint8_t block[12] = {0xA8, 0xB6, 0xEA, 0, 0, 0, 0, 0, static_cast<std::uint8_t>(n >> 16),
                                        static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n), 0};
        return scsi_cmd(&handle->connection, block, sizeof block, nullptr, 0, buffer, length);
    }
    return read_data(&handle->connection, kImageDataType, qualifier, buffer, length);
}

SANE_Status release_page(driver_handle* handle, SANE_Status status)
{
    const device_family family = family_of(handle->dev->table_row);
    if (!handle->batch_running && family != FAMILY_CANON_DR && family != FAMILY_FUJITSU &&
        family != FAMILY_PANASONIC) {
        const bool failed = status == SANE_STATUS_CANCELLED || status == SANE_STATUS_JAMMED ||
                            status == SANE_STATUS_NO_DOCS;
        const SANE_Status released = release_unit(handle, failed ? 1 : 0);
        if (status == SANE_STATUS_GOOD && released != SANE_STATUS_GOOD)
            status = released;
    }
    if (!handle->batch_running && handle->dev->device_kind == KIND_FILM && handle->dev->extended_protocol) {
        const SANE_Status moved = object_position(handle, 2);
        if (status == SANE_STATUS_GOOD && moved != SANE_STATUS_GOOD)
            status = moved;
    }
    return status;
}

void note_fault(driver_handle* handle, SANE_Status status, const std::string& what, const std::string& why)
{
    handle->fault = why.empty() ? handle->connection.fault : why;
    std::fprintf(stderr, "scsiscan: %s: %s%s%s\n", what.c_str(), sane_status_text(status),
                 handle->fault.empty() ? "" : ": ", handle->fault.c_str());
}

SANE_Status reader_thread_entry(void* scanner)
{
    return reader_process(static_cast<driver_handle*>(scanner));
}

SANE_Status reader_process(driver_handle* handle)
{
    const device_record* dev = handle->dev;
    const scan_geometry& g = handle->geometry;
    page_plan plan;
    plan.family = family_of(dev->table_row);
    if (dev->table_row) {
        plan.word1 = dev->table_row->feature_word1;
        plan.word2 = dev->table_row->feature_word2;
        plan.word3 = dev->table_row->feature_word3;
    }
    plan.rear = handle->source_mode == SOURCE_ADF_DUPLEX && !(handle->page & 1);
    plan.replay = handle->rear_pending;
    plan.layout = duplex_layout(handle, plan);
    plan.count_images = counts_images(handle, plan);
    plan.qualifier = plan.family == FAMILY_FUJITSU || plan.family == FAMILY_PANASONIC
                         ? (handle->source_mode == SOURCE_ADF_BACK ? 0x80 : 0)
                         : dev->data_type_qualifier;
    plan.L = g.read_line_bytes;
    plan.B = g.dev_bytes_per_line;
    plan.P = g.dev_pixels_per_line;
    plan.b = plan.P > 0 ? plan.B * 8 / plan.P : 8;
    plan.C = handle->color_mode;
    plan.M = g.dev_mode;
    plan.depth = handle->params.depth;

    // The lines a colour line gap keeps back are held at once: a gap the
    // device claims past the reader's bound is refused before anything is
    // allocated for it.
    const long long held_back = (2LL * std::abs(g.line_shift) + 2) * plan.L;
    if (plan.L > kMaxLineBytes || (g.line_shift != 0 && held_back > kMaxReaderBytes)) {
        close(handle->write_fd);
        note_fault(handle, SANE_STATUS_INVALID, page_name(handle) + " ended",
                   plan.L > kMaxLineBytes ? past_bound("a device line of", plan.L, "bytes", kMaxLineBytes)
                                          : "a colour line gap of " + std::to_string(std::abs(g.line_shift)) +
                                                " lines holds " + std::to_string(held_back) +
                                                " bytes back, more than a scanner needs (at most " +
                                                std::to_string(kMaxReaderBytes) + ")");
        return SANE_STATUS_INVALID;
    }
    FILE* stream = open_pipe_stream(handle);
    if (!stream)
        return SANE_STATUS_NO_MEM;
    chain c;
    int chain_ended = 0;
    c.add(filter_sink_fp_init(stream, handle->params.bytes_per_line, &chain_ended));
    FILE* rear_file = nullptr;
    filter* rear_sink = nullptr;
    if (plan.layout != 0) {
        rear_file = std::fopen(handle->rear_filename.c_str(), plan.replay ? "r" : "w");
        if (!rear_file) {
            // The back of the sheet would be lost without a word.
            note_fault(handle, SANE_STATUS_IO_ERROR, page_name(handle),
                       "cannot open the rear-side file " + handle->rear_filename);
            if (c.head)
                c.head->finalize(c.head, 0);
            std::fclose(stream);
            return SANE_STATUS_IO_ERROR;
        }
        if (!plan.replay)
            rear_sink = filter_sink_fp_init(rear_file, handle->jpeg_transfer ? 0 : plan.L);
    }

    add_line_filters(handle, plan, c);
    int m = plan.L;
    bool rear_taken = false;
    const bool compressed = !c.failed && add_transfer_filters(handle, plan, c, rear_sink, m, rear_taken);
    if (!c.failed && plan.family == FAMILY_CANON_DR && !handle->jpeg_transfer && !plan.replay &&
        !(plan.word3 & kWord3CanonDrNoShade))
        add_shading(handle, m, c);
    filter* head = c.head;
    filter* entry = head;
    // Compressed data go to the decoder as they come: a chunker would hold
    // back the bytes of a replayed side past its last whole line.
    if (!c.failed && !compressed) {
        c.add(filter_chunker_init(c.head, m, false, false));
        entry = c.head;
    }
    SANE_Status status = SANE_STATUS_NO_MEM;
    std::string why;
    if (!c.failed)
        write_background(handle, stream);
    // The reader, and the chain's thread with it, ends after the chain: a
    // chain thread that ended before the decoder's worker would hand the
    // next page's worker another malloc arena, each keeping a page image.
    std::optional<page_reader> reader;
    if (!c.failed) {
        reader.emplace(handle, plan, entry, head, rear_file);
        status = reader->run();
        // The page's end sends commands of its own: the cause of a failed
        // read is taken before them.
        why = handle->connection.fault;
        if (const SANE_Status ended = end_page(handle, plan, status); ended != status) {
            status = ended;
            why = handle->connection.fault;
        }
    } else {
        why = "cannot build the page's filter chain";
    }
    const bool complete = status == SANE_STATUS_GOOD || status == SANE_STATUS_EOF;
    if (c.head)
        c.head->finalize(c.head, complete ? 1 : 0);
    if (complete && c.head && chain_ended == 0) {
        // The device's data were no image the chain could decode (a JPEG
        // transfer of raw lines or noise): the page ends with an error.
        why = "the page's image data cannot be decoded";
        status = SANE_STATUS_IO_ERROR;
    }
    // Ends the batch meets in its course (the feeder run empty, a stop asked
    // for, here or at the scanner's panel) are no faults; a command the
    // device itself aborted is.
    const bool stopped = status == SANE_STATUS_CANCELLED && (stopping(handle) || why.empty());
    if (status != SANE_STATUS_GOOD && status != SANE_STATUS_EOF && status != SANE_STATUS_NO_DOCS && !stopped)
        note_fault(handle, status, page_name(handle) + " ended", why);
    if (rear_sink && !rear_taken)
        rear_sink->finalize(rear_sink, 0);
    if (rear_file)
        std::fclose(rear_file);
    std::fclose(stream);
    return status;
}
