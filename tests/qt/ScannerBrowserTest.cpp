// The choosers of the Image Capture and TWAIN back-ends on an offscreen
// screen: the Image Capture browser lists the virtual scanners with their
// names and icons, and the TWAIN chooser the test source; each answers the
// person's clicks and keys, holds the whole application while it is up (the
// "Searching" panel under it included), and Escape or Cancel ends the search.

#include "MainLoop.hpp"
#include "OnScreen.hpp"
#include "ProcessState.hpp"
#include "TestSupport.hpp"

#include "app/panels/Progress.hpp"
#include "platform/imagecapture/VirtualScanner.hpp"
#include "scanners/imagecapture/Framework.hpp"
#include "scanners/imagecapture/ScannerManagerICA.hpp"
#include "scanners/twain/ScannerManagerTWAIN.hpp"

#include <QApplication>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

namespace {

// The person at the screen: once `ready` holds (the chooser is shown and
// filled, and holds the application), `act` runs once, as a person acts.
class Person
{
public:
    Person(std::function<bool()> ready, std::function<void()> act) : ready(std::move(ready)), act(std::move(act))
    {
        QObject::connect(&timer, &QTimer::timeout, [this] {
            if (done || !this->ready())
                return;
            done = true;
            timer.stop();
            this->act();
        });
        timer.start(20);
    }
    bool acted() const { return done; }

private:
    std::function<bool()> ready;
    std::function<void()> act;
    bool done = false;
    QTimer timer;
};

// The top-level window titled `title` shown now; null when none is.
QWidget* windowTitled(const QString& title)
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->isVisible() && widget->windowTitle() == title)
            return widget;
    return nullptr;
}

// The scanner icon's grey levels: a body under a darker lid, white around.
int greyAt(const QIcon& icon, int x, int y)
{
    return qGray(icon.pixmap(32, 32).toImage().pixel(x, y));
}

class ScannerBrowserOnScreen : public testing::Test
{
protected:
    ScannerBrowserOnScreen()
    {
        testsupport::writeFile(dir.file("devices"),
                               "name=First units=flatbed resolutions=300 size=8.5x11.7\n"
                               "name=\"Second One\" units=flatbed resolutions=300 size=8.5x11.7\n");
    }

    // The browser's table once both scanners are in it and the browser holds
    // the application; null before.
    QTableWidget* filledTable()
    {
        auto* table = shown<QTableWidget>(*backend.browserWindow().mScannersTableView);
        if (!table || !table->isVisible() || table->rowCount() < 2 || !platform::Application::shared().isModal())
            return nullptr;
        // The browser is the window that takes the person's input.
        return QApplication::activeModalWidget() == table->window() ? table : nullptr;
    }

    // The screen first: the failsafe's timer is Qt's.
    platform::QtPresenter& presenter = screen();
    testsupport::TempDir dir;
    const std::string devices = dir.file("devices");
    const std::string framework = testsupport::fromEnvironment("ONDREL_TEST_IMAGECAPTURE_FRAMEWORK");
    const testsupport::ScopedEnvironment environment{{kFrameworkVariable, framework.c_str()},
                                                     {platform::kVirtualDevicesVariable, devices.c_str()},
                                                     {"TMPDIR", dir.path().c_str()}};
    ScannerManagerICA backend;
    Failsafe failsafe;
};

TEST_F(ScannerBrowserOnScreen, TheClickedScannerIsChosen)
{
    const ScannerBrowserWindow& browser = backend.browserWindow();
    QStringList names;
    std::vector<std::pair<int, int>> icons;
    Person person([&] { return filledTable() != nullptr; },
                  [&] {
                      QTableWidget* table = filledTable();
                      for (int row = 0; row < table->rowCount(); ++row) {
                          names << table->item(row, 1)->text();
                          const QIcon icon = table->item(row, 0)->icon();
                          icons.emplace_back(greyAt(icon, 15, 20), greyAt(icon, 15, 10));
                      }
                      const QRect second = table->visualItemRect(table->item(1, 1));
                      QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, second.center());
                      QTest::mouseClick(shown<QPushButton>(*browser.mSelectButton), Qt::LeftButton);
                  });

    backend.initScanner();
    ASSERT_EQ(backend.scanForScanner(), ScanResultOK);
    EXPECT_EQ(names, QStringList({"First\nImageCapture", "Second One\nImageCapture"}));
    // Each row shows the device's icon: the light body, the dark lid.
    EXPECT_THAT(icons, testing::ElementsAre(std::pair{200, 90}, std::pair{200, 90}));
    EXPECT_STREQ(backend.getDeviceModel(), "Second One");
    backend.closeScanner();
}

