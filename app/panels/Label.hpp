// A label of the app's own windows: a read-only text field at a frame, in a
// font.

#ifndef ONDREL_APP_PANELS_LABEL_HPP
#define ONDREL_APP_PANELS_LABEL_HPP

#include "platform/ui/TextField.hpp"

#include <memory>

inline std::shared_ptr<platform::TextField> makeLabel(const platform::Rect& frame, const platform::FontSpec& font)
{
    auto field = std::make_shared<platform::TextField>();
    field->setFrame(frame);
    field->setFont(font);
    field->setEditable(false);
    return field;
}

#endif
