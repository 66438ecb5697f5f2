// The preview view: its selection and its rulers.

#include "app/panels/PreviewView.hpp"

#include "platform/foundation/Strings.hpp"

PreviewView::PreviewView()
    : rulerUnits{{"Inches", {"Inches", "in", 72}}, {"Centimeters", {"Centimeters", "cm", 72 / 2.54}},
                 {"Points", {"Points", "pt", 1}}}
{
}

void PreviewView::setSelection(const platform::Rect& rectangle)
{
    selected = rectangle;
    display();
}

void PreviewView::setUnit(const std::string& unitName, int resolution)
{
    if (unitName == "Pixels" && resolution > 0) {
        const std::string name = platform::localizedString("Pixels");
        rulerUnits.insert_or_assign(name, RulerUnit{name, platform::localizedString("px"), 72.0 / resolution});
    }
    updateRulers(unitName);
}

void PreviewView::updateRulers(const std::string& unitName)
{
    const auto found = rulerUnits.find(unitName);
    if (found != rulerUnits.end())
        ruler = found->second;
}
