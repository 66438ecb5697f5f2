// The presenter: Qt's loop inside the main run loop's wait, top-level
// windows and the menu bar mirrored from the model, dialogs shown to a person.

#include "platform/ui/qt/QtPresenter.hpp"

#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/Contract.hpp"
#include "platform/foundation/RunLoop.hpp"
#include "platform/ui/Application.hpp"
#include "platform/ui/Dialogs.hpp"
#include "platform/ui/Menu.hpp"
#include "platform/ui/TextViews.hpp"
#include "platform/ui/qt/DropTarget.hpp"
#include "platform/ui/qt/ViewWidgets.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDialog>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSocketNotifier>
#include <QTextDocument>
#include <QVBoxLayout>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <map>
#include <unordered_map>
#include <vector>

namespace platform {

namespace {

QString qt(const std::string& text)
{
    return QString::fromStdString(text);
}

bool named(const char* variable)
{
    const char* value = std::getenv(variable);
    return value && *value;
}

int pollNow(pollfd* fds, nfds_t count)
{
    int ready;
    do {
        ready = ::poll(fds, count, 0);
    } while (ready < 0 && errno == EINTR);
    return ready;
}

// The command key of the model's menus is Ctrl here; an upper-case letter adds Shift.
QKeySequence shortcutFor(const std::string& key)
{
    if (key.empty())
        return {};
    const QString k = qt(key);
    const bool shifted = k.size() == 1 && k[0].isUpper();
    return QKeySequence(QStringLiteral("Ctrl+%1%2").arg(shifted ? QStringLiteral("Shift+") : QString(), k.toUpper()));
}

// Lines of about this many characters read comfortably.
constexpr int kComfortableLineCharacters = 60;

// A message box is as wide as its title and buttons and wraps its
// informative text to that: a path it names broke over several lines of a
// narrow box. The text gets the width of its longest line, up to a
// comfortable measure, and never less than its longest word (a path, say)
// as far as three quarters of the screen reach.
void fitInformativeText(QMessageBox& box)
{
    const QString text = box.informativeText();
    QLabel* informative = nullptr;
    for (QLabel* label : box.findChildren<QLabel*>())
        if (label->text() == text)
            informative = label;
    if (!informative || text.isEmpty())
        return;
    const QFontMetrics metrics = informative->fontMetrics();
    int longestLine = 0, longestWord = 0;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        longestLine = std::max(longestLine, metrics.horizontalAdvance(line));
        for (const QString& word : line.split(QLatin1Char(' '), Qt::SkipEmptyParts))
            longestWord = std::max(longestWord, metrics.horizontalAdvance(word));
    }
    const int comfortable = kComfortableLineCharacters * metrics.averageCharWidth();
    int width = std::max(std::min(longestLine, comfortable), longestWord);
    // A label whose text can be selected lays it out as a text document,
    // inside the document's margins.
    if (informative->textInteractionFlags() != Qt::NoTextInteraction)
        width += int(std::ceil(2 * QTextDocument().documentMargin()));
    if (const QScreen* screen = box.screen())
        width = std::min(width, screen->availableGeometry().width() * 3 / 4);
    informative->setMinimumWidth(width);
}

// A top-level window of the model: the close box and the person's moves go
// back to the model.
class WindowWidget : public QWidget
{
public:
    std::function<void()> onClose;
    std::function<void(const QPoint& topLeft)> onMove;
    // A key no widget in the window took; true when the model used it.
    std::function<bool(const std::string& key)> onKey;

protected:
    // Return and Escape that reach the window (a field, a table or a button
    // with the focus lets them pass) press the window's button for that key,
    // as a dialog's default and cancel buttons take them.
    void keyPressEvent(QKeyEvent* event) override
    {
        const std::string key = event->modifiers() & ~Qt::KeypadModifier ? ""
                                : event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter ? "\r"
                                : event->key() == Qt::Key_Escape                                  ? "\x1b"
                                                                                                  : "";
        if (!key.empty() && onKey && onKey(key)) {
            event->accept();
            return;
        }
        QWidget::keyPressEvent(event);
    }
    void closeEvent(QCloseEvent* event) override
    {
        event->ignore();  // the model decides, and its order-out hides this window
        if (onClose)
            onClose();
    }
    void moveEvent(QMoveEvent* event) override
    {
        if (event->spontaneous() && onMove)
            onMove(pos());
        QWidget::moveEvent(event);
    }
};

// Receives the queued update: a plain event, so that nothing but an atomic
// flag passes between the threads that change the model and the main thread.
class Waker : public QObject
{
public:
    explicit Waker(QtPresenter& presenter) : presenter(presenter) {}
    std::atomic<bool> queued{false};

protected:
    bool event(QEvent* event) override
    {
        if (event->type() != QEvent::User)
            return QObject::event(event);
        queued.store(false);
        presenter.update();
        return true;
    }

private:
    QtPresenter& presenter;
};

std::atomic<Waker*> waker{nullptr};

void heardChange(const void*)
{
    Waker* const target = waker.load();
    if (target && !target->queued.exchange(true))
        QCoreApplication::postEvent(target, new QEvent(QEvent::User));
}

}  // namespace

