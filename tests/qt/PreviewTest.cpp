// The scanner tab's preview on an offscreen screen: the person's mouse on
// the drawn page sets the scan area's fields, typed fields move the drawn
// rectangle, and files dropped on the settings window are imported. The
// worked examples are in millimetres on an A4 page whose width the widget
// shows; the suite runs again at QT_SCALE_FACTOR=2 with the same examples.

#include "AppTestSupport.hpp"
#include "MainLoop.hpp"
#include "OnScreen.hpp"
#include "TestSupport.hpp"

#include "image/Image.hpp"
#include "platform/ui/qt/PreviewWidget.hpp"

#include <QApplication>
#include <QDropEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QMimeData>
#include <QUrl>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <vector>

namespace {

// A4 in millimetres, and a white A4 page at 100 dpi.
constexpr double kPageWidth = 210, kPageHeight = 297;

Image whiteA4()
{
    Image page;
    page.bps = 8;
    page.spp = 3;
    page.resize(827, 1169);
    page.setResolution(100, 100);
    std::memset(page.getRawData(), 255, std::size_t(page.stride()) * std::size_t(page.h));
    return page;
}

// The unit pop-up's entries.
enum Unit { Inch = 0, Centimetre = 1 };

class PreviewOnScreen : public SettingsOnScreen
{
protected:
    PreviewOnScreen()
    {
        ScanSettingsPanel& p = controller->model().panel();
        p.preview->setImage(&page);
        p.preview->zoomAll();
        showTabOf(*p.preview);
        view = shown<platform::PreviewWidget>(*p.preview);
    }

    ScanSettingsPanel& panel() { return controller->model().panel(); }

    // The widget's point of a place on the page, in millimetres from its top
    // left corner: the widget shows the whole page.
    QPoint at(double x, double y) const
    {
        return QPoint(int(std::lround(x * view->width() / kPageWidth)), int(std::lround(y * view->height() / kPageHeight)));
    }
    // One pixel of the view in millimetres.
    double pixel() const { return kPageWidth / view->width(); }

    void drag(QPoint from, QPoint to)
    {
        QTest::mousePress(view, Qt::LeftButton, {}, from);
        // In steps, as a hand moves.
        for (int step = 1; step <= 4; ++step)
            QTest::mouseMove(view, from + (to - from) * step / 4);
        QTest::mouseRelease(view, Qt::LeftButton, {}, to);
    }

    // The fields as shown, in their unit.
    std::vector<double> fields()
    {
        std::vector<double> values;
        for (const auto& field : {panel().xField, panel().yField, panel().wField, panel().hField}) {
            auto* edit = shown<QLineEdit>(*field);
            values.push_back(edit ? edit->text().toDouble() : -1);
        }
        return values;
    }

    // Expects the fields to show x, y, w, h millimetres in a unit of
    // `millimetres` each, within a pixel of the view and the fields' last digit.
    void expectFields(std::vector<double> expected, double millimetres)
    {
        const std::vector<double> values = fields();
        ASSERT_EQ(values.size(), 4u);
        for (std::size_t i = 0; i < 4; ++i)
            EXPECT_NEAR(values[i], expected[i] / millimetres, pixel() / millimetres + 0.006) << "field " << i;
    }

    void type(const std::shared_ptr<platform::TextField>& field, const char* text)
    {
        auto* edit = shown<QLineEdit>(*field);
        ASSERT_NE(edit, nullptr);
        edit->setFocus();
        edit->selectAll();
        QTest::keyClicks(edit, text);
        QTest::keyClick(edit, Qt::Key_Return);
    }

    // Types the area into the fields in centimetres, as the person does.
    void typeArea(const char* x, const char* y, const char* w, const char* h)
    {
        panel().unitButton->pick(Centimetre);
        type(panel().xField, x);
        type(panel().yField, y);
        type(panel().wField, w);
        type(panel().hField, h);
    }

    Image page = whiteA4();
    platform::PreviewWidget* view = nullptr;
};

TEST_F(PreviewOnScreen, TheWholePageIsShownWithinTheTab)
{
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->isVisible());
    // The page keeps its proportions and fills the room it has.
    EXPECT_NEAR(double(view->height()) / view->width(), kPageHeight / kPageWidth, 0.01);
    const QRect room = view->parentWidget()->rect();
    EXPECT_TRUE(room.contains(view->geometry()));
    EXPECT_TRUE(view->width() == room.width() || view->height() == room.height());
}

TEST_F(PreviewOnScreen, TypedFieldsMoveTheDrawnRectangle)
{
    ASSERT_NE(view, nullptr);
    typeArea("15", "20", "4", "4");
    expectFields({150, 200, 40, 40}, 10);

    // On the drawn page, the selection's frame band is blue: across the
    // middle of the selection it starts at its left edge and ends at its right.
    const QImage grab = view->grab().toImage();
    const double ratio = grab.devicePixelRatio();
    // Drawn at the screen's own resolution, not scaled up from a small image.
    if (qEnvironmentVariableIsSet("QT_SCALE_FACTOR")) {
        EXPECT_EQ(ratio, qEnvironmentVariable("QT_SCALE_FACTOR").toDouble());
    }
    const int row = int(at(0, 220).y() * ratio);
    std::vector<int> blue;
    for (int x = 0; x < grab.width(); ++x) {
        const QColor c = grab.pixelColor(x, row);
        if (c.blue() > c.red() + 60)
            blue.push_back(x);
    }
    ASSERT_FALSE(blue.empty());
    EXPECT_NEAR(blue.front() / ratio, at(150, 0).x(), 2);
    EXPECT_NEAR(blue.back() / ratio, at(190, 0).x(), 2);
    // Outside the selection the page is shaded, inside it is the page.
    EXPECT_LT(grab.pixelColor(int(at(100, 220).x() * ratio), row).lightness(), 140);
    EXPECT_EQ(grab.pixelColor(int(at(170, 220).x() * ratio), row), QColor(Qt::white));
}

