// The interface model on an offscreen screen (QT_QPA_PLATFORM=offscreen):
// QTest clicks, types into and chooses from the real widgets, and the model,
// the dialogs' answers and the stored profile judge what came of it.

#include "AppTestSupport.hpp"
#include "MainLoop.hpp"
#include "OnScreen.hpp"

#include "app/panels/Progress.hpp"
#include "platform/foundation/RunLoop.hpp"
#include "platform/foundation/Timer.hpp"
#include "platform/ui/Application.hpp"
#include "platform/ui/Dialogs.hpp"
#include "platform/ui/qt/QtPresenter.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <thread>

namespace {

using namespace std::chrono_literals;

// Runs `act` once the main loop serves Qt's events, as a person acts while a
// dialog is up.
void whenShown(std::function<void()> act)
{
    QTimer::singleShot(0, std::move(act));
}

// Stops a modal session still running after the limit, so a regression
// fails instead of hanging; gone with the test.
class Failsafe
{
public:
    Failsafe()
    {
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, [] { platform::Application::shared().stopModal(-1); });
        timer.start(testsupport::kWaitLimit);
    }

private:
    QTimer timer;
};

QAbstractButton* buttonTitled(QWidget* dialog, const QString& title)
{
    auto* box = qobject_cast<QMessageBox*>(dialog);
    if (!box)
        return nullptr;
    for (QAbstractButton* button : box->buttons())
        if (button->text() == title)
            return button;
    return nullptr;
}

}  // namespace

// --- the settings window ---------------------------------------------------

TEST_F(SettingsOnScreen, ATickedCheckboxAndAChosenPopUpItemAreStoredInTheProfile)
{
    showTabOf(*s.prefDeskew2);
    auto* deskew = shown<QCheckBox>(*s.prefDeskew2);
    ASSERT_NE(deskew, nullptr);
    ASSERT_TRUE(deskew->isVisible());
    const bool was = s.prefDeskew2->isOn();
    QTest::mouseClick(deskew, Qt::LeftButton);
    EXPECT_EQ(s.prefDeskew2->isOn(), !was);
    EXPECT_EQ(shown<QCheckBox>(*s.prefDeskew2)->isChecked(), !was);

    auto* rotate = shown<QComboBox>(*s.prefRotate);
    ASSERT_NE(rotate, nullptr);
    ASSERT_EQ(rotate->count(), s.prefRotate->numberOfItems());
    const int chosen = (s.prefRotate->indexOfSelectedItem() + 1) % rotate->count();
    rotate->setFocus();
    QTest::keyClick(rotate, chosen == 0 ? Qt::Key_Home : Qt::Key_Down);
    EXPECT_EQ(s.prefRotate->indexOfSelectedItem(), chosen);

    // The close box asks the model, whose handler stores the settings.
    shown<QWidget>(*s.tabView)->window()->close();
    EXPECT_FALSE(s.window->isVisible());
    const std::string profile = "p['profiles'][p['currentProfile']]";
    EXPECT_EQ(apptest::plistlib(defaults.path(), profile + "['deskew2'], " + profile + "['rotate']"),
              "(" + std::to_string(was ? 0 : 1) + ", " + std::to_string(chosen) + ")");
}

TEST_F(SettingsOnScreen, TheWindowCarriesTheModelsMenusWithTheirKeys)
{
    screen().update();
    QMenuBar* bar = screen().menuBarFor(*s.window);
    ASSERT_NE(bar, nullptr);
    QStringList shownMenus, modelMenus;
    for (QAction* action : bar->actions())
        shownMenus << action->text();
    for (const auto& item : platform::Application::shared().mainMenu()->items())
        modelMenus << QString::fromStdString(item->title());
    EXPECT_EQ(shownMenus, modelMenus);

    QAction* quit = nullptr;
    for (QAction* menu : bar->actions())
        for (QAction* action : menu->menu()->actions())
            if (action->text() == QString::fromStdString(ui.menu.quitItem->title()))
                quit = action;
    ASSERT_NE(quit, nullptr);
    EXPECT_EQ(quit->shortcut(), QKeySequence(QStringLiteral("Ctrl+Q")));

    int chosen = 0;
    ui.menu.scannerInfoItem->setAction([&](platform::MenuItem&) { ++chosen; });
    for (QAction* menu : bar->actions())
        for (QAction* action : menu->menu()->actions())
            if (action->text() == QString::fromStdString(ui.menu.scannerInfoItem->title()))
                action->trigger();
    EXPECT_EQ(chosen, 1);
}

