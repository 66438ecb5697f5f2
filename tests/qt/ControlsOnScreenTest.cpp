// Controls and dialogs of the interface model on an offscreen screen: a
// person's clicks, drags and typing in the real widgets reach the model as
// its own actions, sheets hold only their window, and the file and font
// dialogs answer the model's panels.

#include "MainLoop.hpp"
#include "OnScreen.hpp"

#include "platform/ui/Application.hpp"
#include "platform/ui/Button.hpp"
#include "platform/ui/Dialogs.hpp"
#include "platform/ui/Menu.hpp"
#include "platform/ui/TextViews.hpp"
#include "platform/ui/ValueControls.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QFileDialog>
#include <QFontDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

using platform::Rect;

// A window on screen holding `controls` at their frames; ordered out when the
// test ends.
class WindowOnScreen
{
public:
    // The window and the controls are model objects and may be made before the screen; only the
    // body needs Qt. Give each window its own title when a test has two of them.
    explicit WindowOnScreen(std::vector<std::shared_ptr<platform::View>> controls, const std::string& title = "Controls")
        : window(std::make_shared<platform::Window>(Rect{100, 300, 320, 120}, title))
    {
        // The first call in the process makes the presenter and Qt's application; later calls
        // return the same one. It comes before anything is shown.
        screen();
        window->setContentView(std::make_shared<platform::View>(Rect{0, 0, 320, 120}));
        for (const auto& control : controls)
            window->contentView()->addSubview(control);
        window->makeKeyAndOrderFront();
        // Brings the widgets up to date with the model before the constructor returns, so a test
        // can ask screen().widgetFor for a control straight away, as the stepper's test does.
        screen().update();
    }
    // Locals are destroyed in reverse order, so a WindowOnScreen declared after the controls and
    // the counters leaves the screen while the things their actions refer to still exist. Keep
    // that order in new tests.
    ~WindowOnScreen()
    {
        window->orderOut();
        screen().update();
    }

    const std::shared_ptr<platform::Window> window;
};

// Hands back the same pointer with its concrete type, so a control can be made, placed and kept in
// one expression and the test can still call members such as doubleValue().
template <class Control>
std::shared_ptr<Control> at(std::shared_ptr<Control> control, const Rect& frame)
{
    control->setFrame(frame);
    return control;
}

// A click that comes the way a person's does, through the window system, so
// that a window a modal dialog holds does not get it.
void personClicks(QWidget* widget)
{
    // A failed assertion leaves only this function, not the test that called it; the test goes on
    // and its click counts fail as well.
    ASSERT_NE(widget, nullptr);
    QWidget* window = widget->window();
    // The event goes to the top-level window's handle, so the middle of the widget has to be given
    // in that window's coordinates; Qt then finds the child under the point.
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, widget->mapTo(window, widget->rect().center()));
}

// The one visible top-level widget of type `Dialog`; null when there is none.
template <class Dialog>
Dialog* shownDialog()
{
    // Qt lists hidden top-level widgets too, hence the test for visibility. With two visible
    // dialogs of the type, the first in Qt's list would be returned.
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<Dialog*>(widget); dialog && dialog->isVisible())
            return dialog;
    return nullptr;
}

// A temporary directory that lives as long as the object and is removed with all it holds. The
// process id keeps processes running side by side apart, but two Folders alive in one process
// would share the path, and the first to go would empty the other.
class Folder
{
public:
    Folder() : path(std::filesystem::temp_directory_path() / ("ondrel-qt-" + std::to_string(::getpid())))
    {
        std::filesystem::create_directories(path);
    }
    ~Folder() { std::filesystem::remove_all(path); }
    std::string file(const std::string& name) const
    {
        // The stream is a temporary, closed at the end of this statement, so the one-byte file is
        // written out before its path is returned.
        std::ofstream(path / name) << "x";
        return (path / name).string();
    }

    const std::filesystem::path path;
};

}  // namespace

// --- value controls --------------------------------------------------------

