// HTML shown as rich text: the update feed's change notes in a text view.
//
// Only what change notes use is rendered: bold (<b>, <strong>), line breaks
// (<br>, and where a <div>, <p> or <li> starts or ends a line), white space
// collapsed as a browser does, and the character references of XML and
// numeric ones. Every other tag is dropped with its markup; its text stays.
// Scripts and styles are never run: their content is dropped. Pure
// function: any thread.

#ifndef ONDREL_APP_SERVICES_HTML_TEXT_HPP
#define ONDREL_APP_SERVICES_HTML_TEXT_HPP

#include "platform/ui/TextViews.hpp"

#include <string_view>
#include <vector>

// The runs of `html` in `font`, bold where the HTML is bold.
std::vector<platform::TextRun> htmlToTextRuns(std::string_view html, const platform::FontSpec& font);

#endif