TEST_F(PreviewOnScreen, ADragDrawsTheAreaAndAHandleResizesOnlyItsEdges)
{
    ASSERT_NE(view, nullptr);
    typeArea("15", "20", "4", "4");

    // Outside the selection a drag draws a new area from corner to corner.
    drag(at(10, 10), at(110, 60));
    expectFields({10, 10, 100, 50}, 10);

    // The bottom right handle moves the right and bottom edges only.
    drag(at(110, 60), at(130, 90));
    expectFields({10, 10, 120, 80}, 10);

    // Inside, the selection moves whole, by as far as the mouse went.
    const std::vector<double> before = fields();
    const QPoint from = at(50, 50), to = at(60, 70);
    drag(from, to);
    const double right = (to.x() - from.x()) * kPageWidth / view->width();
    const double down = (to.y() - from.y()) * kPageHeight / view->height();
    expectFields({before[0] * 10 + right, before[1] * 10 + down, 120, 80}, 10);

    // The same area in inches.
    const std::vector<double> inCentimetres = fields();
    panel().unitButton->pick(Inch);
    expectFields({inCentimetres[0] * 10, inCentimetres[1] * 10, 120, 80}, 25.4);
}

TEST_F(PreviewOnScreen, TheCursorShowsWhatAPressWouldDo)
{
    ASSERT_NE(view, nullptr);
    typeArea("5", "5", "10", "10");
    const struct {
        double x, y;
        Qt::CursorShape shape;
    } cases[] = {
        {50, 50, Qt::SizeFDiagCursor},   {50, 150, Qt::SizeBDiagCursor}, {150, 150, Qt::SizeFDiagCursor},
        {150, 50, Qt::SizeBDiagCursor},  {100, 100, Qt::ArrowCursor},    {180, 250, Qt::CrossCursor},
    };
    for (const auto& c : cases) {
        // The hover itself: QTest's moves without a button do not reach a
        // widget on every platform plugin.
        const QPointF place = at(c.x, c.y);
        QMouseEvent hover(QEvent::MouseMove, place, view->mapToGlobal(place), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(view, &hover);
        EXPECT_EQ(view->cursor().shape(), c.shape) << c.x << ", " << c.y;
    }
}

// --- files dropped on the settings window ------------------------------------

class DropOnScreen : public SettingsOnScreen
{
protected:
    DropOnScreen()
    {
        s.prefFolder->setStringValue(dir.path());
        s.prefEditFilename->setState(platform::kStateOff);
        s.prefOnExistingFiles->selectItemAt(1);
        s.prefOCR->setState(platform::kStateOff);
        controller->completion().setScanClient(
            [this](const std::optional<std::string>& path, const ScanDoneDelegate*, const std::string&) { documents.push_back(path); });
        window = shown<QWidget>(*s.tabView)->window();
    }

    // Drags `data` over the window and drops it there; answers whether the
    // window took the drag and whether it took the drop.
    std::pair<bool, bool> dragAndDrop(QMimeData& data)
    {
        const QPoint middle = window->rect().center();
        QDragEnterEvent enter(middle, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(window, &enter);
        if (!enter.isAccepted())
            return {false, false};
        QDropEvent drop(QPointF(middle), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(window, &drop);
        return {true, drop.isAccepted() && drop.dropAction() == Qt::CopyAction};
    }

    testsupport::TempDir dir;
    testsupport::TempDir files;
    std::vector<std::optional<std::string>> documents;
    QWidget* window = nullptr;
};

TEST_F(DropOnScreen, TwoDroppedImagesBecomeOneDocument)
{
    for (const char* name : {"one.png", "two.png"})
        testsupport::run("convert -size 40x30 xc:white " + testsupport::quoted(files.file(name)));
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(files.file("one.png"))),
                  QUrl::fromLocalFile(QString::fromStdString(files.file("two.png")))});
    EXPECT_EQ(dragAndDrop(data), std::make_pair(true, true));
    ASSERT_TRUE(testsupport::serveMainUntil([&] { return !documents.empty(); }, platform::kModalPanelRunLoopMode));
    ASSERT_EQ(documents.size(), 1u);
    ASSERT_TRUE(documents[0]);
    EXPECT_THAT(testsupport::run("pdfinfo " + testsupport::quoted(*documents[0])).output,
                testing::ContainsRegex("Pages: +2\n"));
}

TEST_F(DropOnScreen, DraggedTextIsRefusedAndATextFileWritesNothing)
{
    QMimeData text;
    text.setText("one.png");
    EXPECT_EQ(dragAndDrop(text), std::make_pair(false, false));

    // A file is taken as a file; one that no reader knows is skipped and
    // its batch ends without a document.
    testsupport::run("echo 'not an image' > " + testsupport::quoted(files.file("notes.txt")));
    QMimeData file;
    file.setUrls({QUrl::fromLocalFile(QString::fromStdString(files.file("notes.txt")))});
    EXPECT_EQ(dragAndDrop(file), std::make_pair(true, true));
    testsupport::serveMainUntil([] { return false; }, platform::kModalPanelRunLoopMode, std::chrono::seconds(2));
    for (const auto& document : documents)
        EXPECT_FALSE(document) << *document;
    EXPECT_TRUE(testsupport::run("ls -A " + testsupport::quoted(dir.path())).output.empty());
}

}  // namespace
