// The imprint on the scanner tab's preview, against the page a scan writes:
// the text the person sees in the scan area is where the imprinter puts it
// on the page. The written page is rendered by pdftoppm and measured by
// ImageMagick.

#include "FakeScannerAppTest.hpp"
#include "MainLoop.hpp"
#include "OnScreen.hpp"
#include "TestSupport.hpp"

#include "app/settings/InformationalAlert.hpp"
#include "image/ImageCodec.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "platform/ui/qt/PreviewWidget.hpp"

#include <QImage>

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>

namespace {

// US Letter, the fake scanner's glass, at 100 dpi.
constexpr double kLetterWidth = 215.9, kLetterHeight = 279.4;
constexpr int kDpi = 100;

struct Box {
    double x = 0, y = 0, width = 0, height = 0;  // millimetres
};

// The box of the dark, not blue, pixels of the preview's picture, in
// millimetres on the page; the ruler marks along the top and left edges are
// passed over.
std::optional<Box> textOnScreen(const QImage& grab, double millimetresPerPixel)
{
    const double ratio = grab.devicePixelRatio();
    const int margin = int(20 * ratio);
    int left = grab.width(), top = grab.height(), right = -1, bottom = -1;
    for (int y = margin; y < grab.height(); ++y) {
        for (int x = margin; x < grab.width(); ++x) {
            const QColor c = grab.pixelColor(x, y);
            if (std::max({c.red(), c.green(), c.blue()}) < 110 && c.blue() < c.red() + 40) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    }
    if (right < 0)
        return std::nullopt;
    const double scale = millimetresPerPixel / ratio;
    return Box{left * scale, top * scale, (right - left + 1) * scale, (bottom - top + 1) * scale};
}

// The box of the dark pixels of the written document's first page.
std::optional<Box> textOnPage(const std::string& document, const testsupport::TempDir& dir)
{
    const std::string rendered = dir.file("rendered");
    testsupport::run("pdftoppm -r " + std::to_string(kDpi) + " -gray -singlefile " + testsupport::quoted(document) + " "
                     + testsupport::quoted(rendered));
    const std::string box = testsupport::run("convert " + testsupport::quoted(rendered + ".pgm")
                                             + " -threshold 50% -format %@ info:").output;
    int width, height, x, y;
    if (std::sscanf(box.c_str(), "%dx%d+%d+%d", &width, &height, &x, &y) != 4)
        return std::nullopt;
    const double mm = 25.4 / kDpi;
    return Box{x * mm, y * mm, width * mm, height * mm};
}

// The launch's offer to install the TWAIN bridge stays silent, as for a
// person who declined it for good; made before the launch.
struct BridgeOfferSilenced {
    BridgeOfferSilenced()
    {
        platform::PlistDictionary silenced;
        for (const char* key : {"bridge-install", "bridge-install-other"})
            silenced.emplace(key, platform::PlistValue::integer(1));
        platform::UserDefaults::standard().setObject(kDontAskAgainKey, platform::PlistValue(std::move(silenced)));
    }
    ~BridgeOfferSilenced() { platform::UserDefaults::standard().removeObjectForKey(kDontAskAgainKey); }
};

class ImprintOnScreen : private BridgeOfferSilenced, public FakeScannerAppTest
{
protected:
    ImprintOnScreen()
    {
        screen();
        ui.settings.window->makeKeyAndOrderFront();
    }
    ~ImprintOnScreen() override { takeDown(ui); }
};

TEST_F(ImprintOnScreen, TheImprintInThePreviewIsWhereTheScanPutsIt)
{
    const std::string blank = dir.file("letter.png");
    testsupport::run("convert -size 850x1100 -units PixelsPerInch -density " + std::to_string(kDpi) + " xc:white "
                     + testsupport::quoted(blank));
    SettingsWindow& s = ui.settings;
    s.prefOCR->setState(platform::kStateOff);
    s.prefImprinter->setState(platform::kStateOn);
    s.imprinterTokenField->setObjectValue({{platform::TokenFieldItem::Kind::Text, "IMPRINT"}});
    s.prefImprinterSizeField->setStringValue("15");
    s.prefImprinterSizeUnit->selectItemAt(2);  // mm
    s.prefImprinterGravity->selectCellWithTag(21);  // right, middle
    s.prefImprinterPositionXField->setStringValue("-100");

    // The preview shows a blank page of the glass's size; its scan area is
    // the whole glass.
    Image preview;
    ASSERT_GT(ImageCodec::Read(blank, preview), 0);
    ScanSettingsPanel& panel = controller->model().panel();
    panel.preview->setImage(&preview);
    panel.preview->zoomAll();
    controller->model().setSizeX(0, 0, kLetterWidth, kLetterHeight, 1, false);
    for (int i = 0; i < s.tabView->numberOfItems(); ++i)
        if (s.tabView->itemAt(i) == s.i18nTabScanner)
            s.tabView->selectItemAt(i);
    controller->imprinter().updateImprinter(s.prefImprinter.get());
    auto* view = shown<platform::PreviewWidget>(*panel.preview);
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(view->isVisible());
    EXPECT_NEAR(double(view->height()) / view->width(), kLetterHeight / kLetterWidth, 0.01);
    const double pixel = kLetterWidth / view->width();
    const std::optional<Box> seen = textOnScreen(view->grab().toImage(), pixel);
    ASSERT_TRUE(seen);

    // A scan of the same blank page.
    std::vector<std::optional<std::string>> documents;
    controller->completion().setScanClient(
        [&](const std::optional<std::string>& path, const ScanDoneDelegate*, const std::string&) { documents.push_back(path); });
    fake->addPages({blank});
    controller->scanFlow().startScan();
    serveUntil([&] { return !documents.empty(); });
    ASSERT_EQ(documents.size(), 1u);
    ASSERT_TRUE(documents[0]);
    const std::optional<Box> written = textOnPage(*documents[0], dir);
    ASSERT_TRUE(written);

    // Within a few of the preview's pixels.
    EXPECT_NEAR(seen->x, written->x, 3 * pixel);
    EXPECT_NEAR(seen->y, written->y, 3 * pixel);
    EXPECT_NEAR(seen->width, written->width, 3 * pixel);
    EXPECT_NEAR(seen->height, written->height, 3 * pixel);
    // And not a trivial match: the text is well inside the page.
    EXPECT_GT(written->x, 20);
    EXPECT_GT(written->height, 8);
}

}  // namespace
