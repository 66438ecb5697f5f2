// Widgets for views and controls, and the way back from each to the model.

#include "platform/ui/qt/ViewWidgets.hpp"

#include "platform/fonts/Fonts.hpp"

#include "platform/ui/Button.hpp"
#include "platform/ui/ImageView.hpp"
#include "platform/ui/Menu.hpp"
#include "platform/ui/SelectionView.hpp"
#include "platform/ui/TableView.hpp"
#include "platform/ui/TextField.hpp"
#include "platform/ui/TextViews.hpp"
#include "platform/ui/ValueControls.hpp"
#include "platform/ui/qt/PreviewWidget.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDropEvent>
#include <QGridLayout>
#include <QHeaderView>
#include <QIcon>
#include <QImage>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QTabWidget>
#include <QTableWidget>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>
#include <vector>

namespace platform {

namespace {

// Builds one Qt widget for a model view and keeps the two in step. ViewWidget asks make() for the
// widget and a Kind object that knows that sort of view. From then on ViewWidget::refresh() places
// the widget and lets the Kind copy the model's values in. The other way, signal handlers
// connected when the widget is made turn clicks, typing and choices into calls on the model.
// Handlers hold the model weakly, so a widget neither keeps its view alive nor acts for one that
// is gone. Signals of the widget are blocked during a refresh, so copied values do not come back
// as input.
QString qt(const std::string& text)
{
    return QString::fromStdString(text);
}

// Sliders and bars move in this many steps between the model's limits.
constexpr int kSteps = 1000;

// Rounds to the nearest step: in a range from 0 to 10, the value 2.5 gives step 250. An empty or
// reversed range gives 0 instead of a division by zero.
int stepOf(const RangeControl& control)
{
    const double span = control.maxValue() - control.minValue();
    return span > 0 ? int(std::lround((control.doubleValue() - control.minValue()) / span * kSteps)) : 0;
}

// The inverse of stepOf() up to the rounding: step 250 between 0 and 10 gives 2.5 again, but one
// third of a range from 0 to 1 becomes step 333 and comes back as 0.333.
double valueOfStep(const RangeControl& control, int step)
{
    return control.minValue() + (control.maxValue() - control.minValue()) * step / kSteps;
}

// Tokens among the text of a token field are set between these marks.
const QString kTokenOpen = QStringLiteral("\u2039");
const QString kTokenClose = QStringLiteral("\u203a");

// Writes the items one after the other with no separator, so the marks alone tell tokenItems()
// where a token starts and ends.
QString tokenText(const std::vector<TokenFieldItem>& items)
{
    QString text;
    for (const TokenFieldItem& item : items)
        text += item.kind == TokenFieldItem::Kind::Token ? kTokenOpen + qt(item.text) + kTokenClose : qt(item.text);
    return text;
}

// Splits the text at the marks: "To ‹Ann› now" gives the text "To ", the token "Ann" and the text
// " now". Marks typed by hand make a token just the same. An empty string gives no items, and
// neighbouring tokens get no empty text between them.
std::vector<TokenFieldItem> tokenItems(const QString& text)
{
    std::vector<TokenFieldItem> items;
    int at = 0;
    while (at < text.size()) {
        const int open = text.indexOf(kTokenOpen, at);
        const int close = open < 0 ? -1 : text.indexOf(kTokenClose, open + 1);
        // Without a complete pair ahead, the rest is plain text, a lone opening mark included, so
        // nothing typed is lost.
        if (open < 0 || close < 0) {
            items.push_back({TokenFieldItem::Kind::Text, text.mid(at).toStdString()});
            break;
        }
        if (open > at)
            items.push_back({TokenFieldItem::Kind::Text, text.mid(at, open - at).toStdString()});
        items.push_back({TokenFieldItem::Kind::Token, text.mid(open + 1, close - open - 1).toStdString()});
        at = close + 1;
    }
    return items;
}

// A table whose rows move by dragging as its data source allows: a drag
// carries the row numbers, the drop goes to the model, and the rows show
// what the model made of it.
class RowTable : public QTableWidget
{
public:
    explicit RowTable(std::weak_ptr<TableView> table, QWidget* parent) : QTableWidget(parent), model(std::move(table)) {}