TEST_F(SettingsOnScreen, TypedTextReachesTheFieldWhenEditingEnds)
{
    showTabOf(*s.prefBarcodeMatch);
    auto* match = shown<QLineEdit>(*s.prefBarcodeMatch);
    ASSERT_NE(match, nullptr);
    match->setFocus();
    match->selectAll();
    QTest::keyClicks(match, "INV-");
    EXPECT_NE(s.prefBarcodeMatch->stringValue(), "INV-") << "taken before editing ended";
    QTest::keyClick(match, Qt::Key_Return);
    EXPECT_EQ(s.prefBarcodeMatch->stringValue(), "INV-");
    // A value the program sets shows at once.
    s.prefBarcodeMatch->setStringValue("^[0-9]+$");
    EXPECT_EQ(shown<QLineEdit>(*s.prefBarcodeMatch)->text(), "^[0-9]+$");
}

// --- alerts ----------------------------------------------------------------

TEST(AlertOnScreen, TheClickedButtonAnswersTheAlert)
{
    screen();
    auto alert = std::make_shared<platform::Alert>();
    alert->setMessageText("The scanner reports a paper jam.");
    alert->addButton("Retry");
    alert->addButton("Cancel");
    alert->addButton("Skip Page");
    const Failsafe failsafe;
    whenShown([&] {
        QAbstractButton* skip = buttonTitled(screen().dialogFor(*alert->window()), "Skip Page");
        ASSERT_NE(skip, nullptr);
        QTest::mouseClick(skip, Qt::LeftButton);
    });
    EXPECT_EQ(alert->runModal(), platform::kAlertThirdButtonReturn);
    screen().update();
    EXPECT_EQ(screen().dialogFor(*alert->window()), nullptr);
}

// Escape presses the button whose key equivalent it is, as the "scan more
// pages" sheet's Stop; meanwhile the application is modal, so a timer of the
// default mode waits while Qt's events go on.
TEST(AlertOnScreen, EscapeAnswersTheSheetWithStop)
{
    screen();
    bool defaultTimerFired = false;
    platform::RunLoop::main().addTimer(platform::Timer::create(0ms, false, [&](platform::Timer&) { defaultTimerFired = true; }),
                                       platform::kDefaultRunLoopMode);
    auto alert = std::make_shared<platform::Alert>();
    alert->setMessageText("Scanning more pages");
    alert->addButton("Add");
    alert->addButton("Stop")->setKeyEquivalent("\x1b");
    int code = 0;
    alert->beginSheet(nullptr, [&](int answer) { code = answer; });
    whenShown([&] {
        QWidget* box = screen().dialogFor(*alert->window());
        ASSERT_NE(box, nullptr);
        QTest::keyClick(box, Qt::Key_Escape);
    });
    ASSERT_TRUE(testsupport::serveMainUntil([&] { return code != 0; }, platform::kModalPanelRunLoopMode));
    EXPECT_EQ(code, platform::kAlertSecondButtonReturn);
    EXPECT_FALSE(defaultTimerFired);
    EXPECT_TRUE(testsupport::serveMainUntil([&] { return defaultTimerFired; }, platform::kDefaultRunLoopMode));
}

// --- the progress panel ----------------------------------------------------

TEST(ProgressOnScreen, AWorkersValuesAppearInTheWindow)
{
    screen();
    Progress progress;
    progress.setTitle("Importing");
    progress.indicator().setIndeterminate(false);
    progress.frontAndShowModal(false);
    std::thread worker([&] {
        progress.indicator().setDoubleValue(42);
        progress.setInfo2("Page 3: recognising text");
    });
    QProgressBar* bar = nullptr;
    const bool seen = testsupport::serveMainUntil(
        [&] {
            bar = qobject_cast<QProgressBar*>(screen().widgetFor(*progress.progressBar()));
            return bar && bar->text() == "42%"
                   && qobject_cast<QLabel*>(screen().widgetFor(*progress.infoTextField2()))->text()
                          == "Page 3: recognising text";
        },
        platform::kDefaultRunLoopMode);
    worker.join();
    EXPECT_TRUE(seen);
    ASSERT_NE(bar, nullptr);
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(bar->window()->windowTitle(), "Importing");
    progress.hide();
    screen().update();
    EXPECT_FALSE(bar->window()->isVisible());
}
