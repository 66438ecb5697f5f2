// Table views: the data source, synchronous selection notifications, cell
// edits and row drags.

#include "platform/ui/TableView.hpp"

#include "platform/foundation/NotificationCenter.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

using namespace platform;
using testing::ElementsAre;

namespace {

constexpr const char* kRowType = "OndrlTableViewDataType";

// A profile list: a number column and an editable name column; rows move by
// drag as the profile table moves profiles.
class Profiles : public TableDataSource
{
public:
    std::vector<std::string> names{"Default", "Color", "Gray", "Fax", "Book"};

    int numberOfRows(TableView&) override { return int(names.size()); }
    std::string objectValue(TableView&, const TableColumn& column, int row) override
    {
        return column.identifier == "number" ? std::to_string(row + 1) : names.at(row);
    }
    void setObjectValue(TableView&, const std::string& value, const TableColumn&, int row) override
    {
        names.at(row) = value;
    }
    bool writeRows(TableView&, const IndexSet& rows, Pasteboard& board) override
    {
        board.declareTypes({kRowType});
        return board.setData(kRowType, std::to_string(*rows.begin()));
    }
    DragOperation validateDrop(TableView&, int, DropOperation operation) override
    {
        return operation == DropOperation::Above ? DragOperation::Move : DragOperation::None;
    }
    bool acceptDrop(TableView& table, Pasteboard& board, int row, DropOperation) override
    {
        const int from = std::stoi(board.data(kRowType).value_or("-1"));
        const std::string moved = names.at(from);
        names.erase(names.begin() + from);
        names.insert(names.begin() + (row > from ? row - 1 : row), moved);
        table.reloadData();
        return true;
    }
};

std::shared_ptr<TableView> profileTable(Profiles& profiles)
{
    auto table = std::make_shared<TableView>();
    table->addColumn(std::make_shared<TableColumn>(TableColumn{"number", "#", false}));
    table->addColumn(std::make_shared<TableColumn>(TableColumn{"name", "Name", true}));
    table->setDataSource(&profiles);
    table->registerForDraggedTypes({kRowType});
    table->reloadData();
    return table;
}

}  // namespace

TEST(TableView, ShowsTheDataSourceAndTakesEditsOfEditableColumns)
{
    Profiles profiles;
    auto table = profileTable(profiles);
    EXPECT_EQ(table->numberOfRows(), 5);
    EXPECT_EQ(table->cellText(0, 2), "3");
    EXPECT_EQ(table->cellText(1, 2), "Gray");
    EXPECT_EQ(table->cellText(1, 9), "");

    EXPECT_TRUE(table->editCell(1, 2, "Grey"));
    EXPECT_EQ(profiles.names[2], "Grey");
    EXPECT_FALSE(table->editCell(0, 2, "7"));  // the number column is not editable
    EXPECT_FALSE(table->editCell(1, 5, "x"));  // no such row
}

TEST(TableView, SelectionChangesPostAtOnceAndAHandlerSeesTheNewState)
{
    Profiles profiles;
    auto table = profileTable(profiles);
    std::vector<int> seen;
    // The profile table's handler: a switch that lands on a row it must not
    // keep selects another row from inside the notification.
    ObserverToken token = NotificationCenter::defaultCenter().addObserver(
        kTableViewSelectionDidChangeNotification, table.get(), [&](const Notification&) {
            seen.push_back(table->selectedRow());
            if (table->selectedRow() == 4)
                table->selectRowIndexes({3}, false);
        });

    table->selectRowIndexes({1}, false);
    EXPECT_THAT(seen, ElementsAre(1));  // posted before selectRowIndexes returned
    table->selectRowIndexes({1}, false);
    EXPECT_THAT(seen, ElementsAre(1));  // no change, no post
    table->clickRow(4);
    EXPECT_THAT(seen, ElementsAre(1, 4, 3));
    EXPECT_EQ(table->selectedRow(), 3);

    table->selectRowIndexes({0, 2, 9}, true);  // extends; row 9 does not exist
    EXPECT_EQ(table->selectedRowIndexes(), (IndexSet{0, 2, 3}));

    // Rows that disappear on reload leave the selection.
    profiles.names.resize(3);
    table->reloadData();
    EXPECT_EQ(table->selectedRowIndexes(), (IndexSet{0, 2}));
    table->deselectAll();
    EXPECT_EQ(table->selectedRow(), -1);
    EXPECT_EQ(seen.size(), 6u);
}

// A chooser's device list: an icon before each name, and a double click
// that chooses the row.
TEST(TableView, CellsShowTheirImagesAndADoubleClickChoosesTheRow)
{
    struct Devices : TableDataSource {
        std::shared_ptr<const RgbaPixels> icon = std::make_shared<RgbaPixels>(RgbaPixels{2, 1, {1, 2, 3, 255, 4, 5, 6, 255}});
        int numberOfRows(TableView&) override { return 2; }
        std::string objectValue(TableView&, const TableColumn& column, int row) override
        {
            return column.identifier == "icon" ? "" : "Scanner " + std::to_string(row + 1);
        }
        std::shared_ptr<const RgbaPixels> objectImage(TableView&, const TableColumn& column, int) override
        {
            return column.identifier == "icon" ? icon : nullptr;
        }
    } devices;
    auto table = std::make_shared<TableView>();
    table->addColumn(std::make_shared<TableColumn>(TableColumn{"icon", "", false}));
    table->addColumn(std::make_shared<TableColumn>(TableColumn{"name", "", false}));
    table->setDataSource(&devices);
    table->reloadData();
    EXPECT_EQ(table->cellImage(0, 1), devices.icon);
    EXPECT_EQ(table->cellImage(1, 1), nullptr);
    EXPECT_EQ(table->cellImage(0, 2), nullptr);  // no such row
    EXPECT_EQ(table->cellText(1, 1), "Scanner 2");

    std::vector<std::string> acts;
    table->setAction([&](Control&) { acts.push_back("click " + std::to_string(table->selectedRow())); });
    table->setDoubleAction([&](Control&) { acts.push_back("double " + std::to_string(table->selectedRow())); });
    table->doubleClickRow(1);
    table->doubleClickRow(5);  // no such row: nothing
    table->clickRow(0);
    table->setEnabled(false);
    table->doubleClickRow(1);
    EXPECT_THAT(acts, ElementsAre("double 1", "click 0"));
    EXPECT_EQ(table->selectedRow(), 0);
    table->setDataSource(nullptr);
}

TEST(TableView, RowsDragToAGapAndNotOntoARow)
{
    Profiles profiles;
    auto table = profileTable(profiles);
    // Row 2 dragged to the gap before row 4.
    EXPECT_TRUE(table->dragRows({2}, 4, DropOperation::Above));
    EXPECT_EQ(profiles.names, (std::vector<std::string>{"Default", "Color", "Fax", "Gray", "Book"}));
    EXPECT_EQ(Pasteboard::drag().data(kRowType), "2");

    EXPECT_FALSE(table->dragRows({0}, 3, DropOperation::On));
    EXPECT_FALSE(table->dragRows({0}, 9, DropOperation::Above));

    // A table registered for other types takes no such drag.
    table->registerForDraggedTypes({"public.file-url"});
    EXPECT_FALSE(table->dragRows({0}, 3, DropOperation::Above));
    EXPECT_EQ(profiles.names.front(), "Default");
}