struct QtPresenter::State {
    // The widgets of a view and its subviews.
    using Views = std::unordered_map<const View*, std::unique_ptr<ViewWidget>>;

    struct TopLevel {
        std::weak_ptr<Window> model;
        const Window* identity = nullptr;
        QPointer<WindowWidget> frame;
        QMenuBar* menuBar = nullptr;  // ordinary windows only
        QWidget* host = nullptr;      // holds the content view
        Views views;
        std::string menuShown;  // the menus the bar was built from
        Rect placed{-1, -1, -1, -1};
        bool modalShown = false;
        bool wasKey = false;
    };
    struct Dialog {
        std::weak_ptr<Window> model;
        QPointer<QWidget> shown;
        // The program's view among the dialog's own controls.
        std::shared_ptr<View> accessory;
        QPointer<QWidget> accessoryHost;
        Views views;
    };

    std::unique_ptr<QApplication> ownApplication;
    std::unique_ptr<Waker> wake;
    std::map<std::pair<int, int>, std::unique_ptr<QSocketNotifier>> notifiers;
    std::vector<std::unique_ptr<TopLevel>> windows;
    std::vector<Dialog> dialogs;
    unsigned pass = 0;

    // Makes Qt wake for the descriptors the main loop waits on.
    void watch(const pollfd* fds, nfds_t count)
    {
        std::map<std::pair<int, int>, std::unique_ptr<QSocketNotifier>> kept;
        for (nfds_t i = 0; i < count; ++i) {
            for (const auto& [flag, type] : {std::pair{POLLIN, QSocketNotifier::Read}, std::pair{POLLOUT, QSocketNotifier::Write}}) {
                if (!(fds[i].events & flag))
                    continue;
                const std::pair key{fds[i].fd, int(type)};
                auto found = notifiers.find(key);
                kept[key] = found != notifiers.end() ? std::move(found->second)
                                                     : std::make_unique<QSocketNotifier>(fds[i].fd, type);
            }
        }
        notifiers = std::move(kept);
    }

    // poll(2) for the main loop, with Qt's events served meanwhile.
    int wait(pollfd* fds, nfds_t count, int timeout)
    {
        for (;;) {
            const bool block = timeout != 0 && pollNow(fds, count) == 0;
            if (block)
                watch(fds, count);
            QCoreApplication::processEvents(block ? QEventLoop::WaitForMoreEvents : QEventLoop::AllEvents);
            const int ready = pollNow(fds, count);
            if (ready != 0 || timeout == 0)
                return ready;
        }
    }

    bool isDialogWindow(const Window* window) const
    {
        for (const Dialog& dialog : dialogs)
            if (dialog.model.lock().get() == window)
                return true;
        return false;
    }

    TopLevel* find(const Window& window) const
    {
        for (const auto& top : windows)
            if (top->identity == &window && top->model.lock().get() == &window)
                return top.get();
        return nullptr;
    }

    // The widget that shows `window`; null for none, or a window not shown.
    QWidget* frameOf(const std::shared_ptr<Window>& window) const
    {
        const TopLevel* top = window ? find(*window) : nullptr;
        return top ? top->frame.data() : nullptr;
    }

