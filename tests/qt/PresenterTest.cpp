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

#include <QApplication>
#include <QCheckBox>
#include <QDropEvent>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <thread>

namespace {

using namespace std::chrono_literals;

}  // namespace

// --- the settings window ---------------------------------------------------

TEST_F(SettingsOnScreen, ATickedCheckboxAndAChosenPopUpItemAreStoredInTheProfile)
{
    showTabOf(*s.prefDeskew2);
    auto* deskew = shown<QCheckBox>(*s.prefDeskew2);
    ASSERT_NE(deskew, nullptr);
    ASSERT_TRUE(deskew->isVisible());
    const bool was = s.prefDeskew2->isOn();
    // On the box, as a person ticks it.
    QTest::mouseClick(deskew, Qt::LeftButton, {}, QPoint(8, deskew->height() / 2));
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

// The profile table is high enough to show several profiles at once.
TEST_F(SettingsOnScreen, TheProfileTableShowsSeveralProfiles)
{
    showTabOf(*s.profileTable);
    auto* table = shown<QTableWidget>(*s.profileTable);
    ASSERT_NE(table, nullptr);
    ASSERT_GE(table->rowCount(), 3);
    for (int row = 0; row < 3; ++row) {
        const QRect cell = table->visualRect(table->model()->index(row, 1));
        EXPECT_TRUE(table->viewport()->rect().contains(cell)) << "row " << row << " is not seen whole";
        EXPECT_EQ(table->item(row, 1)->text().toStdString(), store().getNameForProfile(row));
    }
}

// A row dropped in the profile table moves the profile: the drop goes to
// the model, and the table shows the order the preferences then hold. (Qt's
// offscreen platform runs no drag of its own, so the test drops what the
// table gives a drag of its first row.)
TEST_F(SettingsOnScreen, ARowDroppedInTheProfileTableMovesTheProfile)
{
    showTabOf(*s.profileTable);
    auto* table = shown<QTableWidget>(*s.profileTable);
    ASSERT_NE(table, nullptr);
    ASSERT_GE(table->rowCount(), 3);
    const std::string first = store().getNameForProfile(0);
    const std::string second = store().getNameForProfile(1);
    const std::string third = store().getNameForProfile(2);

    // Dropped on the lower half of the second row: the first profile comes after it.
    std::unique_ptr<QMimeData> dragged(table->model()->mimeData({table->model()->index(0, 1)}));
    ASSERT_NE(dragged, nullptr);
    // Rows dragged from another table are refused.
    QMimeData foreign;
    foreign.setData("application/x-ondrel-table-rows", dragged->data("application/x-ondrel-table-rows").replace(':', '+'));
    QDragEnterEvent elsewhere(QPoint(5, 5), Qt::MoveAction, &foreign, Qt::LeftButton, {});
    QCoreApplication::sendEvent(table->viewport(), &elsewhere);
    EXPECT_FALSE(elsewhere.isAccepted());
    const QRect target = table->visualRect(table->model()->index(1, 1));
    const QPointF at(target.left() + 5, target.bottom() - 2);
    QDragEnterEvent enter(at.toPoint(), Qt::MoveAction, dragged.get(), Qt::LeftButton, {});
    QCoreApplication::sendEvent(table->viewport(), &enter);
    ASSERT_TRUE(enter.isAccepted());
    QDropEvent drop(at, Qt::MoveAction, dragged.get(), Qt::LeftButton, {});
    QCoreApplication::sendEvent(table->viewport(), &drop);

    EXPECT_EQ(store().getNameForProfile(0), second);
    EXPECT_EQ(store().getNameForProfile(1), first);
    EXPECT_EQ(store().getNameForProfile(2), third);
    table = shown<QTableWidget>(*s.profileTable);
    EXPECT_EQ(table->item(0, 1)->text().toStdString(), second);
    EXPECT_EQ(table->item(1, 1)->text().toStdString(), first);
    EXPECT_EQ(table->item(2, 1)->text().toStdString(), third);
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

// An alert's informative text breaks only between its words, over no more
// lines than its width needs: the path an alert names stays on one line (the
// help's alert, as wide as its title, broke one over four lines).
TEST(AlertOnScreen, TheBoxFitsItsInformativeText)
{
    screen();
    const QString path = "/home/someone/Projects/scanning/build/Ondrel.app/Contents/Resources/Help/README.md";
    const QString reason = "Unable to find terminal required for application";
    auto alert = std::make_shared<platform::Alert>();
    alert->setMessageText("The help cannot be shown");
    alert->setInformativeText((path + ": " + reason).toStdString());
    alert->addButton("OK");
    const Failsafe failsafe;
    whenShown([&] {
        QWidget* box = screen().dialogFor(*alert->window());
        ASSERT_NE(box, nullptr);
        QLabel* informative = nullptr;
        for (QLabel* label : box->findChildren<QLabel*>())
            if (label->text() == path + ": " + reason)
                informative = label;
        ASSERT_NE(informative, nullptr);
        // Qt's own label, set up as the alert's, lays out the path alone at
        // the alert's width: on one line, as at any width.
        QLabel alone(path + ":");
        alone.setFont(informative->font());
        alone.setWordWrap(true);
        alone.setTextInteractionFlags(informative->textInteractionFlags());
        alone.setContentsMargins(informative->contentsMargins());
        alone.setMargin(informative->margin());
        alone.setIndent(informative->indent());
        EXPECT_EQ(alone.heightForWidth(informative->width()), alone.heightForWidth(QWIDGETSIZE_MAX))
            << "the path breaks in a label " << informative->width() << " pixels wide";
        // And no more lines than the text needs at that width.
        EXPECT_LE(informative->height(), 3 * informative->fontMetrics().lineSpacing());
        EXPECT_LE(box->frameGeometry().width(), box->screen()->availableGeometry().width());
        QTest::mouseClick(buttonTitled(box, "OK"), Qt::LeftButton);
    });
    EXPECT_EQ(alert->runModal(), platform::kAlertFirstButtonReturn);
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
