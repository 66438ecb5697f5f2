// Table views: rows served by a data source, a selection of row indexes, and
// rows dragged to another place.
//
// The table asks its data source for the number of rows when it reloads and
// for each cell's text (and image, such as a device's icon) when shown. A change of selection, by the program or
// the user, is posted as kTableViewSelectionDidChangeNotification (object:
// the table) on the default notification centre, synchronously, after the
// new selection is in place and with no lock held: an observer reads the new
// state and may change the selection again, which posts again.
//
// A drag of rows runs the data source's protocol: writeRows() fills the drag
// pasteboard, validateDrop() judges the place, acceptDrop() moves the rows.
//
// Threads: the selection and the row count are values (any thread); columns,
// reloading, the data source and the user's actions are main thread.

#ifndef ONDREL_PLATFORM_UI_TABLE_VIEW_HPP
#define ONDREL_PLATFORM_UI_TABLE_VIEW_HPP

#include "platform/ui/Dragging.hpp"
#include "platform/ui/Pasteboard.hpp"
#include "platform/ui/RgbaPixels.hpp"
#include "platform/ui/View.hpp"

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace platform {

constexpr const char* kTableViewSelectionDidChangeNotification = "table-selection-did-change";

using IndexSet = std::set<int>;

// Where a drop lands: onto a row, or in the gap above it.
enum class DropOperation { On, Above };

struct TableColumn {
    std::string identifier;
    std::string title;
    bool editable = true;
};

class TableView;

// What a table asks of the object that fills it. Only the row count and the
// cell texts are required.
class TableDataSource
{
public:
    virtual ~TableDataSource() = default;
    virtual int numberOfRows(TableView& table) = 0;
    virtual std::string objectValue(TableView& table, const TableColumn& column, int row) = 0;
    // The image a cell shows before its text; null for none.
    virtual std::shared_ptr<const RgbaPixels> objectImage(TableView& /*table*/, const TableColumn& /*column*/,
                                                          int /*row*/)
    {
        return nullptr;
    }
    // The user edited a cell of an editable column.
    virtual void setObjectValue(TableView& /*table*/, const std::string& /*value*/, const TableColumn& /*column*/,
                                int /*row*/)
    {
    }
    // A drag of `rows` starts: put its data on `pasteboard`; false refuses it.
    virtual bool writeRows(TableView& /*table*/, const IndexSet& /*rows*/, Pasteboard& /*pasteboard*/) { return false; }
    virtual DragOperation validateDrop(TableView& /*table*/, int /*row*/, DropOperation /*operation*/)
    {
        return DragOperation::None;
    }
    virtual bool acceptDrop(TableView& /*table*/, Pasteboard& /*pasteboard*/, int /*row*/, DropOperation /*operation*/)
    {
        return false;
    }
};

class TableView : public Control
{
public:
    // Main thread. The data source is not owned; it must outlive its use.
    void addColumn(std::shared_ptr<TableColumn> column);
    std::vector<std::shared_ptr<TableColumn>> columns() const;
    void setDataSource(TableDataSource* source);
    void registerForDraggedTypes(std::vector<std::string> types);
    std::vector<std::string> registeredDraggedTypes() const;

    // Asks the data source for the row count again; selected rows past the
    // end drop out of the selection (posting the change).
    void reloadData();
    int numberOfRows() const;
    // The text of a cell, from the data source; empty without one.
    std::string cellText(int column, int row);
    // The image of a cell, from the data source; null without one.
    std::shared_ptr<const RgbaPixels> cellImage(int column, int row);

    IndexSet selectedRowIndexes() const;
    // The first selected row, -1 when none.
    int selectedRow() const;
    // Selects the rows that exist among `rows`, added to the selection when
    // extending; posts when the selection changes.
    void selectRowIndexes(const IndexSet& rows, bool extend);
    void deselectAll();

    // The user's actions (main thread).
    // A click on a row: selects it alone, then sends the action.
    void clickRow(int row);
    // What a double click on a row does once it has selected the row (a
    // chooser's "Select"); none by default. Main thread.
    void setDoubleAction(Action action) { doubleAction = std::move(action); }
    // A double click on a row: selects it alone, then runs the double action.
    void doubleClickRow(int row);
    // An edit of a cell: told to the data source when the column is editable
    // and the row exists; answers whether it was.
    bool editCell(int column, int row, const std::string& value);
    // Drags `rows` to `row` (`operation` says onto it or above it), through
    // the drag pasteboard; answers whether the data source took the drop.
    bool dragRows(const IndexSet& rows, int row, DropOperation operation);

private:
    void changeSelection(IndexSet rows);

    std::vector<std::shared_ptr<TableColumn>> tableColumns;
    std::vector<std::string> draggedTypes;
    TableDataSource* dataSource = nullptr;
    Action doubleAction;
    int rowCount = 0;       // guarded by lock
    IndexSet selection;     // guarded by lock
};

}  // namespace platform

#endif