    // Takes a window's widgets down; the sheets attached to it become
    // windows of their own first, so they do not go with it.
    void remove(TopLevel& top)
    {
        for (const auto& other : windows)
            if (other->frame && other->frame->parentWidget() == top.frame)
                other->frame->setParent(nullptr, Qt::Window);
        top.views.clear();
        delete top.frame;
    }

    TopLevel& topLevelFor(const std::shared_ptr<Window>& window)
    {
        if (TopLevel* found = find(*window))
            return *found;
        auto top = std::make_unique<TopLevel>();
        top->model = window;
        top->identity = window.get();
        top->frame = new WindowWidget;
        acceptDrops(*top->frame, window);
        auto* column = new QVBoxLayout(top->frame);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        column->setSizeConstraint(QLayout::SetFixedSize);
        if (!std::dynamic_pointer_cast<Panel>(window)) {
            top->menuBar = new QMenuBar(top->frame);
            column->setMenuBar(top->menuBar);
        }
        top->host = new QWidget(top->frame);
        column->addWidget(top->host);
        std::weak_ptr<Window> weak = window;
        top->frame->onClose = [weak] {
            const auto w = weak.lock();
            if (w && w->performClose())
                Application::shared().stopModal(*w, kModalResponseCancel);  // a session it ran ends with it
        };
        top->frame->onKey = [weak](const std::string& key) {
            const auto w = weak.lock();
            return w && w->performKeyEquivalent(key);
        };
        top->frame->onMove = [weak](const QPoint& topLeft) {
            if (const auto w = weak.lock())
                w->setFrameOrigin({double(topLeft.x()), Screen::kHeight - topLeft.y() - w->frame().height});
        };
        windows.push_back(std::move(top));
        return *windows.back();
    }

    // Shows `content` in `host`, `height` high; widgets of views no longer
    // in it go.
    void showViews(Views& views, const std::shared_ptr<View>& content, QWidget* host, double height)
    {
        for (auto& [view, shown] : views)
            shown->seen = 0;
        showView(views, content, host, height);
        std::erase_if(views, [&](const auto& entry) { return entry.second->seen != pass; });
    }

    // A dialog's accessory view, in its host as far as the view's frame reaches.
    void showAccessory(Dialog& dialog)
    {
        if (!dialog.accessory || !dialog.accessoryHost)
            return;
        const Rect frame = dialog.accessory->frame();
        dialog.accessoryHost->setFixedSize(int(std::lround(frame.x + frame.width)), int(std::lround(frame.y + frame.height)));
        showViews(dialog.views, dialog.accessory, dialog.accessoryHost, frame.y + frame.height);
    }

    // The view and its subviews (a tab view: its items' views), within a
    // parent widget `parentHeight` high.
    void showView(Views& views, const std::shared_ptr<View>& view, QWidget* parent, double parentHeight)
    {
        auto& shown = views[view.get()];
        if (!shown || shown->view() != view || !shown->widget() || shown->widget()->parentWidget() != parent)
            shown = std::make_unique<ViewWidget>(view, parent);
        ViewWidget& widget = *shown;  // `shown` may move as the map grows below
        widget.seen = pass;
        widget.refresh(parentHeight);
        if (const auto tabs = std::dynamic_pointer_cast<TabView>(view)) {
            for (int i = 0; i < tabs->numberOfItems(); ++i) {
                const auto item = tabs->itemAt(i);
                if (item->view && widget.pageOf(i)) {
                    const Rect page = item->view->frame();
                    showView(views, item->view, widget.pageOf(i), page.y + page.height);
                }
            }
            return;
        }
        const double height = view->frame().height;
        for (const auto& child : view->subviews())
            showView(views, child, widget.widget(), height);
    }

    // The menu bar's items as text, to see whether it must be built again.
    static void describe(const Menu& menu, std::string& into)
    {
        for (const auto& item : menu.items()) {
            into += item->isSeparator() ? "-" : item->title();
            into += '\x1f' + item->keyEquivalent() + char('0' + item->state() + 1) + (item->isEnabled() ? 'e' : 'd');
            if (const auto sub = item->submenu()) {
                into += '{';
                describe(*sub, into);
                into += '}';
            }
            into += '\x1e';
        }
    }