    // The gap a drop at `y` (in the viewport) lands in: above the row under
    // it, or below that row from its lower half on; past the rows, the end.
    int dropRowAt(int y) const
    {
        const int row = rowAt(y);
        if (row < 0)
            return rowCount();
        // With a row from y 60 that is 30 high, y 75 still gives the gap above it and y 76 the one
        // below.
        return y > rowViewportPosition(row) + rowHeight(row) / 2 ? row + 1 : row;
    }

protected:
    // Qt's own drag handling checks a drag against this list, so the base class takes the drags
    // that mimeData() makes.
    QStringList mimeTypes() const override { return {kRowsType}; }

    // The rows, after the table they come from: this process, this table.
    QMimeData* mimeData(const QList<QTableWidgetItem*>& items) const override
    {
        // Qt passes one item per selected cell, so a row of three columns comes up three times.
        // Gathering the rows in a set first writes each number once.
        IndexSet rows;
        for (const QTableWidgetItem* item : items)
            rows.insert(item->row());
        QByteArrayList numbers;
        for (const int row : rows)
            numbers << QByteArray::number(row);
        auto* data = new QMimeData;
        // The payload reads like "4711:9000 2,3": process, table, a space, then the rows. Qt owns
        // the returned object from here on.
        data->setData(kRowsType, origin() + ' ' + numbers.join(','));
        return data;
    }

    // Rows dragged from this table; none from anywhere else.
    IndexSet rowsIn(const QMimeData& data) const
    {
        const QByteArray carried = data.data(kRowsType);
        // The space belongs to the prefix: without it, a table whose number is 90 would also
        // accept the rows of one numbered 9000.
        const QByteArray from = origin() + ' ';
        IndexSet rows;
        if (!carried.startsWith(from))
            return rows;
        for (const QByteArray& number : carried.mid(from.size()).split(',')) {
            bool ok = false;
            const int row = number.toInt(&ok);
            // A part that is no number, or a negative one, is passed over and the others still
            // count.
            if (ok && row >= 0)
                rows.insert(row);
        }
        return rows;
    }

    void dragEnterEvent(QDragEnterEvent* event) override
    {
        // Refusing here, before the base class sees the event, keeps a foreign drag from being
        // offered a place in the table.
        if (rowsIn(*event->mimeData()).empty()) {
            event->ignore();
            return;
        }
        QTableWidget::dragEnterEvent(event);
    }

    void dropEvent(QDropEvent* event) override
    {
        event->ignore();  // Qt moves nothing itself: a move is the model's
        const auto table = model.lock();
        // Rows and gap are both counted in the order shown before the move: row 0 dropped on the
        // lower half of row 3 is passed on as row 0 and gap 4. The widget changes nothing here; a
        // later refresh() shows the outcome.
        const IndexSet rows = rowsIn(*event->mimeData());
        if (table && !rows.empty())
            table->dragRows(rows, dropRowAt(event->position().toPoint().y()), DropOperation::Above);
    }

private:
    static constexpr const char* kRowsType = "application/x-ondrel-table-rows";

    // The process number is needed beside the address, because two processes can have a table at
    // the same address.
    QByteArray origin() const
    {
        return QByteArray::number(QCoreApplication::applicationPid()) + ':' + QByteArray::number(quintptr(this));
    }

