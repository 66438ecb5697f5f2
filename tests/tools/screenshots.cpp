// screenshots FOLDER: the settings window (one picture per tab) and the
// progress window as Qt draws them on its offscreen platform, written as PNG
// files into FOLDER for the README. The application is launched as the
// program launches it, with the factory profiles of a fresh configuration.

#include "app/AppController.hpp"
#include "app/panels/Progress.hpp"
#include "platform/ui/Application.hpp"
#include "platform/ui/qt/QtPresenter.hpp"

#include <QCoreApplication>
#include <QPixmap>
#include <QWidget>

#include <cstdlib>
#include <iostream>
#include <string>

namespace {

bool save(platform::QtPresenter& screen, const platform::Window& window, const std::string& path)
{
    screen.update();
    QCoreApplication::processEvents();
    QWidget* shown = screen.widgetFor(window);
    if (!shown || !shown->grab().save(QString::fromStdString(path), "PNG")) {
        std::cerr << "screenshots: cannot write " << path << std::endl;
        return false;
    }
    std::cout << path << std::endl;
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: screenshots FOLDER" << std::endl;
        return 2;
    }
    const std::string folder = argv[1];
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    platform::QtPresenter screen(argc, argv);

    static MainInterface* const ui = new MainInterface(buildMainInterface());
    static AppController* const controller = new AppController(*ui);
    platform::Application::shared().setDelegate(controller);
    platform::Application::shared().finishLaunching();

    SettingsWindow& settings = ui->settings;
    // The scanner tab's preview shows a scan area drawn on the page, with
    // the imprint at its place.
    ScanSettingsPanel& panel = controller->model().panel();
    panel.unitButton->pick(1);
    for (const auto& [field, value] : {std::pair{panel.xField, "2"}, {panel.yField, "3"}, {panel.wField, "17"}, {panel.hField, "24"}})
        field->typeText(value);
    settings.prefImprinterSizeField->typeText("36");
    settings.prefImprinter->performClick();
    settings.window->makeKeyAndOrderFront();
    bool saved = true;
    for (int i = 0; i < settings.tabView->numberOfItems(); ++i) {
        settings.tabView->selectItemAt(i);
        saved &= save(screen, *settings.window, folder + "/settings-" + settings.tabView->itemAt(i)->identifier + ".png");
    }
    settings.window->orderOut();

    Progress progress;
    progress.setTitle("Ondrel");
    progress.setHeadline("Importing files");
    progress.setInfo("scan-2026-12-15.pdf");
    progress.indicator().setIndeterminate(false);
    progress.indicator().setDoubleValue(40);
    progress.frontAndShowModal(false);
    progress.setInfo2("Page 2 of 5: recognising text");
    saved &= save(screen, *progress.panel(), folder + "/progress.png");
    progress.hide();
    // The controller's workers are never stopped: the process ends here.
    std::cout.flush();
    std::_Exit(saved ? 0 : 1);
}
