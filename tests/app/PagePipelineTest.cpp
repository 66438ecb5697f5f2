// The per-page image steps on synthetic pages made by ImageMagick, the
// results judged by ImageMagick's compare.

#include "app/jobs/PagePipeline.hpp"

#include "TestSupport.hpp"
#include "image/ImageCodec.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using testsupport::quoted;
using testsupport::run;

namespace {

class PagePipelineTest : public testing::Test
{
protected:
    PagePipelineTest() { registerStandardCodecs(); }

    // A grey page drawn by ImageMagick (`drawing` follows "convert"), read
    // through the codec registry at `dpi`.
    std::string makePage(const std::string& name, const std::string& drawing)
    {
        const std::string file = dir.file(name + ".pgm");
        const auto made = run("convert " + drawing + " -colorspace Gray -depth 8 " + quoted(file), true);
        EXPECT_EQ(made.status, 0) << made.output;
        return file;
    }

    std::unique_ptr<image_job> job(const std::string& file, int page, int dpi = 100)
    {
        auto job = std::make_unique<image_job>();
        job->image = std::make_unique<Image>();
        EXPECT_GT(ImageCodec::Read(file, *job->image), 0);
        job->image->setResolution(dpi, dpi);
        job->page = page;
        return job;
    }

    // The page of `file` after the image steps with only the rotation settings.
    std::unique_ptr<image_job> turned(const std::string& file, int rotation, bool everySecond, int pageNumber)
    {
        PageSteps steps;
        steps.rotation = rotation;
        steps.rotateEverySecondPage = everySecond;
        auto done = job(file, pageNumber);
        processImageJob(*done, nullptr, steps);
        return done;
    }

    // The job's page written out, and compared pixel by pixel with `expected`
    // (an image file or a convert command making one): the differing pixels.
    int differingPixels(const image_job& done, const std::string& expectedDrawing)
    {
        const std::string got = dir.file("got" + std::to_string(++count) + ".pgm");
        EXPECT_TRUE(ImageCodec::Write(got, *done.image, 75, ""));
        const std::string expected = dir.file("expected" + std::to_string(count) + ".pgm");
        const auto made = run("convert " + expectedDrawing + " -colorspace Gray -depth 8 " + quoted(expected), true);
        EXPECT_EQ(made.status, 0) << made.output;
        // AE: the count of differing pixels, on standard error; different
        // sizes are an error (status 2).
        const auto judged = run("compare -metric AE " + quoted(got) + " " + quoted(expected) + " null: 2>&1");
        if (judged.status == 2)
            return -1;
        return std::stoi(judged.output);
    }

    testsupport::TempDir dir;
    int count = 0;
};

// A page with something to see: a white sheet, a dark band top left and a
// grey block bottom right, so that turns and cuts show.
std::string markedPage(int width, int height)
{
    return "-size " + std::to_string(width) + "x" + std::to_string(height) +
           " xc:white -fill black -draw 'rectangle 10,10 60,30' -fill gray50 -draw 'rectangle " +
           std::to_string(width - 50) + "," + std::to_string(height - 40) + " " + std::to_string(width - 11) + "," +
           std::to_string(height - 11) + "'";
}

}  // namespace