    std::weak_ptr<TableView> model;
};

}  // namespace

QFont qtFont(const FontSpec& font)
{
    // The family the model measures its texts in, so that they fit as its layout says.
    QFont qtFont = QApplication::font();
    qtFont.setFamily(qt(font.name.empty() ? systemFontName() : font.name));
    // Qt refuses a pixel size of zero or less, so a size such as 0.3, which rounds to 0, is raised
    // to 1.
    qtFont.setPixelSize(std::max(1, int(std::lround(font.size))));
    qtFont.setBold(font.bold);
    return qtFont;
}

// What a kind of view adds to the frame, states and font every view gets.
struct ViewWidget::Kind {
    // ViewWidget calls these hooks. It calls refresh() only with a living view, which it holds for
    // the whole call, and a living widget, after setting the frame and any control's font. That is
    // why the kinds below use model.lock() without a check.
    virtual ~Kind() = default;
    virtual void refresh() {}
    virtual QWidget* pageOf(int) const { return nullptr; }
};

namespace {

// Ties a kind to its exact model and widget types, so that the kinds need no casts. The widget
// pointer does not own: ViewWidget deletes the widget, or Qt does along with its parent.
template <class Model, class Widget>
struct Shown : ViewWidget::Kind {
    Shown(const std::shared_ptr<Model>& view, Widget* widget) : model(view), widget(widget) {}

