// The list chooser panel.

#include "platform/ui/ListChooser.hpp"

#include "platform/foundation/Strings.hpp"
#include "platform/ui/Application.hpp"
#include "platform/ui/Button.hpp"
#include "platform/ui/TableView.hpp"
#include "platform/ui/Window.hpp"

#include <memory>

namespace platform {

namespace {

// The panel: the list above, Cancel and Select (the default button) below at
// the right.
constexpr Rect kPanelFrame{0, 0, 360, 240};
// Frames count y upwards from the bottom: the table covers y 60 to 220 and the buttons y 16 to 48.
// Table and Select both end at x = 340, which leaves a margin of 20 in the 360-wide panel, and
// Cancel ends at 240, 10 short of Select.
constexpr Rect kTableFrame{20, 60, 320, 160};
constexpr Rect kCancelFrame{150, 16, 90, 32};
constexpr Rect kSelectFrame{250, 16, 90, 32};

// Serves the caller's vector to the table row by row, with row number equal to vector index, so
// the selected row can be returned as the index of the name.
class Names : public TableDataSource
{
public:
    explicit Names(const std::vector<std::string>& names) : names(names) {}
    int numberOfRows(TableView&) override { return int(names.size()); }
    std::string objectValue(TableView&, const TableColumn&, int row) override { return names.at(std::size_t(row)); }

private:
    // A reference, not a copy: the vector must outlive this object and keep its size while the
    // table shows it.
    const std::vector<std::string>& names;
};

}  // namespace

// Builds the panel, runs it and reads the result. Select, Cancel and a double click only stop the
// modal session with a code; the chosen row is taken from the table afterwards.
std::optional<std::size_t> runListChooser(const std::string& title, const std::vector<std::string>& names,
                                          std::size_t proposed)
{
    Names rows(names);
    auto table = std::make_shared<TableView>();
    table->setFrame(kTableFrame);
    table->addColumn(std::make_shared<TableColumn>(TableColumn{"name", "", false}));
    table->setDataSource(&rows);
    table->reloadData();
    table->selectRowIndexes({int(proposed)}, false);
    table->setDoubleAction([](Control&) { Application::shared().stopModal(kModalResponseOK); });
    auto select = std::make_shared<Button>(ButtonType::Push, localizedString("Select"));
    select->setFrame(kSelectFrame);
    select->setKeyEquivalent("\r");
    select->setAction([](Control&) { Application::shared().stopModal(kModalResponseOK); });
    auto cancel = std::make_shared<Button>(ButtonType::Push, localizedString("Cancel"));
    cancel->setFrame(kCancelFrame);
    cancel->setKeyEquivalent("\x1b");
    cancel->setAction([](Control&) { Application::shared().stopModal(kModalResponseCancel); });
    auto content = std::make_shared<View>();
    content->addSubview(table);
    content->addSubview(cancel);
    content->addSubview(select);
    auto panel = std::make_shared<Panel>(kPanelFrame, title);
    panel->setContentView(content);
    panel->center();

    const int code = Application::shared().runModal(panel);
    panel->orderOut();
    const int row = table->selectedRow();
    // The data source lives on this stack frame while the table is held by shared pointers, so the
    // raw pointer is withdrawn before `rows` goes away.
    table->setDataSource(nullptr);
    // OK alone is not enough: with no row selected the table answers a negative row, which would
    // turn into a huge index if it were cast.
    if (code != kModalResponseOK || row < 0)
        return std::nullopt;
    return std::size_t(row);
}

}  // namespace platform