TEST(ControlsOnScreen, TheStepperArrowsStepTheModelAndRunItsAction)
{
    auto stepper = at(std::make_shared<platform::Stepper>(1, 3, 1), Rect{20, 20, 19, 26});
    int actions = 0;
    stepper->setAction([&](platform::Control&) { ++actions; });
    WindowOnScreen on({stepper});
    QWidget* widget = screen().widgetFor(*stepper);
    ASSERT_NE(widget, nullptr);
    const auto arrows = widget->findChildren<QToolButton*>();
    ASSERT_EQ(arrows.size(), 2);
    // The order of the children is not relied on: the arrow type picks the up button and the other
    // is taken as down, which the last click, from 3 to 2, bears out.
    QToolButton* up = arrows[0]->arrowType() == Qt::UpArrow ? arrows[0] : arrows[1];
    QToolButton* down = up == arrows[0] ? arrows[1] : arrows[0];
    // Up, up again past the limit (it stops there), then down.
    for (const auto& [arrow, value] : {std::pair{up, 2.0}, std::pair{up, 3.0}, std::pair{up, 3.0}, std::pair{down, 2.0}}) {
        QTest::mouseClick(arrow, Qt::LeftButton);
        EXPECT_EQ(stepper->doubleValue(), value);
    }
    // Four clicks give four actions though the third left the value at 3: the action runs for each
    // click, not for each change.
    EXPECT_EQ(actions, 4);
}

TEST(ControlsOnScreen, ADraggedSliderSetsTheModelAndAValueSetShowsAtOnce)
{
    auto slider = at(std::make_shared<platform::Slider>(0, 1), Rect{20, 20, 200, 22});
    // Starts outside the slider's range of 0 to 1, so 1.0 below can only come from the action.
    double acted = -1;
    slider->setAction([&](platform::Control& sender) { acted = static_cast<platform::Slider&>(sender).doubleValue(); });
    WindowOnScreen on({slider});
    auto* widget = shown<QSlider>(*slider);
    ASSERT_NE(widget, nullptr);
    widget->setFocus();
    // Keys move the slider here, which spares the test any pixel arithmetic: End takes the widget
    // to its maximum, 1.0 in the model, and Home to its minimum, 0.0.
    QTest::keyClick(widget, Qt::Key_End);
    EXPECT_EQ(slider->doubleValue(), 1.0);
    EXPECT_EQ(acted, 1.0);
    QTest::keyClick(widget, Qt::Key_Home);
    EXPECT_EQ(slider->doubleValue(), 0.0);

    slider->setDoubleValue(0.25);
    // The widget counts in whole steps, so 0.25 of the range from 0 to 1 has to show as a quarter
    // of its maximum. Calling shown() again updates the screen first.
    EXPECT_EQ(shown<QSlider>(*slider)->value(), shown<QSlider>(*slider)->maximum() / 4);
    // The 0.0 is left over from the Home key; an action run by setDoubleValue would have made it
    // 0.25.
    EXPECT_EQ(acted, 0.0) << "a value the program sets runs no action";
}

TEST(ControlsOnScreen, TypedTokensAndTextReachTheTokenField)
{
    using Item = platform::TokenFieldItem;
    auto tokens = at(std::make_shared<platform::TokenField>(), Rect{20, 20, 280, 22});
    tokens->setObjectValue({{Item::Kind::Text, "Scan-"}, {Item::Kind::Token, "Date"}});
    int edits = 0;
    tokens->setAction([&](platform::Control&) { ++edits; });
    WindowOnScreen on({tokens});
    auto* edit = shown<QLineEdit>(*tokens);
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->text(), QStringLiteral("Scan-\u2039Date\u203a"));

    edit->setFocus();
    // Moves the cursor to the end without selecting, so the typing is added after the text and
    // does not replace it.
    edit->end(false);
    // Key by key, the token marks too (QTest's keyClicks takes ASCII only).
    for (const QChar typed : QStringLiteral("-\u2039Seq#\u203a.x"))
        QTest::sendKeyEvent(QTest::Click, edit, Qt::Key_unknown, QString(typed), Qt::NoModifier);
    QTest::keyClick(edit, Qt::Key_Return);
    // The line now reads Scan-‹Date›-‹Seq#›.x and is split at the marks into five items; the marks
    // themselves are in none of the values.
    EXPECT_EQ(tokens->objectValue(), (std::vector<Item>{{Item::Kind::Text, "Scan-"},
                                                        {Item::Kind::Token, "Date"},
                                                        {Item::Kind::Text, "-"},
                                                        {Item::Kind::Token, "Seq#"},
                                                        {Item::Kind::Text, ".x"}}));
    // The action runs once for the finished edit, not once per key.
    EXPECT_EQ(edits, 1);
}