    std::weak_ptr<Model> model;
    Widget* widget;
};

struct ButtonKind : Shown<Button, QAbstractButton> {
    using Shown::Shown;
    void refresh() override
    {
        const auto button = model.lock();
        widget->setText(qt(button->title()));
        if (auto* box = dynamic_cast<QCheckBox*>(widget)) {
            // The third state is open to the box only while the model is mixed. Otherwise a
            // person's click would step through "partially checked" as well, a state to be shown
            // only when the model has it.
            box->setTristate(button->state() == kStateMixed);
            box->setCheckState(button->state() == kStateMixed ? Qt::PartiallyChecked
                               : button->isOn()                ? Qt::Checked
                                                               : Qt::Unchecked);
        } else if (widget->isCheckable()) {
            widget->setChecked(button->isOn());
        }
    }
};

struct MatrixKind : Shown<Matrix, QWidget> {
    // The cells are made once, row by row, and refresh() finds them by that order. They answer to
    // clicked, which setChecked() does not emit; this matters because the signal blocker in
    // ViewWidget::refresh() covers the outer widget and not these children.
    MatrixKind(const std::shared_ptr<Matrix>& matrix, QWidget* widget) : Shown(matrix, widget)
    {
        auto* grid = new QGridLayout(widget);
        grid->setContentsMargins(0, 0, 0, 0);
        for (int row = 0; row < matrix->rows(); ++row) {
            for (int column = 0; column < matrix->columns(); ++column) {
                auto* cell = new QRadioButton(widget);
                // Qt will not uncheck the checked button of an auto-exclusive group. With that
                // off, refresh() can set each cell on its own, also to show a matrix with nothing
                // selected.
                cell->setAutoExclusive(false);
                QObject::connect(cell, &QAbstractButton::clicked, [weak = model, row, column] {
                    if (const auto m = weak.lock())
                        m->clickCell(row, column);
                });
                grid->addWidget(cell, row, column);
                cells.push_back(cell);
            }
        }
    }
    void refresh() override
    {
        const auto matrix = model.lock();
        for (int row = 0; row < matrix->rows(); ++row) {
            for (int column = 0; column < matrix->columns(); ++column) {
                // The list runs row by row: with 3 columns, row 1 and column 2 is cell 5.
                QRadioButton* cell = cells[std::size_t(row * matrix->columns() + column)];
                const MatrixCell content = matrix->cell(row, column);
                cell->setText(qt(content.title));
                cell->setEnabled(content.enabled);
                cell->setChecked(matrix->selectedRow() == row && matrix->selectedColumn() == column);
            }
        }
    }
    std::vector<QRadioButton*> cells;
};

struct FieldKind : Shown<TextField, QLineEdit> {
    FieldKind(const std::shared_ptr<TextField>& field, QLineEdit* edit) : Shown(field, edit)
    {
        // The typed text counts once editing ends, with Return or by leaving the field.
        QObject::connect(edit, &QLineEdit::editingFinished, [weak = model, edit] {
            const auto f = weak.lock();
            // Return and the later loss of focus each end the editing, and the modified flag lets
            // only the first hand the text over. It is cleared before typeText(), so that an
            // action moving the focus does not send the text twice and a refresh may then show the
            // model's own value.
            if (f && edit->isModified()) {
                edit->setModified(false);
                f->typeText(edit->text().toStdString());
            }
        });
    }
    void refresh() override
    {
        const auto field = model.lock();
        // Whether a field gets a line edit or a label is settled in make(). A line edit whose
        // field stops being editable stays one and becomes read-only.
        widget->setReadOnly(!field->isEditable());
        // The person's unfinished typing stays until it is handed over.
        if (!widget->isModified() && widget->text() != qt(field->stringValue()))
            widget->setText(qt(field->stringValue()));
    }
};

struct LabelKind : Shown<TextField, QLabel> {
    using Shown::Shown;
    void refresh() override
    {
        widget->setText(qt(model.lock()->stringValue()));
        // A label of one line sits on the middle of its frame, as the text
        // of the field or pop-up beside it does, so both share a baseline;
        // a label of several lines starts at its top.
        const bool oneLine = widget->height() < 2 * widget->fontMetrics().lineSpacing();
        // With a line spacing of 16, a frame 22 high counts as one line and one of 32 as several.
        // The test reads the widget's height and font, so both must be set before this runs.
        widget->setAlignment(Qt::AlignLeft | (oneLine ? Qt::AlignVCenter : Qt::AlignTop));
    }
};

struct StepperKind : Shown<Stepper, QWidget> {
    // There is no refresh() here because the arrows show no value. The up arrow is added first and
    // so lies on top, and the expanding size policy lets both share the stepper's frame.
    StepperKind(const std::shared_ptr<Stepper>& stepper, QWidget* widget) : Shown(stepper, widget)
    {
        auto* column = new QVBoxLayout(widget);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        for (const bool up : {true, false}) {
            auto* arrow = new QToolButton(widget);
            arrow->setArrowType(up ? Qt::UpArrow : Qt::DownArrow);
            arrow->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
            QObject::connect(arrow, &QToolButton::clicked, [weak = model, up] {
                if (const auto s = weak.lock())
                    up ? s->clickUp() : s->clickDown();
            });
            column->addWidget(arrow);
        }
    }
};

struct SliderKind : Shown<Slider, QSlider> {
    // valueChanged follows the handle while it is dragged, but setValue() emits it too. The
    // blocked signals during a refresh are what keeps a value rounded to a step from being written
    // back over the model's exact one.
    SliderKind(const std::shared_ptr<Slider>& slider, QSlider* widget) : Shown(slider, widget)
    {
        widget->setRange(0, kSteps);
        QObject::connect(widget, &QSlider::valueChanged, [weak = model](int step) {
            if (const auto s = weak.lock())
                s->slideTo(valueOfStep(*s, step));
        });
    }
    void refresh() override { widget->setValue(stepOf(*model.lock())); }
};

struct BarKind : Shown<ProgressIndicator, QProgressBar> {
    using Shown::Shown;
    void refresh() override
    {
        const auto bar = model.lock();
        // A range from 0 to 0 is how QProgressBar is told to show that it is busy without a known
        // end.
        widget->setRange(0, bar->isIndeterminate() ? 0 : kSteps);
        widget->setValue(bar->isIndeterminate() ? 0 : stepOf(*bar));
    }
};

struct ColorKind : Shown<ColorWell, QPushButton> {
    ColorKind(const std::shared_ptr<ColorWell>& well, QPushButton* button) : Shown(well, button)
    {
        // The dialog is opened without waiting, so this handler returns at once and the choice
        // arrives later through colorSelected. By then the well may be gone, hence the second weak
        // lock. Cancelling emits no colour and leaves the model as it was.
        QObject::connect(button, &QPushButton::clicked, [weak = model, button] {
            const auto w = weak.lock();
            if (!w)
                return;
            const Color c = w->color();
            auto* dialog = new QColorDialog(QColor::fromRgbF(float(c.red), float(c.green), float(c.blue), float(c.alpha)),
                                            button->window());
            // Nothing else holds the dialog, so it deletes itself once closed instead of staying
            // with the window until that goes.
            dialog->setAttribute(Qt::WA_DeleteOnClose);
            dialog->setOption(QColorDialog::ShowAlphaChannel);
            QObject::connect(dialog, &QColorDialog::colorSelected, [weak](const QColor& chosen) {
                if (const auto well = weak.lock())
                    well->pick({chosen.redF(), chosen.greenF(), chosen.blueF(), chosen.alphaF()});
            });
            dialog->open();
        });
    }
    void refresh() override
    {
        const Color c = model.lock()->color();
        const QColor colour = QColor::fromRgbF(float(c.red), float(c.green), float(c.blue), float(c.alpha));
        // The alpha comes first in this notation: opaque red is written "#ffff0000".
        widget->setStyleSheet(QStringLiteral("background-color: %1").arg(colour.name(QColor::HexArgb)));
    }
};

struct PopUpKind : Shown<PopUpButton, QComboBox> {
    PopUpKind(const std::shared_ptr<PopUpButton>& popUp, QComboBox* box) : Shown(popUp, box)
    {
        // activated comes only from the person's choice, also when the item already shown is
        // chosen again. setCurrentIndex() does not emit it.
        QObject::connect(box, &QComboBox::activated, [weak = model](int index) {
            if (const auto p = weak.lock())
                p->pick(index);
        });
    }
    void refresh() override
    {
        const auto popUp = model.lock();
        const auto items = popUp->menu()->items();
        QStringList titles;
        for (const auto& item : items)
            titles << (item->isSeparator() ? QString() : qt(item->title()));
        // The list is rebuilt only when its titles differ, so an ordinary refresh leaves the items
        // in place. Separators take up an index in the box as in the menu: with "A", a separator
        // and "B", choosing "B" picks 2 on both sides.
        if (titles != shownTitles) {
            widget->clear();
            for (std::size_t i = 0; i < items.size(); ++i) {
                if (items[i]->isSeparator())
                    widget->insertSeparator(int(i));
                else
                    widget->addItem(titles[int(i)]);
            }
            shownTitles = titles;
        }
        // Set on each refresh, since Qt already shows the person's choice before the model has
        // judged it, and a refilled box selects an item by itself.
        widget->setCurrentIndex(popUp->indexOfSelectedItem());
    }
    QStringList shownTitles;
};

struct TabKind : Shown<TabView, QTabWidget> {
    TabKind(const std::shared_ptr<TabView>& tabs, QTabWidget* widget) : Shown(tabs, widget)
    {
        // The tab bar is a child that the blocker does not cover. tabBarClicked comes from the
        // mouse alone, so setCurrentIndex() in refresh() cannot start a selection.
        QObject::connect(widget->tabBar(), &QTabBar::tabBarClicked, [weak = model](int index) {
            if (const auto t = weak.lock())
                t->selectItemAt(index);
        });
    }
    void refresh() override
    {
        const auto tabs = model.lock();
        // Pages are added and removed at the end only, so the others keep the widgets placed in
        // them. Deleting a page also takes its tab away and deletes the widgets inside, which the
        // QPointer of their ViewWidget notices.
        while (widget->count() > tabs->numberOfItems())
            delete widget->widget(widget->count() - 1);
        while (widget->count() < tabs->numberOfItems())
            widget->addTab(new QWidget, QString());
        for (int i = 0; i < tabs->numberOfItems(); ++i)
            widget->setTabText(i, qt(tabs->itemAt(i)->label));
        widget->setCurrentIndex(tabs->indexOfSelectedItem());
    }
    QWidget* pageOf(int index) const override { return widget->widget(index); }
};

struct TableKind : Shown<TableView, RowTable> {
    TableKind(const std::shared_ptr<TableView>& table, RowTable* widget) : Shown(table, widget)
    {
        widget->setSelectionBehavior(QAbstractItemView::SelectRows);
        widget->verticalHeader()->hide();
        QObject::connect(widget, &QTableWidget::cellClicked, [weak = model](int row, int) {
            if (const auto t = weak.lock())
                t->clickRow(row);
        });
        QObject::connect(widget, &QTableWidget::cellDoubleClicked, [weak = model](int row, int) {
            if (const auto t = weak.lock())
                t->doubleClickRow(row);
        });
        // The arrow keys move the selection as a click does, without the action.
        QObject::connect(widget, &QTableWidget::currentCellChanged, [weak = model](int row, int, int previous, int) {
            const auto t = weak.lock();
            // A row of -1 means that no cell is current any more, and an unchanged row means that
            // only the column moved. Neither is a new selection.
            if (t && row >= 0 && row != previous && t->isEnabled())
                t->selectRowIndexes({row}, false);
        });
        // Qt emits this also when setItem() fills a cell. With signals blocked during a refresh,
        // only an edit by the person gets here.
        QObject::connect(widget, &QTableWidget::cellChanged, [weak = model, widget](int row, int column) {
            if (const auto t = weak.lock())
                t->editCell(column, row, widget->item(row, column)->text().toStdString());
        });
    }
    void refresh() override
    {
        const auto table = model.lock();
        const auto columns = table->columns();
        // The table must have its size first, as setItem() takes no cell outside it. The items are
        // made anew on each refresh, and the table deletes the ones they replace.
        widget->setColumnCount(int(columns.size()));
        widget->setRowCount(table->numberOfRows());
        const bool draggable = !table->registeredDraggedTypes().empty();
        widget->setDragEnabled(draggable);
        // The table judges where dropped rows come from itself (RowTable),
        // and Qt moves nothing on its own.
        widget->setDragDropMode(draggable ? QAbstractItemView::DragDrop : QAbstractItemView::NoDragDrop);
        widget->setDefaultDropAction(Qt::MoveAction);
        // Rows grow to what their cells show: an icon, a text of two lines.
        bool tallRows = false;
        for (int c = 0; c < int(columns.size()); ++c) {
            widget->setHorizontalHeaderItem(c, new QTableWidgetItem(qt(columns[std::size_t(c)]->title)));
            for (int row = 0; row < table->numberOfRows(); ++row) {
                const QString text = qt(table->cellText(c, row));
                auto* item = new QTableWidgetItem(text);
                if (const auto image = table->cellImage(c, row)) {
                    item->setIcon(iconOf(*image));
                    // One icon size serves the whole table, so it grows to the largest width and
                    // height met: images of 32 by 24 and 20 by 40 give 32 by 40. It does not
                    // shrink again.
                    widget->setIconSize(widget->iconSize().expandedTo(QSize(image->width, image->height)));
                    tallRows = true;
                }
                tallRows = tallRows || text.contains(QLatin1Char('\n'));
                // Qt makes new items editable, so the flag is taken away in columns the model does
                // not let the person edit.
                if (!columns[std::size_t(c)]->editable)
                    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
                widget->setItem(row, c, item);
            }
        }
        if (tallRows)
            widget->resizeRowsToContents();
        widget->horizontalHeader()->setStretchLastSection(true);
        widget->clearSelection();
        const IndexSet selected = table->selectedRowIndexes();
        for (int row : selected)
            widget->selectRow(row);
        // The keyboard goes on from the selected row.
        if (!selected.empty())
            widget->setCurrentCell(*selected.begin(), std::max(widget->currentColumn(), 0),
                                   QItemSelectionModel::NoUpdate);
    }

