// The Image Capture back-end's browser window on an offscreen screen: with
// two virtual scanners found, the window lists their names and the row the
// person clicks before Select is the scanner chosen.

#include "MainLoop.hpp"
#include "OnScreen.hpp"
#include "ProcessState.hpp"
#include "TestSupport.hpp"

#include "platform/imagecapture/VirtualScanner.hpp"
#include "scanners/imagecapture/ScannerManagerICA.hpp"

#include <QPushButton>
#include <QTableWidget>
#include <QTimer>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

TEST(ScannerBrowserOnScreen, TheClickedScannerIsChosen)
{
    screen();
    testsupport::TempDir dir;
    testsupport::writeFile(dir.file("devices"),
                           "name=First units=flatbed resolutions=300 size=8.5x11.7\n"
                           "name=\"Second One\" units=flatbed resolutions=300 size=8.5x11.7\n");
    const testsupport::ScopedEnvironment environment(
        {{platform::kVirtualDevicesVariable, dir.file("devices").c_str()}, {"TMPDIR", dir.path().c_str()}});
    ScannerManagerICA backend;
    const ScannerBrowserWindow& browser = backend.browserWindow();

    // The person waits for both names, clicks the second and then Select.
    QStringList names;
    QTimer person;
    QObject::connect(&person, &QTimer::timeout, [&] {
        auto* table = shown<QTableWidget>(*browser.mScannersTableView);
        if (!table || !table->isVisible() || table->rowCount() < 2 || !platform::Application::shared().isModal())
            return;
        person.stop();
        for (int row = 0; row < table->rowCount(); ++row)
            names << table->item(row, 1)->text();
        const QRect second = table->visualItemRect(table->item(1, 1));
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, second.center());
        QTest::mouseClick(shown<QPushButton>(*browser.mSelectButton), Qt::LeftButton);
    });
    person.start(20);
    // A regression fails instead of waiting for ever.
    QTimer::singleShot(testsupport::kWaitLimit, [] { platform::Application::shared().stopModal(-1); });

    backend.initScanner();
    ASSERT_EQ(backend.scanForScanner(), ScanResultOK);
    EXPECT_EQ(names, QStringList({"First\nImageCapture", "Second One\nImageCapture"}));
    EXPECT_STREQ(backend.getDeviceModel(), "Second One");
    backend.closeScanner();
}

}  // namespace
