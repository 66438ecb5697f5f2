// Buttons and matrices.

#include "platform/ui/Button.hpp"

#include <algorithm>

namespace platform {

namespace {

// The rounded push button: its title plus this margin on each side, at this height.
constexpr double kPushTitleMargin = 14;
constexpr double kPushHeight = 32;
// Checkboxes and radio buttons: the box and its gap before the title, and the height.
constexpr double kBoxAndGap = 22;
constexpr double kBoxHeight = 18;

}  // namespace

Button::Button(ButtonType type, std::string title) : kind(type), titleText(std::move(title)) {}

void Button::setState(int state)
{
    assignNoting(this, lock, stateValue, state == kStateMixed ? kStateMixed : state != 0 ? kStateOn : kStateOff);
}

void Button::performClick()
{
    requireMainThread("clicking a button");
    if (!isEnabled())
        return;
    {
        // The block ends before sendAction(), so the action runs without this lock held and finds
        // the new state already stored.
        std::lock_guard guard(lock);
        if (kind == ButtonType::Checkbox)
            stateValue = stateValue == kStateOn ? kStateOff : kStateOn;
        else if (kind == ButtonType::Radio)
            stateValue = kStateOn;
    }
    sendAction();
}

void Button::sizeToFit()
{
    const Size text = measure(title());
    // A title 40 wide gives a push button 40 + 2 * 14 = 68 wide, and a checkbox or radio button 22
    // + 40 = 62 wide.
    if (kind == ButtonType::Push)
        setFrameSize({text.width + 2 * kPushTitleMargin, kPushHeight});
    else
        setFrameSize({kBoxAndGap + text.width, std::max(kBoxHeight, text.height)});
}

Matrix::Matrix(int rows, int columns)
    : rowCount(std::max(rows, 0)), columnCount(std::max(columns, 0)), cells(std::size_t(rowCount) * columnCount)
{
}

MatrixCell Matrix::cell(int row, int column) const
{
    std::lock_guard guard(lock);
    return contains(row, column) ? cells[row * columnCount + column] : MatrixCell{};
}

void Matrix::setCell(int row, int column, MatrixCell cell)
{
    // Declared before the guard, so it is destroyed after the lock has been released; the two
    // lines must keep this order.
    const ChangeNotice notice{this};
    std::lock_guard guard(lock);
    if (contains(row, column))
        cells[row * columnCount + column] = std::move(cell);
}

bool Matrix::selectCellWithTag(int tag)
{
    const ChangeNotice notice{this};
    std::lock_guard guard(lock);
    // The search runs row by row, so of several cells with the same tag the one with the lowest
    // row, then column, is taken.
    const auto found = std::find_if(cells.begin(), cells.end(), [&](const MatrixCell& c) { return c.tag == tag; });
    if (found == cells.end())
        return false;
    selectedIndex = int(found - cells.begin());
    return true;
}

void Matrix::selectCell(int row, int column)
{
    const ChangeNotice notice{this};
    std::lock_guard guard(lock);
    if (contains(row, column))
        selectedIndex = row * columnCount + column;
}

int Matrix::selectedTag() const
{
    std::lock_guard guard(lock);
    return selectedIndex < 0 ? -1 : cells[selectedIndex].tag;
}

int Matrix::selectedRow() const
{
    std::lock_guard guard(lock);
    // With 3 columns, index 5 is row 1 here and column 2 in selectedColumn(). An index of 0 or
    // more was set for an existing cell, so columnCount is then at least 1.
    return selectedIndex < 0 ? -1 : selectedIndex / columnCount;
}

int Matrix::selectedColumn() const
{
    std::lock_guard guard(lock);
    return selectedIndex < 0 ? -1 : selectedIndex % columnCount;
}

void Matrix::clickCell(int row, int column)
{
    requireMainThread("clicking a matrix cell");
    // contains() has to be asked first: cell() answers an out-of-range position with a default
    // MatrixCell, whose enabled is true.
    if (!isEnabled() || !contains(row, column) || !cell(row, column).enabled)
        return;
    selectCell(row, column);
    sendAction();
}

}  // namespace platform