    static QIcon iconOf(const RgbaPixels& pixels)
    {
        // This image only points at the model's bytes. Its rows follow each other without padding,
        // four bytes a pixel, so 16 pixels make a line of 64 bytes.
        const QImage image(pixels.bytes.data(), pixels.width, pixels.height, pixels.width * 4, QImage::Format_RGBA8888);
        return QIcon(QPixmap::fromImage(image.copy()));  // the copy owns its pixels
    }
};

struct TokenKind : Shown<TokenField, QLineEdit> {
    TokenKind(const std::shared_ptr<TokenField>& field, QLineEdit* edit) : Shown(field, edit)
    {
        QObject::connect(edit, &QLineEdit::editingFinished, [weak = model, edit] {
            const auto f = weak.lock();
            // The flag works as in FieldKind: one hand-over for each edit, cleared before the
            // model's action runs.
            if (f && edit->isModified()) {
                edit->setModified(false);
                f->edit(tokenItems(edit->text()));
            }
        });
    }
    void refresh() override
    {
        const QString text = tokenText(model.lock()->objectValue());
        // Unfinished typing is left alone, and so is a text that already agrees, as setting it
        // again would move the cursor.
        if (!widget->isModified() && widget->text() != text)
            widget->setText(text);
    }
};

struct TextViewKind : Shown<TextView, QTextEdit> {
    using Shown::Shown;
    void refresh() override
    {
        const auto runs = model.lock()->runs();
        // Filling the view again would lose the reader's selection and place in the text, so equal
        // runs leave it untouched. Both lists start empty, like the new widget.
        if (runs == shown)
            return;
        widget->clear();
        QTextCursor cursor = widget->textCursor();
        for (const TextRun& run : runs) {
            QTextCharFormat format;
            format.setFont(qtFont(run.font));
            cursor.insertText(qt(run.text), format);
        }
        shown = runs;
    }
    std::vector<TextRun> shown;
};

struct ImageKind : Shown<ImageView, QLabel> {
    using Shown::Shown;
    void refresh() override
    {
        // The application's icon is the one image shown by name.
        const auto view = model.lock();
        if (view->imageName() == kImageNameApplicationIcon)
            widget->setPixmap(QApplication::windowIcon().pixmap(widget->size()));
    }
};

struct SelectionKind : Shown<SelectionView, PreviewWidget> {
    using Shown::Shown;
    // No value is copied: the PreviewWidget was given the view in make() and is only asked to
    // paint again.
    void refresh() override { widget->update(); }
};

// Makes the widget of `view` under `parent`, with its kind.
std::pair<QWidget*, std::unique_ptr<ViewWidget::Kind>> make(const std::shared_ptr<View>& view, QWidget* parent)
{
    // The first cast that succeeds decides. A type derived from another one tested here must
    // therefore be tested before its base, or it gets the base's widget.
    if (const auto button = std::dynamic_pointer_cast<Button>(view)) {
        QAbstractButton* widget;
        if (button->type() == ButtonType::Checkbox)
            widget = new QCheckBox(parent);
        else if (button->type() == ButtonType::Radio)
            widget = new QRadioButton(parent);
        else
            widget = new QPushButton(parent);
        // The model decides the state a click leaves: Qt's own toggle is undone by the refresh.
        if (auto* radio = dynamic_cast<QRadioButton*>(widget))
            radio->setAutoExclusive(false);
        // A key equivalent of "\r" is the Return key, and Qt's default button is the one Return
        // presses in a dialog. It is read once, when the widget is made.
        if (auto* push = dynamic_cast<QPushButton*>(widget))
            push->setDefault(button->keyEquivalent() == "\r");
        QObject::connect(widget, &QAbstractButton::clicked, [weak = std::weak_ptr<Button>(button)] {
            if (const auto b = weak.lock())
                b->performClick();
        });
        return {widget, std::make_unique<ButtonKind>(button, widget)};
    }
    if (const auto page = std::dynamic_pointer_cast<SelectionView>(view)) {
        auto* widget = new PreviewWidget(page, parent);
        return {widget, std::make_unique<SelectionKind>(page, widget)};
    }
    if (const auto matrix = std::dynamic_pointer_cast<Matrix>(view)) {
        auto* widget = new QWidget(parent);
        return {widget, std::make_unique<MatrixKind>(matrix, widget)};
    }
    if (const auto field = std::dynamic_pointer_cast<TextField>(view)) {
        // A fixed text becomes a label, without the frame and cursor of a line edit. The choice is
        // made once and holds for the widget's life.
        if (!field->isEditable()) {
            auto* label = new QLabel(parent);
            return {label, std::make_unique<LabelKind>(field, label)};
        }
        auto* edit = new QLineEdit(parent);
        return {edit, std::make_unique<FieldKind>(field, edit)};
    }
    if (const auto stepper = std::dynamic_pointer_cast<Stepper>(view)) {
        auto* widget = new QWidget(parent);
        return {widget, std::make_unique<StepperKind>(stepper, widget)};
    }
    if (const auto slider = std::dynamic_pointer_cast<Slider>(view)) {
        auto* widget = new QSlider(Qt::Horizontal, parent);
        return {widget, std::make_unique<SliderKind>(slider, widget)};
    }
    if (const auto bar = std::dynamic_pointer_cast<ProgressIndicator>(view)) {
        auto* widget = new QProgressBar(parent);
        return {widget, std::make_unique<BarKind>(bar, widget)};
    }
    if (const auto well = std::dynamic_pointer_cast<ColorWell>(view)) {
        auto* widget = new QPushButton(parent);
        return {widget, std::make_unique<ColorKind>(well, widget)};
    }
    if (const auto popUp = std::dynamic_pointer_cast<PopUpButton>(view)) {
        auto* widget = new QComboBox(parent);
        return {widget, std::make_unique<PopUpKind>(popUp, widget)};
    }
    if (const auto tabs = std::dynamic_pointer_cast<TabView>(view)) {
        auto* widget = new QTabWidget(parent);
        return {widget, std::make_unique<TabKind>(tabs, widget)};
    }
    if (const auto table = std::dynamic_pointer_cast<TableView>(view)) {
        auto* widget = new RowTable(table, parent);
        return {widget, std::make_unique<TableKind>(table, widget)};
    }
    if (const auto tokens = std::dynamic_pointer_cast<TokenField>(view)) {
        auto* widget = new QLineEdit(parent);
        return {widget, std::make_unique<TokenKind>(tokens, widget)};
    }
    if (const auto text = std::dynamic_pointer_cast<TextView>(view)) {
        auto* widget = new QTextEdit(parent);
        widget->setReadOnly(true);
        return {widget, std::make_unique<TextViewKind>(text, widget)};
    }
    if (const auto image = std::dynamic_pointer_cast<ImageView>(view)) {
        auto* widget = new QLabel(parent);
        // An icon may come out smaller than asked for; the label then stretches it to the view's
        // frame.
        widget->setScaledContents(true);
        return {widget, std::make_unique<ImageKind>(image, widget)};
    }
    // Any other view becomes a bare container for the widgets of its subviews, with a kind whose
    // hooks do nothing.
    return {new QWidget(parent), std::make_unique<ViewWidget::Kind>()};
}

}  // namespace

// The new widget has neither place nor values yet; the first refresh() gives it both and makes it
// visible.
ViewWidget::ViewWidget(const std::shared_ptr<View>& view, QWidget* parent) : model(view)
{
    auto made = make(view, parent);
    shown = made.first;
    kind = std::move(made.second);
}

ViewWidget::~ViewWidget()
{
    delete shown;  // its children's widgets went before it, or go with it
}

// The order counts: signals are blocked first, frame and font come before the kind, which may
// measure with them, and visibility comes last, so that a widget appears with its values in place.
// A view or widget that is gone makes the call do nothing.
void ViewWidget::refresh(double parentHeight)
{
    const auto view = model.lock();
    if (!view || !shown)
        return;
    const QSignalBlocker quiet(shown);
    const Rect frame = view->frame();
    // Flips the vertical axis: in a parent 200 high, a frame at y 20 with height 30 gets its top
    // at 200 - 20 - 30 = 150.
    shown->setGeometry(int(std::lround(frame.x)), int(std::lround(parentHeight - frame.y - frame.height)),
                       int(std::lround(frame.width)), int(std::lround(frame.height)));
    if (const auto control = std::dynamic_pointer_cast<Control>(view)) {
        shown->setEnabled(control->isEnabled());
        shown->setFont(qtFont(control->font()));
    }
    kind->refresh();
    shown->setVisible(!view->isHidden());
}

QWidget* ViewWidget::pageOf(int index) const
{
    return kind->pageOf(index);
}

}  // namespace platform
