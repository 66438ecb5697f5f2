// Table views.

#include "platform/ui/TableView.hpp"

#include "platform/foundation/NotificationCenter.hpp"

#include <algorithm>

namespace platform {

// Keeps a table's columns, row count and selection, and passes cell reads, edits and drops to a
// data source held by plain pointer. Cell access and row actions are checked against the count
// stored by the last reload, so rows the source gains or loses have no effect on those checks
// until reloadData() runs. Selection changes, whether from a reload, a click or the program, go
// through changeSelection(), which stores the set under the lock and posts after releasing it.
void TableView::addColumn(std::shared_ptr<TableColumn> column)
{
    const ChangeNotice notice{this};
    requireMainThread("adding a table column");
    if (column)
        tableColumns.push_back(std::move(column));
}

std::vector<std::shared_ptr<TableColumn>> TableView::columns() const
{
    return tableColumns;
}

void TableView::setDataSource(TableDataSource* source)
{
    requireMainThread("setting a table's data source");
    dataSource = source;
}

void TableView::registerForDraggedTypes(std::vector<std::string> types)
{
    requireMainThread("registering a table for drags");
    draggedTypes = std::move(types);
}

std::vector<std::string> TableView::registeredDraggedTypes() const
{
    return draggedTypes;
}

void TableView::reloadData()
{
    const ChangeNotice notice{this};
    requireMainThread("reloading a table");
    // The source is asked before the lock is taken, since it is given the table and may read it
    // back. No source, or a negative count, gives 0 rows, which empties the selection.
    const int rows = dataSource ? std::max(dataSource->numberOfRows(*this), 0) : 0;
    IndexSet kept;
    {
        std::lock_guard guard(lock);
        rowCount = rows;
        // lower_bound(rows) finds the first index past the end: with {1, 4, 7} selected and 5
        // rows, {1, 4} stays.
        kept = IndexSet(selection.begin(), selection.lower_bound(rows));
    }
    changeSelection(std::move(kept));
}

int TableView::numberOfRows() const
{
    std::lock_guard guard(lock);
    return rowCount;
}

std::string TableView::cellText(int column, int row)
{
    requireMainThread("reading a table cell");
    if (!dataSource || column < 0 || std::size_t(column) >= tableColumns.size() || row < 0 || row >= numberOfRows())
        return {};
    return dataSource->objectValue(*this, *tableColumns[column], row);
}

std::shared_ptr<const RgbaPixels> TableView::cellImage(int column, int row)
{
    requireMainThread("reading a table cell");
    if (!dataSource || column < 0 || std::size_t(column) >= tableColumns.size() || row < 0 || row >= numberOfRows())
        return nullptr;
    return dataSource->objectImage(*this, *tableColumns[column], row);
}

IndexSet TableView::selectedRowIndexes() const
{
    std::lock_guard guard(lock);
    return selection;
}

int TableView::selectedRow() const
{
    std::lock_guard guard(lock);
    return selection.empty() ? -1 : *selection.begin();
}

void TableView::selectRowIndexes(const IndexSet& rows, bool extend)
{
    IndexSet next;
    {
        std::lock_guard guard(lock);
        if (extend)
            next = selection;
        // Rows outside the table are dropped silently: with 3 rows and {0} selected, {2, 5} gives
        // {0, 2} when extending and {2} when not.
        for (int row : rows) {
            if (row >= 0 && row < rowCount)
                next.insert(row);
        }
    }
    changeSelection(std::move(next));
}

void TableView::deselectAll()
{
    changeSelection({});
}

void TableView::changeSelection(IndexSet rows)
{
    const ChangeNotice notice{this};
    {
        std::lock_guard guard(lock);
        // An equal set ends here without a post, so an observer that sets the same selection again
        // starts no endless chain.
        if (rows == selection)
            return;
        selection = std::move(rows);
    }
    NotificationCenter::defaultCenter().post(kTableViewSelectionDidChangeNotification, this);
}

void TableView::clickRow(int row)
{
    requireMainThread("clicking a table row");
    if (!isEnabled() || row < 0 || row >= numberOfRows())
        return;
    // The selection change is posted before the action is sent. A click on a row already selected
    // alone posts nothing but still sends the action.
    selectRowIndexes({row}, false);
    sendAction();
}

void TableView::doubleClickRow(int row)
{
    requireMainThread("double-clicking a table row");
    if (!isEnabled() || row < 0 || row >= numberOfRows())
        return;
    selectRowIndexes({row}, false);
    if (doubleAction)
        doubleAction(*this);
}

bool TableView::editCell(int column, int row, const std::string& value)
{
    requireMainThread("editing a table cell");
    if (!dataSource || column < 0 || std::size_t(column) >= tableColumns.size() || row < 0 || row >= numberOfRows()
        || !tableColumns[column]->editable)
        return false;
    dataSource->setObjectValue(*this, value, *tableColumns[column], row);
    return true;
}

bool TableView::dragRows(const IndexSet& rows, int row, DropOperation operation)
{
    requireMainThread("dragging table rows");
    // The target row may equal the count: in a table of 3 rows, 3 is the gap below the last one.
    if (!dataSource || rows.empty() || row < 0 || row > numberOfRows())
        return false;
    Pasteboard& board = Pasteboard::drag();
    if (!dataSource->writeRows(*this, rows, board))
        return false;
    // The table takes only drags of the types it registered.
    bool registered = false;
    for (const std::string& type : board.types())
        registered = registered || std::find(draggedTypes.begin(), draggedTypes.end(), type) != draggedTypes.end();
    // validateDrop() is asked only once a type matches; any answer but None leads on to
    // acceptDrop().
    if (!registered || dataSource->validateDrop(*this, row, operation) == DragOperation::None)
        return false;
    return dataSource->acceptDrop(*this, board, row, operation);
}

}  // namespace platform