    static void fill(QMenu& qmenu, const Menu& menu)
    {
        for (const auto& item : menu.items()) {
            if (item->isSeparator()) {
                qmenu.addSeparator();
                continue;
            }
            if (const auto sub = item->submenu()) {
                fill(*qmenu.addMenu(qt(item->title())), *sub);
                continue;
            }
            QAction* action = qmenu.addAction(qt(item->title()));
            action->setShortcut(shortcutFor(item->keyEquivalent()));
            action->setEnabled(item->isEnabled());
            action->setCheckable(item->state() != kStateOff);
            action->setChecked(item->state() == kStateOn);
            std::weak_ptr<MenuItem> weak = item;
            QObject::connect(action, &QAction::triggered, [weak] {
                if (const auto chosen = weak.lock())
                    chosen->choose();
            });
        }
    }

    void showMenuBar(TopLevel& top)
    {
        const auto bar = Application::shared().mainMenu();
        std::string description;
        describe(*bar, description);
        if (description == top.menuShown)
            return;
        top.menuBar->clear();
        for (const auto& item : bar->items())
            if (const auto sub = item->submenu())
                fill(*top.menuBar->addMenu(qt(item->title())), *sub);
        top.menuShown = std::move(description);
    }

    void showWindow(TopLevel& top, const std::shared_ptr<Window>& window, bool isKey)
    {
        WindowWidget& frame = *top.frame;
        frame.setWindowTitle(qt(window->title()));
        // A sheet on a parent window is a dialog of that window and holds it
        // alone; a sheet without one, and a window run modally (a chooser),
        // holds the whole application. Parent and modality are set while
        // hidden: Qt reads them when a window is shown.
        const Application& application = Application::shared();
        const bool modal = application.isSheetUp(*window) || application.runsModalSession(*window);
        QWidget* const attachedTo = modal ? frameOf(Application::shared().sheetParent(*window)) : nullptr;
        if ((modal != top.modalShown || frame.parentWidget() != attachedTo) && frame.isVisible())
            frame.hide();
        if (frame.parentWidget() != attachedTo)
            frame.setParent(attachedTo, attachedTo ? Qt::Dialog : Qt::Window);
        frame.setWindowModality(!modal ? Qt::NonModal : attachedTo ? Qt::WindowModal : Qt::ApplicationModal);
        top.modalShown = modal;
        if (top.menuBar)
            showMenuBar(top);

        const Rect placed = window->frame();
        top.host->setFixedSize(int(std::lround(placed.width)), int(std::lround(placed.height)));
        if (const auto content = window->contentView()) {
            showViews(top.views, content, top.host, placed.height);
        }
        if (placed != top.placed) {
            frame.move(int(std::lround(placed.x)), int(std::lround(Screen::kHeight - placed.y - placed.height)));
            top.placed = placed;
        }
        if (!frame.isVisible())
            frame.show();
        // The window that becomes key comes to the front.
        if (isKey && !top.wasKey) {
            frame.raise();
            frame.activateWindow();
        }
        top.wasKey = isKey;
    }

    void update()
    {
        ++pass;
        // Dialogs the program ended itself are taken down.
        const auto onScreen = Application::shared().orderedWindows();
        std::erase_if(dialogs, [&](Dialog& dialog) {
            const auto model = dialog.model.lock();
            if (model && std::find(onScreen.begin(), onScreen.end(), model) != onScreen.end())
                return false;
            if (dialog.shown && dialog.shown->isVisible()) {
                dialog.shown->disconnect();  // no answer comes from it any more
                dialog.shown->close();
            }
            return true;
        });

        for (Dialog& dialog : dialogs)
            showAccessory(dialog);

        const auto key = Application::shared().keyWindow();
        std::vector<TopLevel*> shown;
        // Back to front, so the front window is raised last.
        for (auto w = onScreen.rbegin(); w != onScreen.rend(); ++w) {
            if (isDialogWindow(w->get()))
                continue;
            TopLevel& top = topLevelFor(*w);
            showWindow(top, *w, *w == key);
            shown.push_back(&top);
        }
        // A window off the screen is no longer key: made key again, it comes
        // to the front again.
        for (const auto& top : windows) {
            if (std::find(shown.begin(), shown.end(), top.get()) == shown.end() && top->frame) {
                top->frame->hide();
                top->wasKey = false;
            }
        }
        // Windows the model let go of go with their widgets.
        for (const auto& top : windows)
            if (top->model.expired())
                remove(*top);
        std::erase_if(windows, [](const std::unique_ptr<TopLevel>& top) { return top->model.expired(); });
    }