TEST(ControlsOnScreen, AColourChosenInTheColourDialogReachesTheWell)
{
    auto well = at(std::make_shared<platform::ColorWell>(), Rect{20, 20, 44, 22});
    well->setColor({1, 0, 0, 1});
    int picks = 0;
    well->setAction([&](platform::Control&) { ++picks; });
    WindowOnScreen on({well});
    auto* button = shown<QPushButton>(*well);
    ASSERT_NE(button, nullptr);
    QTest::mouseClick(button, Qt::LeftButton);
    // The click returns with the dialog still open, so the test can work on it directly and needs
    // no whenShown.
    auto* dialog = shownDialog<QColorDialog>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->currentColor(), QColor(Qt::red)) << "the dialog starts at the well's colour";
    dialog->setCurrentColor(QColor(0, 0, 255));
    dialog->accept();
    // Qt's components run to 255 and the model's to 1, so (0, 0, 255) arrives as (0, 0, 1), with
    // the alpha opaque.
    EXPECT_EQ(well->color(), (platform::Color{0, 0, 1, 1}));
    EXPECT_EQ(picks, 1);
}

// --- sheets ----------------------------------------------------------------

// A sheet on a window holds that window alone: a click in it is held back
// while another window still takes clicks, and the application is not modal.
TEST(SheetsOnScreen, AnAlertSheetHoldsItsWindowAlone)
{
    auto held = at(std::make_shared<platform::Button>(platform::ButtonType::Push, "Held"), Rect{20, 20, 100, 30});
    auto free = at(std::make_shared<platform::Button>(platform::ButtonType::Push, "Free"), Rect{20, 20, 100, 30});
    int heldClicks = 0, freeClicks = 0;
    held->setAction([&](platform::Control&) { ++heldClicks; });
    free->setAction([&](platform::Control&) { ++freeClicks; });
    // Both windows have the same frame and so overlap; that does not matter, because personClicks
    // addresses each through its own window handle.
    WindowOnScreen other({free}, "Other");
    WindowOnScreen parent({held}, "Parent");

    auto alert = std::make_shared<platform::Alert>();
    alert->setMessageText("Remove the profile?");
    alert->addButton("Remove");
    alert->addButton("Cancel");
    int code = 0;
    // Returns at once and leaves the sheet up; the handler stores the answer later, when a button
    // is clicked.
    alert->beginSheet(parent.window, [&](int answer) { code = answer; });
    screen().update();
    QWidget* box = screen().dialogFor(*alert->window());
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->windowModality(), Qt::WindowModal);
    EXPECT_EQ(box->parentWidget(), screen().widgetFor(*parent.window));
    EXPECT_FALSE(platform::Application::shared().isModal());

    personClicks(shown<QPushButton>(*held));
    personClicks(shown<QPushButton>(*free));
    EXPECT_EQ(heldClicks, 0) << "the sheet's window took a click";
    EXPECT_EQ(freeClicks, 1) << "another window was held too";

    personClicks(buttonTitled(box, "Cancel"));
    EXPECT_EQ(code, platform::kAlertSecondButtonReturn);
    screen().update();
    personClicks(shown<QPushButton>(*held));
    // One click, not two: the click made while the sheet was up was dropped, not kept and
    // delivered afterwards.
    EXPECT_EQ(heldClicks, 1) << "the window stays held after its sheet";
}

// A window begun as a sheet on another is shown as that window's dialog, and
// as a window of its own again once the sheet ends.
TEST(SheetsOnScreen, AWindowBegunAsASheetIsItsParentsDialog)
{
    WindowOnScreen parent({}, "Parent");
    auto sheet = std::make_shared<platform::Panel>(Rect{0, 0, 200, 80}, "Checking for updates");
    sheet->setContentView(std::make_shared<platform::View>(Rect{0, 0, 200, 80}));
    int ended = 0;
    platform::Application::shared().beginSheet(sheet, parent.window, [&](int code) { ended = code; });
    screen().update();
    QWidget* shownSheet = screen().widgetFor(*sheet);
    ASSERT_NE(shownSheet, nullptr);
    EXPECT_TRUE(shownSheet->isVisible());
    EXPECT_EQ(shownSheet->parentWidget(), screen().widgetFor(*parent.window));
    EXPECT_EQ(shownSheet->windowModality(), Qt::WindowModal);
    // A widget with a parent is normally drawn inside it; this tells a dialog of the parent from a
    // view embedded in it.
    EXPECT_TRUE(shownSheet->isWindow());

    // The completion handler has run by the time this returns, since the next line checks its code
    // without serving any events.
    platform::Application::shared().endSheet(*sheet, 7);
    EXPECT_EQ(ended, 7);
    sheet->makeKeyAndOrderFront();
    screen().update();
    EXPECT_EQ(screen().widgetFor(*sheet)->parentWidget(), nullptr);
    EXPECT_EQ(screen().widgetFor(*sheet)->windowModality(), Qt::NonModal);
    // No WindowOnScreen looks after this panel, so the test takes it off the screen itself.
    sheet->orderOut();
}

