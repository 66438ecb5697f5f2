// The page view with one selection rectangle: the scan area on the preview
// of the scan-settings panel, the imprint's place on the imprint preview.
//
// Coordinates are page points (72 per inch) from the page's top left corner,
// y growing downwards. A selection delegate, when set, receives every
// selection the user proposes and applies it itself (normally through
// setSelection after constraining it); without one the view applies it.
// The rulers show the unit named last with setUnit.
// Main thread.

#ifndef ONDREL_APP_PANELS_PREVIEW_VIEW_HPP
#define ONDREL_APP_PANELS_PREVIEW_VIEW_HPP

#include "platform/ui/Geometry.hpp"
#include "platform/ui/View.hpp"

#include <map>
#include <string>

class PreviewView;

class PreviewSelectionDelegate
{
public:
    virtual ~PreviewSelectionDelegate() = default;
    // The user proposes `proposed` as the selection of `view`.
    virtual void selection(PreviewView& view, const platform::Rect& proposed) = 0;
};

// A ruler unit: its name and how many points one unit is.
struct RulerUnit {
    std::string name = "Inches";
    std::string abbreviation = "in";
    double pointsPerUnit = 72;
};

class PreviewView : public platform::View
{
public:
    PreviewView();

    const platform::Rect& selection() const { return selected; }
    void setSelection(const platform::Rect& rectangle);
    // Not owned; null for none.
    void setSelectionDelegate(PreviewSelectionDelegate* delegate) { selectionDelegate = delegate; }
    PreviewSelectionDelegate* getSelectionDelegate() const { return selectionDelegate; }

    // Switches both rulers to the unit named "Inches", "Centimeters" or
    // "Pixels". Pixels are registered first under their translated name, one
    // 72 / resolution points; a name no unit is registered under leaves the
    // rulers as they are, as the platform's rulers do.
    void setUnit(const std::string& unitName, int resolution);
    // Sets both rulers to the registered unit of that name.
    void updateRulers(const std::string& unitName);
    const RulerUnit& rulerUnit() const { return ruler; }

private:
    platform::Rect selected{0, 0, 1, 1};
    PreviewSelectionDelegate* selectionDelegate = nullptr;
    std::map<std::string, RulerUnit> rulerUnits;
    RulerUnit ruler;
};

#endif