    void presentAlert(const DialogRecord& dialog, std::function<void(const DialogAnswer&)> answered, QMessageBox& box)
    {
        // The message names the window too, as window lists and tools see it.
        box.setWindowTitle(qt(dialog.title));
        box.setText(qt(dialog.title));
        box.setInformativeText(qt(dialog.informativeText));
        box.setIcon(QMessageBox::Warning);
        std::vector<QAbstractButton*> buttons;
        for (const std::string& title : dialog.buttons)
            buttons.push_back(box.addButton(qt(title), QMessageBox::ActionRole));
        box.setDefaultButton(static_cast<QPushButton*>(buttons.front()));
        if (dialog.escapeButton >= 0)
            box.setEscapeButton(buttons[std::size_t(dialog.escapeButton)]);
        fitInformativeText(box);
        if (dialog.showsSuppressionButton)
            box.setCheckBox(new QCheckBox(QStringLiteral("Do not show this message again")));
        QObject::connect(&box, &QMessageBox::buttonClicked,
                         [buttons, answered = std::move(answered), check = box.checkBox()](QAbstractButton* pressed) {
                             const auto at = std::find(buttons.begin(), buttons.end(), pressed);
                             if (at == buttons.end())
                                 return;
                             answered({.button = int(at - buttons.begin()),
                                       .suppress = check && check->isChecked()});
                         });
    }

    void presentFiles(const DialogRecord& dialog, std::function<void(const DialogAnswer&)> answered, QFileDialog& files)
    {
        const bool save = dialog.kind == DialogKind::SavePanel;
        files.setOption(QFileDialog::DontUseNativeDialog);
        files.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
        if (!save) {
            files.setFileMode(dialog.choosesDirectories && !dialog.choosesFiles ? QFileDialog::Directory
                              : dialog.multipleSelection                        ? QFileDialog::ExistingFiles
                                                                                : QFileDialog::ExistingFile);
        }
        if (!dialog.fileTypes.empty()) {
            QStringList patterns;
            for (const std::string& type : dialog.fileTypes)
                patterns << QStringLiteral("*.") + qt(type);
            files.setNameFilter(patterns.join(QLatin1Char(' ')));
        }
        if (!dialog.buttons.empty())
            files.setLabelText(QFileDialog::Accept, qt(dialog.buttons.front()));
        // The panel's folder, and in it the proposed name.
        const QFileInfo proposed(qt(dialog.proposedPath));
        if (proposed.isDir()) {
            files.setDirectory(proposed.absoluteFilePath());
        } else {
            files.setDirectory(proposed.absolutePath());
            files.selectFile(proposed.fileName());
        }
        QObject::connect(&files, &QFileDialog::finished, [&files, answered = std::move(answered)](int result) {
            DialogAnswer answer{.button = result == QDialog::Accepted ? 0 : 1};
            for (const QString& path : files.selectedFiles())
                answer.paths.push_back(path.toStdString());
            if (answer.button == 0 && answer.paths.empty())
                answer.button = 1;  // nothing chosen is no choice
            answered(answer);
        });
    }
};

bool QtPresenter::displayAvailable()
{
    return named("WAYLAND_DISPLAY") || named("DISPLAY") || named("QT_QPA_PLATFORM");
}

QtPresenter::QtPresenter(int& argc, char** argv) : d(std::make_unique<State>())
{
    requireMainThread("starting the presenter");
    require(waker.load() == nullptr, "one presenter at a time");
    if (!QApplication::instance())
        d->ownApplication = std::make_unique<QApplication>(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);  // the model decides when the program ends
    if (const auto icon = Bundle::main().pathForResource("ondrel", "png"))
        QApplication::setWindowIcon(QIcon(qt(*icon)));
    d->wake = std::make_unique<Waker>(*this);
    waker.store(d->wake.get());
    setChangeObserver(heardChange);
    Responder::setPresenter(this);
    RunLoop::setMainWait([state = d.get()](pollfd* fds, nfds_t count, int timeout) { return state->wait(fds, count, timeout); });
    update();
}

