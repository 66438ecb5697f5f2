// The list chooser panel.

#include "platform/ui/ListChooser.hpp"

#include "platform/ui/Application.hpp"
#include "platform/ui/Button.hpp"
#include "platform/ui/TableView.hpp"
#include "platform/ui/Window.hpp"

#include <memory>

namespace platform {

namespace {

class Names : public TableDataSource
{
public:
    explicit Names(const std::vector<std::string>& names) : names(names) {}
    int numberOfRows(TableView&) override { return int(names.size()); }
    std::string objectValue(TableView&, const TableColumn&, int row) override { return names.at(std::size_t(row)); }

private:
    const std::vector<std::string>& names;
};

}  // namespace

std::optional<std::size_t> runListChooser(const std::string& title, const std::vector<std::string>& names,
                                          std::size_t proposed)
{
    Names rows(names);
    auto table = std::make_shared<TableView>();
    table->addColumn(std::make_shared<TableColumn>(TableColumn{"name", "", false}));
    table->setDataSource(&rows);
    table->reloadData();
    table->selectRowIndexes({int(proposed)}, false);
    auto select = std::make_shared<Button>(ButtonType::Push, "Select");
    select->setAction([](Control&) { Application::shared().stopModal(kModalResponseOK); });
    auto cancel = std::make_shared<Button>(ButtonType::Push, "Cancel");
    cancel->setAction([](Control&) { Application::shared().stopModal(kModalResponseCancel); });
    auto content = std::make_shared<View>();
    content->addSubview(table);
    content->addSubview(select);
    content->addSubview(cancel);
    auto panel = std::make_shared<Panel>(Rect{0, 0, 360, 240}, title);
    panel->setContentView(content);
    panel->center();

    const int code = Application::shared().runModal(panel);
    panel->orderOut();
    const int row = table->selectedRow();
    table->setDataSource(nullptr);
    if (code != kModalResponseOK || row < 0)
        return std::nullopt;
    return std::size_t(row);
}

}  // namespace platform