// --- panels ----------------------------------------------------------------

TEST(PanelsOnScreen, TheOpenPanelOffersTheModelsTypesAndAnswersTheChosenFiles)
{
    // Qt's application has to exist before Failsafe and whenShown start their timers.
    screen();
    Folder folder;
    const std::string pdf = folder.file("a.pdf");
    const std::string tiff = folder.file("b.tiff");
    folder.file("c.txt");
    auto panel = std::make_shared<platform::OpenPanel>();
    panel->setDirectory(folder.path.string());
    panel->setAllowedFileTypes({"pdf", "tiff"});
    panel->setAllowsMultipleSelection(true);
    const Failsafe failsafe;
    QStringList filters;
    QFileDialog::FileMode mode{};
    // Queued before runModal, which blocks until the panel ends; the lambda runs inside that modal
    // session. A failed assertion in it leaves only the lambda, so the panel stays up until
    // Failsafe stops the session with -1 and the check of runModal's answer fails.
    whenShown([&] {
        auto* files = qobject_cast<QFileDialog*>(screen().dialogFor(*panel));
        ASSERT_NE(files, nullptr);
        filters = files->nameFilters();
        mode = files->fileMode();
        // The object name of the name field in Qt's own file dialog, the only way to it from
        // outside.
        auto* names = files->findChild<QLineEdit*>("fileNameEdit");
        ASSERT_NE(names, nullptr);
        // Several files are typed as quoted names with spaces between; the dialog looks them up in
        // its directory, so the model gets full paths.
        names->setText(QStringLiteral("\"a.pdf\" \"b.tiff\""));
        // QFileDialog declares accept() protected while QDialog has it public; the call is
        // virtual, so the file dialog's own version still runs.
        static_cast<QDialog*>(files)->accept();
    });
    EXPECT_EQ(panel->runModal(), platform::kModalResponseOK);
    ASSERT_EQ(filters.size(), 1);
    EXPECT_TRUE(filters[0].contains("*.pdf")) << filters[0].toStdString();
    EXPECT_TRUE(filters[0].contains("*.tiff")) << filters[0].toStdString();
    EXPECT_FALSE(filters[0].contains("*.txt"));
    EXPECT_EQ(mode, QFileDialog::ExistingFiles);
    EXPECT_EQ(panel->paths(), (std::vector<std::string>{pdf, tiff}));
}

TEST(PanelsOnScreen, TheSavePanelProposesItsNameAndAnswersWhatThePersonTyped)
{
    screen();
    Folder folder;
    auto panel = std::make_shared<platform::SavePanel>();
    panel->setDirectory(folder.path.string());
    panel->setNameFieldStringValue("Searchable PDF.xml");
    const Failsafe failsafe;
    QString proposed;
    whenShown([&] {
        auto* files = qobject_cast<QFileDialog*>(screen().dialogFor(*panel));
        ASSERT_NE(files, nullptr);
        auto* name = files->findChild<QLineEdit*>("fileNameEdit");
        ASSERT_NE(name, nullptr);
        // Read before the next line overwrites it; it is compared after the panel has ended.
        proposed = name->text();
        name->setText("Archive.xml");
        static_cast<QDialog*>(files)->accept();
    });
    EXPECT_EQ(panel->runModal(), platform::kModalResponseOK);
    EXPECT_EQ(proposed, "Searchable PDF.xml");
    EXPECT_EQ(panel->path(), (folder.path / "Archive.xml").string());

    // The timer of whenShown fires once, so the second run needs its own. Closing the dialog
    // counts as Cancel and must also clear the path left by the first run.
    whenShown([&] { screen().dialogFor(*panel)->close(); });
    EXPECT_EQ(panel->runModal(), platform::kModalResponseCancel);
    EXPECT_EQ(panel->path(), "");
}