QtPresenter::~QtPresenter()
{
    RunLoop::setMainWait(nullptr);
    Responder::setPresenter(nullptr);
    setChangeObserver(nullptr);
    waker.store(nullptr);
    for (auto& dialog : d->dialogs)
        delete dialog.shown;
    for (auto& top : d->windows)
        d->remove(*top);
    d->notifiers.clear();
    d->wake.reset();
}

void QtPresenter::update()
{
    d->update();
}

QWidget* QtPresenter::widgetFor(const View& view) const
{
    for (const auto& top : d->windows) {
        const auto found = top->views.find(&view);
        if (found != top->views.end())
            return found->second->widget();
    }
    for (const auto& dialog : d->dialogs) {
        const auto found = dialog.views.find(&view);
        if (found != dialog.views.end())
            return found->second->widget();
    }
    return nullptr;
}

QWidget* QtPresenter::widgetFor(const Window& window) const
{
    const auto* top = d->find(window);
    return top ? top->frame.data() : nullptr;
}

QMenuBar* QtPresenter::menuBarFor(const Window& window) const
{
    const auto* top = d->find(window);
    return top ? top->menuBar : nullptr;
}

QWidget* QtPresenter::dialogFor(const Window& window) const
{
    for (const auto& dialog : d->dialogs)
        if (dialog.model.lock().get() == &window)
            return dialog.shown;
    return nullptr;
}

void QtPresenter::present(const DialogRecord& dialog, const std::shared_ptr<Window>& window,
                          std::function<void(const DialogAnswer&)> answered)
{
    QDialog* shown = nullptr;
    switch (dialog.kind) {
    case DialogKind::Window:
        return;  // shown as the window it is; its own buttons end its session
    case DialogKind::Alert: {
        // A sheet on a shown window is that window's dialog and holds it alone.
        auto* box = new QMessageBox(dialog.sheet ? d->frameOf(dialog.parent.lock()) : nullptr);
        d->presentAlert(dialog, std::move(answered), *box);
        box->setWindowModality(box->parentWidget() ? Qt::WindowModal : Qt::ApplicationModal);
        shown = box;
        break;
    }
    case DialogKind::SavePanel:
    case DialogKind::OpenPanel: {
        auto* files = new QFileDialog(nullptr, qt(dialog.title));
        d->presentFiles(dialog, std::move(answered), *files);
        shown = files;
        break;
    }
    case DialogKind::FontPanel: {
        auto* fonts = new QFontDialog;
        fonts->setWindowTitle(qt(dialog.title));
        if (const auto panel = std::dynamic_pointer_cast<FontPanel>(window)) {
            // The dialog lists sizes in points, which the model's are.
            QFont start = qtFont(panel->panelFont());
            start.setPointSizeF(panel->panelFont().size);
            fonts->setCurrentFont(start);
        }
        QObject::connect(fonts, &QFontDialog::fontSelected, [answered = std::move(answered)](const QFont& font) {
            const double size = font.pixelSize() > 0 ? font.pixelSize() : font.pointSizeF();
            answered({.font = FontSpec{font.family().toStdString(), size, font.bold()}});
        });
        shown = fonts;
        break;
    }
    }
    // A window shows one dialog at a time: one it showed before is over.
    std::erase_if(d->dialogs, [&](const State::Dialog& before) { return before.model.lock() == window; });
    State::Dialog& made = d->dialogs.emplace_back(State::Dialog{window, shown, dialog.accessoryView, nullptr, {}});
    if (made.accessory) {
        // Below the dialog's own controls.
        made.accessoryHost = new QWidget(shown);
        if (auto* grid = qobject_cast<QGridLayout*>(shown->layout()))
            grid->addWidget(made.accessoryHost, grid->rowCount(), 0, 1, grid->columnCount());
        d->showAccessory(made);
    }
    shown->setAttribute(Qt::WA_DeleteOnClose);
    // Panels hold the whole application, as the model's sessions do; the
    // font panel holds nothing.
    if (dialog.kind != DialogKind::Alert)
        shown->setWindowModality(dialog.kind == DialogKind::FontPanel ? Qt::NonModal : Qt::ApplicationModal);
    shown->show();
}

}  // namespace platform
