// Text fields: labels and editable fields, with an optional number format.
//
// Numbers are read from the text as the platform reads them: leading white
// space, an optional sign and the longest number that follows, ignoring the
// rest ("12abc" gives 12, "12.7" gives the integer 12, "abc" gives 0). A
// number format decides how numbers set into the field are written: fixed
// fraction digits and never any grouping separator, so what is written reads
// back the same way.

#ifndef ONDREL_PLATFORM_UI_TEXT_FIELD_HPP
#define ONDREL_PLATFORM_UI_TEXT_FIELD_HPP

#include "platform/ui/View.hpp"

#include <optional>
#include <string>

namespace platform {

struct NumberFormat {
    int minimumFractionDigits = 0;
    int maximumFractionDigits = 0;  // 0: an integer field
};

// The platform's leading-number parse; out-of-range integers are clamped to
// the int range, non-finite numbers read as 0.
int leadingInteger(const std::string& text);
double leadingDouble(const std::string& text);

class TextField : public Control
{
public:
    explicit TextField(std::string text = {}) : text(std::move(text)) {}

    std::string stringValue() const { return copyUnder(lock, text); }
    void setStringValue(std::string value) { assignNoting(this, lock, text, std::move(value)); }
    int intValue() const;
    double doubleValue() const;
    float floatValue() const { return float(doubleValue()); }
    // Writes the number with the field's number format, or without one as
    // the shortest text that reads back as the same double.
    void setIntValue(int value);
    void setDoubleValue(double value);

    std::optional<NumberFormat> numberFormat() const { return copyUnder(lock, format); }
    void setNumberFormat(std::optional<NumberFormat> value) { assignNoting(this, lock, format, value); }

    bool isEditable() const { return copyUnder(lock, editable); }
    void setEditable(bool value) { assignNoting(this, lock, editable, value); }

    // The user types `value` and ends editing (main thread): nothing when the
    // field is disabled or not editable; otherwise the text is replaced and
    // the action sent.
    void typeText(std::string value);

    // The text's width and line height plus the field's inset on each side.
    void sizeToFit() override;

private:
    std::string text;
    std::optional<NumberFormat> format;
    bool editable = true;
};

}  // namespace platform

#endif