TEST_F(PagePipelineTest, FixedRotationsEqualImageMagicksTurns)
{
    const std::string page = makePage("marked", markedPage(200, 120));
    struct Case {
        const char* why;
        int rotation;
        bool everySecond;
        int pageNumber;
        const char* turn;  // ImageMagick's equivalent
    } const cases[] = {
        {"index 0: a quarter turn clockwise", RotateClockwise, false, 1, "-rotate 90"},
        {"index 2: counter-clockwise", RotateCounterClockwise, false, 1, "-rotate -90"},
        {"index 3: half turn", Rotate180, false, 1, "-rotate 180"},
        {"index 1: none", RotateNone, false, 1, ""},
        {"page 2 turns in simplex", RotateNone, true, 2, "-rotate 180"},
        {"page 3 does not", RotateNone, true, 3, ""},
        {"page 4 turns", RotateNone, true, 4, "-rotate 180"},
        {"half turn on page 2 makes a whole one", Rotate180, true, 2, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const auto done = turned(page, c.rotation, c.everySecond, c.pageNumber);
        EXPECT_EQ(differingPixels(*done, quoted(page) + " " + c.turn), 0);
    }
}

// A right-angle turn of a JPEG page that no other step touches moves its
// DCT coefficients: the written file decodes exactly as jpegtran's turn of
// the source, and the page was never decoded. A page that is not made of
// whole blocks in the direction that would lose its edge is decoded once
// and turned in pixels, keeping its full size.
TEST_F(PagePipelineTest, JpegPagesTurnLosslesslyWhereTheirBlocksAllowIt)
{
    const std::string drawing = " -fill navy -draw 'rectangle 10,10 90,40' -fill darkred -draw 'circle 200,150 "
                                "230,170' ";
    const std::string colour = dir.file("colour.jpg"), grey = dir.file("grey.jpg"), ragged = dir.file("ragged.jpg");
    ASSERT_EQ(run("convert -size 320x240 gradient:khaki-skyblue" + drawing + "-quality 80 " + quoted(colour)).status,
              0);
    ASSERT_EQ(run("convert -size 320x248 gradient:white-gray40" + drawing +
                  "-colorspace Gray -quality 80 " + quoted(grey)).status,
              0);
    // 250 rows of 2 x 2 sampled colour: the last block row is partial.
    ASSERT_EQ(run("convert -size 330x250 gradient:khaki-skyblue" + drawing + "-sampling-factor 2x2 -quality 80 " +
                  quoted(ragged)).status,
              0);
    struct Case {
        const char* why;
        const std::string& file;
        int rotation;
        int pageNumber;
        const char* jpegtran;  // jpegtran's turn of the source
    } const cases[] = {
        {"colour, a quarter turn clockwise", colour, RotateClockwise, 1, "-rotate 90"},
        {"colour, counter-clockwise", colour, RotateCounterClockwise, 1, "-rotate 270"},
        {"colour, half turn", colour, Rotate180, 1, "-rotate 180"},
        {"grey, clockwise and the second page's half turn", grey, RotateClockwise, 2, "-rotate 270"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const auto done = turned(c.file, c.rotation, true, c.pageNumber);
        EXPECT_FALSE(done->image->isDecoded()) << "the turn decoded the page";
        const std::string ours = dir.file("ours.jpg");
        ASSERT_TRUE(ImageCodec::Write(ours, *done->image, 75, ""));
        const auto judged = run("jpegtran -perfect " + std::string(c.jpegtran) + " " + quoted(c.file) +
                                " | djpeg -pnm > " + quoted(dir.file("expected.pnm")) + " && djpeg -pnm " +
                                quoted(ours) + " | cmp - " + quoted(dir.file("expected.pnm")), true);
        EXPECT_EQ(judged.status, 0) << judged.output;
    }

    // jpegtran cannot turn this one perfectly; our turn keeps every pixel
    // of the one decode.
    ASSERT_NE(run("jpegtran -perfect -rotate 90 " + quoted(ragged) + " >/dev/null 2>&1").status, 0);
    const auto done = turned(ragged, RotateClockwise, false, 1);
    EXPECT_EQ(done->image->w, 250);
    EXPECT_EQ(done->image->h, 330);
    ASSERT_TRUE(ImageCodec::Write(dir.file("turned.ppm"), *done->image, 75, ""));
    const auto judged = run("djpeg -pnm " + quoted(ragged) + " | convert - -rotate 90 " +
                            quoted(dir.file("expected.ppm")) + " && compare -metric AE " +
                            quoted(dir.file("turned.ppm")) + " " + quoted(dir.file("expected.ppm")) + " null: 2>&1");
    ASSERT_EQ(judged.status, 0) << judged.output;
    EXPECT_EQ(std::stoi(judged.output), 0) << "not the decoded page turned";
}

TEST_F(PagePipelineTest, EdgeFillCoversThreeQuartersOfAMillimetre)
{
    // At 300 dpi 0.75 mm is 8.86 pixels: a black frame of 8 goes, one of 9
    // leaves its innermost line.
    for (const int frame : {8, 9}) {
        SCOPED_TRACE(frame);
        const std::string page = makePage("framed" + std::to_string(frame),
                                          "-size 200x150 xc:black -fill white -draw 'rectangle " +
                                              std::to_string(frame) + "," + std::to_string(frame) + " " +
                                              std::to_string(199 - frame) + "," + std::to_string(149 - frame) + "'");
        PageSteps steps;
        steps.edgeFill = true;
        auto done = job(page, 1, 300);
        processImageJob(*done, nullptr, steps);
        const int differing = differingPixels(*done, "-size 200x150 xc:white");
        if (frame == 8)
            EXPECT_EQ(differing, 0);
        else
            EXPECT_GT(differing, 0);
    }
}

TEST_F(PagePipelineTest, AFlatbedPageIsCutToTheSheetThenToTheScanWindow)
{
    // A sheet lying straight on a dark lid, at 100 dpi. The detector finds
    // its corner within two pixels; the cuts follow what it measured.
    const std::string page = makePage(
        "flatbed", "-size 700x900 xc:gray12 -fill gray94 -draw 'rectangle 140,170 559,729' -fill black "
                   "-draw 'rectangle 180,220 420,240' -draw 'rectangle 180,300 500,320'");
    PageSteps steps;
    steps.cropDeskew = CropDeskewAuto;
    // 2.54 mm is 10 pixels at 100 dpi.
    steps.scanWindow = {2.54, 5.08, 25.4, 12.7};
    std::vector<std::string> shown;
    steps.showStep = [&](const std::string& step) { shown.push_back(step); };
    auto done = job(page, 1);
    processImageJob(*done, nullptr, steps);
    EXPECT_THAT(shown, testing::ElementsAre("Auto crop and de-skew"));
    const deskew_rect& r = done->deskew;
    EXPECT_NEAR(r.x, 140, 2);
    EXPECT_NEAR(r.y, 170, 2);
    EXPECT_NEAR(r.angle, 0, 0.05);  // straight: the cut is a plain copy
    EXPECT_EQ(differingPixels(*done, quoted(page) + " -crop " + std::to_string(r.width) + "x" +
                                         std::to_string(r.height) + "+" + std::to_string(r.x) + "+" +
                                         std::to_string(r.y) + " +repage -crop 100x50+10+20 +repage"),
              0);

    // Crop and deskew off: the window never cuts.
    steps.cropDeskew = CropDeskewNone;
    auto uncut = job(page, 1);
    processImageJob(*uncut, nullptr, steps);
    EXPECT_EQ(differingPixels(*uncut, quoted(page)), 0);
}

TEST_F(PagePipelineTest, ADuplexBackSideFollowsItsFrontOrMeasuresItself)
{
    // The back of a feeder sheet: the sheet at 40,30 against a dark backing.
    const std::string back = makePage("back", "-size 240x200 xc:gray12 -fill white -draw 'rectangle 40,30 179,149' "
                                              "-fill black -draw 'rectangle 60,50 100,60'");
    PageSteps steps;
    steps.duplex = true;
    steps.cropDeskew = CropDeskewAuto;
    image_job front;
    front.page = 1;
    front.deskew = {12, 30, 140, 120, 40, 30, 0};  // the back's corner at 40,30

    // Mode 1: the front's rectangle at its back position.
    auto following = job(back, 2);
    following->fromADF = true;
    processImageJob(*following, &front, steps);
    EXPECT_EQ(following->deskew.x, 12);
    EXPECT_EQ(differingPixels(*following, quoted(back) + " -crop 140x120+40+30 +repage"), 0);

    // Mode 2, and mode 1 without its front: the back measures its own sheet.
    for (const image_job* withFront : {static_cast<const image_job*>(&front), static_cast<const image_job*>(nullptr)}) {
        SCOPED_TRACE(withFront ? "individual" : "no front job");
        steps.cropDeskew = withFront ? CropDeskewIndividual : CropDeskewAuto;
        auto measured = job(back, 2);
        measured->fromADF = true;
        processImageJob(*measured, withFront, steps);
        const deskew_rect& r = measured->deskew;
        EXPECT_NEAR(r.x, 40, 2);
        EXPECT_NEAR(r.y, 30, 2);
        EXPECT_NEAR(r.angle, 0, 0.05);
        EXPECT_EQ(differingPixels(*measured, quoted(back) + " -crop " + std::to_string(r.width) + "x" +
                                                 std::to_string(r.height) + "+" + std::to_string(r.x) + "+" +
                                                 std::to_string(r.y) + " +repage"),
                  0);
    }
}

TEST_F(PagePipelineTest, AutomaticRotationTurnsTheBackByTheNegatedFrontRotation)
{
    const std::string page = makePage("marked", markedPage(200, 120));
    PageSteps steps;
    steps.duplex = true;
    steps.rotation = RotateAutomatic;
    image_job front;
    front.page = 1;
    front.rotation = 90;
    front.angle = 0;
    auto back = job(page, 2);
    processImageJob(*back, &front, steps);
    EXPECT_EQ(back->rotation, -90);
    EXPECT_EQ(differingPixels(*back, quoted(page) + " -rotate -90"), 0);
}

TEST_F(PagePipelineTest, ANegligibleBorrowedSkewCutsNothingAgain)
{
    // A blank back side measures no skew, so it takes its front's (negated).
    const std::string blank = makePage("blank", "-size 200x150 xc:white -fill black -draw 'rectangle 0,0 199,3'");
    PageSteps steps;
    steps.duplex = true;
    steps.contentDeskew = true;
    image_job front;
    front.page = 1;
    for (const float angle : {-0.00005f, -2.0f}) {
        SCOPED_TRACE(angle);
        front.angle = angle;
        auto back = job(blank, 2);
        processImageJob(*back, &front, steps);
        const int differing = differingPixels(*back, quoted(blank));
        if (angle > -0.0001f)
            EXPECT_EQ(differing, 0);
        else
            EXPECT_NE(differing, 0);
    }
}

TEST_F(PagePipelineTest, TheBlankTestRunsOnlyInABlankPageMode)
{
    const std::string blank = makePage("white", "-size 200x150 xc:white");
    for (const int mode : {0, 1, 3}) {
        SCOPED_TRACE(mode);
        PageSteps steps;
        steps.emptyPage = mode;
        steps.emptyPageSensitivity = 1;
        auto page = job(blank, 1);
        processImageJob(*page, nullptr, steps);
        EXPECT_EQ(page->empty, mode != 0);
    }
}

TEST_F(PagePipelineTest, GammaAndEnhancementsAreAskedForTheRightSide)
{
    const std::string page = makePage("white", "-size 20x10 xc:white");
    std::vector<std::string> asked;
    PageSteps steps;
    steps.duplex = true;
    steps.info = "Page 1 (backside): %@ ...";
    steps.applyGamma = [&](Image&, int side) { asked.push_back("gamma " + std::to_string(side)); };
    steps.applyEnhancements = [&](Image&, const std::string& info, bool downScale, int side) {
        asked.push_back("enhance " + info + " " + std::to_string(downScale) + " " + std::to_string(side));
    };
    struct Case {
        bool hardwareGamma, jobGamma;
        int page;
        std::vector<std::string> expected;
    } const cases[] = {
        {false, false, 2, {"gamma 1", "enhance Page 1 (backside): %@ ... 1 1"}},
        {true, false, 1, {"enhance Page 1 (backside): %@ ... 1 0"}},
        {true, true, 3, {"gamma 0", "enhance Page 1 (backside): %@ ... 1 0"}},
    };
    for (const auto& c : cases) {
        asked.clear();
        steps.useHWGamma = c.hardwareGamma;
        auto done = job(page, c.page);
        done->applyGamma = c.jobGamma;
        done->downScale = true;
        processImageJob(*done, nullptr, steps);
        EXPECT_EQ(asked, c.expected);
    }
}

// A page that has no pixels (a PDF page the renderer could not render: its
// codec decodes nothing) is refused before any step reads it, under every
// setting that reads pixels, and no step is asked for.
// A page longer than any scanned page (a file claiming 524345 x 46 pixels)
// is refused before its pixels are decoded, with a line naming the limit; a
// page of the longest side is processed.
TEST_F(PagePipelineTest, APageLongerThanAnyScannedPageIsRefusedBeforeItIsDecoded)
{
    struct Undecoded : ImageCodec {
        explicit Undecoded(Image* image, bool& decoded) : ImageCodec(image), decoded(decoded) {}
        std::string getID() override { return "LAZY"; }
        bool writeImage(std::ostream*, Image&, int, const std::string&) override { return false; }
        void decodeNow(Image* image) override
        {
            decoded = true;
            image->resize(image->w, image->h);
        }
        bool& decoded;
    };
    const struct {
        int w, h;
        bool refused;
    } cases[] = {{524345, 46, true}, {46, 524345, true}, {65501, 1, true}, {65500, 2, false}, {2, 65500, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
        image_job page;
        page.page = 1;
        page.image = std::make_unique<Image>();
        page.image->w = c.w;
        page.image->h = c.h;
        page.image->bps = 8;
        page.image->spp = 1;
        bool decoded = false;
        page.image->setCodec(new Undecoded(page.image.get(), decoded));
        PageSteps steps;
        steps.rotation = RotateClockwise;  // which the codec declines: the page is decoded
        if (c.refused) {
            try {
                processImageJob(page, nullptr, steps);
                ADD_FAILURE() << "not refused";
            } catch (const std::runtime_error& e) {
                EXPECT_EQ(std::string(e.what()), "a page of " + std::to_string(c.w) + " x " + std::to_string(c.h) +
                                                     " pixels: a side past the 65500 pixels a scanned page can have");
            }
            EXPECT_FALSE(decoded);
        } else {
            EXPECT_NO_THROW(processImageJob(page, nullptr, steps));
            EXPECT_TRUE(decoded);
        }
    }
}

TEST_F(PagePipelineTest, APageWithoutPixelsIsRefusedBeforeAnyStep)
{
    struct NoPixels : ImageCodec {
        explicit NoPixels(Image* image) : ImageCodec(image) {}
        std::string getID() override { return "NONE"; }
        bool writeImage(std::ostream*, Image&, int, const std::string&) override { return false; }
        void decodeNow(Image* image) override { image->w = image->h = 0; }
    };
    struct Case {
        const char* why;
        PageSteps steps;
    };
    PageSteps everything;
    everything.cropDeskew = CropDeskewAuto;
    everything.rotation = RotateAutomatic;
    everything.contentDeskew = true;
    everything.edgeFill = true;
    everything.emptyPage = 1;
    PageSteps turnOnly;
    turnOnly.rotation = RotateClockwise;  // which the codec declines
    const Case cases[] = {{"no step switched on", PageSteps{}},
                          {"every step switched on", everything},
                          {"only a turn", turnOnly}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        image_job page;
        page.page = 1;
        page.image = std::make_unique<Image>();
        page.image->w = page.image->h = 1;
        page.image->bps = page.image->spp = 1;
        page.image->setCodec(new NoPixels(page.image.get()));
        PageSteps steps = c.steps;
        bool asked = false;
        steps.applyGamma = [&](Image&, int) { asked = true; };
        steps.applyEnhancements = [&](Image&, const std::string&, bool, int) { asked = true; };
        EXPECT_THROW(processImageJob(page, nullptr, steps), std::runtime_error);
        EXPECT_FALSE(asked);
    }
}