TEST_F(ScannerBrowserOnScreen, KeysAndCancelAnswerTheBrowser)
{
    struct Case {
        const char* why;
        std::function<void(QTableWidget& table)> act;
        int result;
        const char* model;  // the scanner chosen; none after a cancel
    } const cases[] = {
        {"Return selects the first scanner, selected when found",
         [](QTableWidget& table) { QTest::keyClick(&table, Qt::Key_Return); }, ScanResultOK, "First"},
        {"the arrow key moves to the second, Return selects it",
         [](QTableWidget& table) {
             table.setFocus();
             QTest::keyClick(&table, Qt::Key_Down);
             QTest::keyClick(&table, Qt::Key_Return);
         },
         ScanResultOK, "Second One"},
        {"a double click on the second selects it",
         [](QTableWidget& table) {
             // A double click is a click followed by its second press.
             const QPoint second = table.visualItemRect(table.item(1, 1)).center();
             QTest::mousePress(table.viewport(), Qt::LeftButton, {}, second);
             QTest::mouseRelease(table.viewport(), Qt::LeftButton, {}, second);
             QTest::mouseDClick(table.viewport(), Qt::LeftButton, {}, second);
         },
         ScanResultOK, "Second One"},
        {"Escape ends the search", [](QTableWidget& table) { QTest::keyClick(&table, Qt::Key_Escape); },
         ScanResultError, nullptr},
        {"Cancel ends the search",
         [this](QTableWidget&) {
             QTest::mouseClick(shown<QPushButton>(*backend.browserWindow().mCancelButton), Qt::LeftButton);
         },
         ScanResultError, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        Person person([&] { return filledTable() != nullptr; }, [&] { c.act(*filledTable()); });
        backend.initScanner();
        EXPECT_EQ(backend.scanForScanner(), c.result);
        EXPECT_TRUE(person.acted());
        if (c.model)
            EXPECT_STREQ(backend.getDeviceModel(), c.model);
        else
            EXPECT_EQ(backend.getDeviceModel(), nullptr);
        EXPECT_FALSE(backend.browserWindow().mWindow->isVisible());
        backend.closeScanner();
    }
}

// The search runs under the "Searching for supported scanners" panel, a sheet
// that holds the application: the browser run over it takes the input.
TEST_F(ScannerBrowserOnScreen, TheBrowserTakesTheInputOverTheSearchingPanel)
{
    Progress progress;
    progress.setTitle("Searching for supported scanners");
    progress.frontAndShowModal(true);
    bool blockedPanel = false;
    Person person([&] { return filledTable() != nullptr; },
                  [&] {
                      QWidget* panel = windowTitled("Searching for supported scanners");
                      blockedPanel = panel && QApplication::activeModalWidget() != panel;
                      QTest::keyClick(filledTable(), Qt::Key_Return);
                  });
    backend.initScanner();
    EXPECT_EQ(backend.scanForScanner(), ScanResultOK);
    EXPECT_TRUE(blockedPanel);
    progress.hide();
    backend.closeScanner();
}

// The TWAIN manager finds the scanners suite's test source, alone.
class TwainChooserOnScreen : public testing::Test
{
protected:
    platform::QtPresenter& presenter = screen();
    const std::string sources = testsupport::fromEnvironment("ONDREL_TEST_TWAIN_SOURCES");
    const testsupport::ScopedEnvironment environment{{"ONDREL_TWAIN_SOURCES", sources.c_str()}};
    Failsafe failsafe;
};

TEST_F(TwainChooserOnScreen, TheTestSourceIsListedAndChosen)
{
    QStringList listed;
    Person person([] { return windowTitled("Select Source") != nullptr; },
                  [&] {
                      QWidget* chooser = windowTitled("Select Source");
                      auto* table = chooser->findChild<QTableWidget*>();
                      ASSERT_NE(table, nullptr);
                      for (int row = 0; row < table->rowCount(); ++row)
                          listed << table->item(row, 0)->text();
                      EXPECT_EQ(QApplication::activeModalWidget(), chooser);
                      QTest::mouseClick(table->viewport(), Qt::LeftButton, {},
                                        table->visualItemRect(table->item(0, 0)).center());
                      for (QPushButton* button : chooser->findChildren<QPushButton*>())
                          if (button->text() == "Select")
                              QTest::mouseClick(button, Qt::LeftButton);
                  });
    ScannerManagerTWAIN backend;
    backend.initScanner();
    EXPECT_TRUE(person.acted());
    EXPECT_THAT(listed, testing::Contains(QString("TestSource")));
    EXPECT_STREQ(backend.getDeviceModel(), "TestSource");
    EXPECT_EQ(backend.scanForScanner(), ScanResultOK);
    backend.closeScanner();
}

TEST_F(TwainChooserOnScreen, EscapeChoosesNoSource)
{
    Person person([] { return windowTitled("Select Source") != nullptr; },
                  [] { QTest::keyClick(windowTitled("Select Source")->findChild<QTableWidget*>(), Qt::Key_Escape); });
    ScannerManagerTWAIN backend;
    backend.initScanner();
    EXPECT_TRUE(person.acted());
    EXPECT_EQ(backend.getDeviceModel(), nullptr);
    EXPECT_EQ(backend.scanForScanner(), ScanResultError);
    screen().update();
    EXPECT_EQ(windowTitled("Select Source"), nullptr);
}

}  // namespace
