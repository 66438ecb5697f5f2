// Buttons (push buttons, checkboxes, radio buttons) and matrices of cells.

#ifndef ONDREL_PLATFORM_UI_BUTTON_HPP
#define ONDREL_PLATFORM_UI_BUTTON_HPP

#include "platform/ui/View.hpp"

#include <string>
#include <vector>

namespace platform {

enum class ButtonType {
    Push,      // a rounded push button; its state stays off
    Checkbox,  // toggles on each click
    Radio,     // turns on when clicked
};

class Button : public Control
{
public:
    explicit Button(ButtonType type = ButtonType::Push, std::string title = {});

    ButtonType type() const { return kind; }
    std::string title() const { return copyUnder(lock, titleText); }
    void setTitle(std::string title) { assignNoting(this, lock, titleText, std::move(title)); }
    int state() const { return copyUnder(lock, stateValue); }
    // Any state other than off and mixed is on.
    void setState(int state);
    bool isOn() const { return state() == kStateOn; }
    std::string keyEquivalent() const { return copyUnder(lock, key); }
    void setKeyEquivalent(std::string value) { assignNoting(this, lock, key, std::move(value)); }

    // The user's click (main thread): nothing on a disabled button; a
    // checkbox toggles (mixed turns on), a radio button turns on; then the
    // action is sent.
    void performClick();

    // Push: the title's width plus a margin each side, the rounded button's
    // height. Checkbox and radio: the box, a gap and the title.
    void sizeToFit() override;

private:
    const ButtonType kind;
    std::string titleText;
    std::string key;
    int stateValue = kStateOff;
};

struct MatrixCell {
    std::string title;
    int tag = 0;
    bool enabled = true;
};

// A grid of radio cells with at most one selected, as the position matrix
// uses (its cells' tags say where a cell lies).
class Matrix : public Control
{
public:
    Matrix(int rows, int columns);

    int rows() const { return rowCount; }
    int columns() const { return columnCount; }
    // Out-of-range cells answer an empty cell and ignore changes.
    MatrixCell cell(int row, int column) const;
    void setCell(int row, int column, MatrixCell cell);

    // Selects the first cell with the tag; false (selection unchanged) when
    // no cell has it.
    bool selectCellWithTag(int tag);
    // Selects a cell; out of range changes nothing.
    void selectCell(int row, int column);
    // The selected cell's tag, -1 when none is selected.
    int selectedTag() const;
    int selectedRow() const;
    int selectedColumn() const;

    // The user's click on a cell (main thread): selects it and sends the action.
    void clickCell(int row, int column);

private:
    bool contains(int row, int column) const { return row >= 0 && row < rowCount && column >= 0 && column < columnCount; }

    const int rowCount;
    const int columnCount;
    std::vector<MatrixCell> cells;  // row by row
    int selectedIndex = -1;
};

}  // namespace platform

#endif