// The program's accessory view shows among the panel's own controls, and
// what the person sets in it is the model's when the panel ends.
TEST(PanelsOnScreen, TheSavePanelShowsItsAccessoryView)
{
    screen();
    Folder folder;
    auto format = at(std::make_shared<platform::PopUpButton>(), Rect{80, 4, 200, 22});
    format->addItem("PDF", 0);
    format->addItem("TIFF", 4);
    format->selectItemAt(0);
    auto accessory = std::make_shared<platform::View>(Rect{0, 0, 300, 30});
    accessory->addSubview(format);
    auto panel = std::make_shared<platform::SavePanel>();
    panel->setDirectory(folder.path.string());
    panel->setNameFieldStringValue("scan.pdf");
    panel->setAccessoryView(accessory);
    const Failsafe failsafe;
    bool inPanel = false;
    whenShown([&] {
        QWidget* files = screen().dialogFor(*panel);
        ASSERT_NE(files, nullptr);
        auto* popUp = qobject_cast<QComboBox*>(screen().widgetFor(*format));
        ASSERT_NE(popUp, nullptr);
        // Being visible is not enough: the pop-up's top-level window must be the dialog itself,
        // not a window of its own.
        inPanel = popUp->window() == files && popUp->isVisible();
        popUp->setFocus();
        QTest::keyClick(popUp, Qt::Key_Down);
        static_cast<QDialog*>(files)->accept();
    });
    EXPECT_EQ(panel->runModal(), platform::kModalResponseOK);
    EXPECT_TRUE(inPanel);
    EXPECT_EQ(format->indexOfSelectedItem(), 1);
    screen().update();
    EXPECT_EQ(screen().widgetFor(*format), nullptr) << "the accessory's widgets stay after the panel";
}

TEST(AlertsOnScreen, AnAlertShowsItsAccessoryView)
{
    screen();
    auto remember = at(std::make_shared<platform::Button>(platform::ButtonType::Checkbox, "Apply to all pages"),
                       Rect{0, 0, 200, 20});
    auto alert = std::make_shared<platform::Alert>();
    alert->setMessageText("The page looks blank.");
    alert->addButton("Keep");
    alert->addButton("Delete");
    alert->setAccessoryView(remember);
    const Failsafe failsafe;
    bool inAlert = false;
    whenShown([&] {
        QWidget* box = screen().dialogFor(*alert->window());
        ASSERT_NE(box, nullptr);
        auto* tick = qobject_cast<QCheckBox*>(screen().widgetFor(*remember));
        ASSERT_NE(tick, nullptr);
        inAlert = tick->window() == box && tick->isVisible();
        QTest::mouseClick(tick, Qt::LeftButton);
        // Comes after the tick because this click ends the modal session.
        QTest::mouseClick(buttonTitled(box, "Delete"), Qt::LeftButton);
    });
    EXPECT_EQ(alert->runModal(), platform::kAlertSecondButtonReturn);
    EXPECT_TRUE(inAlert);
    EXPECT_TRUE(remember->isOn());
}

TEST(PanelsOnScreen, TheFontDialogStartsAtThePanelsFontAndTellsTheChosenOne)
{
    screen();
    // The panel is shared by the whole process, so the font, the handler and the visibility set
    // here would outlast the test.
    auto panel = platform::FontPanel::shared();
    panel->setPanelFont({"DejaVu Serif", 18, false});
    std::optional<platform::FontSpec> chosen;
    panel->setChangeHandler([&](const platform::FontSpec& font) { chosen = font; });
    panel->orderFrontPanel();
    auto* fonts = qobject_cast<QFontDialog*>(screen().dialogFor(*panel));
    ASSERT_NE(fonts, nullptr);
    EXPECT_EQ(fonts->currentFont().family(), "DejaVu Serif");
    QFont bold("DejaVu Sans");
    bold.setPointSize(24);
    bold.setBold(true);
    fonts->setCurrentFont(bold);
    fonts->accept();
    ASSERT_TRUE(chosen.has_value());
    // Size and weight travel with the family: 24 points and bold in Qt's font become 24 and true
    // in the model's.
    EXPECT_EQ(*chosen, (platform::FontSpec{"DejaVu Sans", 24, true}));
    EXPECT_EQ(panel->panelFont(), *chosen);
    // The handler refers to a local of this test, so it is taken off the shared panel before that
    // local goes.
    panel->setChangeHandler({});
    panel->orderOut();
}
