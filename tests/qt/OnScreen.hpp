// The suite's one screen, a launched settings window on it, and ways to act
// while a dialog is up.

#ifndef ONDREL_TESTS_QT_ON_SCREEN_HPP
#define ONDREL_TESTS_QT_ON_SCREEN_HPP

#include "MainLoop.hpp"
#include "SettingsWindowFixture.hpp"

#include "platform/ui/Application.hpp"
#include "platform/ui/Menu.hpp"
#include "platform/ui/qt/QtPresenter.hpp"

#include <QAbstractButton>
#include <QMessageBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

// One screen for the suite: Qt's application lives as long as the process.
inline platform::QtPresenter& screen()
{
    static int argc = 1;
    static char name[] = "test_qt";
    static char* argv[] = {name, nullptr};
    static auto* const presenter = new platform::QtPresenter(argc, argv);
    return *presenter;
}

// The widget that shows `view` now, as a Widget; null when it is none.
template <class Widget>
Widget* shown(const platform::View& view)
{
    screen().update();
    return dynamic_cast<Widget*>(screen().widgetFor(view));
}

// Runs `act` once the main loop serves Qt's events, as a person acts while a
// dialog is up.
inline void whenShown(std::function<void()> act)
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

// The button of a message box titled `title`; null when it has none.
inline QAbstractButton* buttonTitled(QWidget* dialog, const QString& title)
{
    auto* box = qobject_cast<QMessageBox*>(dialog);
    if (!box)
        return nullptr;
    for (QAbstractButton* button : box->buttons())
        if (button->text() == title)
            return button;
    return nullptr;
}

// Takes the settings window off the screen, and the menus its interface
// added to the application's bar with it.
inline void takeDown(MainInterface& ui)
{
    ui.settings.window->orderOut();
    const auto bar = platform::Application::shared().mainMenu();
    for (const auto& item : bar->items())
        for (const auto& menu : {ui.menu.appMenu, ui.menu.fileMenu, ui.menu.editMenu, ui.menu.windowMenu, ui.menu.helpMenu})
            if (item->submenu() == menu)
                bar->removeItem(item);
}

class SettingsOnScreen : public SettingsWindowFixture
{
protected:
    SettingsOnScreen()
    {
        screen();
        s.window->makeKeyAndOrderFront();
    }
    ~SettingsOnScreen() override { takeDown(ui); }

    // Brings the tab that holds `view` to the front, as the person's click on it.
    void showTabOf(const platform::View& view)
    {
        auto top = view.superview();
        while (top && top->superview())
            top = top->superview();
        for (int i = 0; i < s.tabView->numberOfItems(); ++i) {
            if (s.tabView->itemAt(i)->view == top) {
                auto* tabs = shown<QTabWidget>(*s.tabView);
                ASSERT_NE(tabs, nullptr);
                QTest::mouseClick(tabs->tabBar(), Qt::LeftButton, {}, tabs->tabBar()->tabRect(i).center());
                ASSERT_EQ(s.tabView->indexOfSelectedItem(), i);
                return;
            }
        }
        FAIL() << "the view is on no tab";
    }
};

#endif
