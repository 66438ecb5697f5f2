// Form data for an upload: fields encoded as "multipart/form-data".
//
// Lines end in CR LF as the multipart grammar requires, and the boundary is
// drawn at random, again and again while any value holds it, so no text the
// user typed can end a part early or forge one.

#ifndef ONDREL_APP_SERVICES_MULTIPART_FORM_HPP
#define ONDREL_APP_SERVICES_MULTIPART_FORM_HPP

#include <functional>
#include <map>
#include <string>

// Field names and their values (UTF-8), encoded in the map's key order.
using FormFields = std::map<std::string, std::string>;

// 16 random bytes from the system's generator in hexadecimal (32 digits).
std::string randomFormBoundary();

// A boundary from `draw` that no value contains; `draw` is asked again
// until one fits.
std::string chooseFormBoundary(const FormFields& fields,
                               const std::function<std::string()>& draw = randomFormBoundary);

// The body: per field "--<boundary>", the part's header "Content-Disposition:
// form-data; name="<name>"", an empty line, the value; then "--<boundary>--".
std::string generateFormData(const FormFields& fields, const std::string& boundary);

// The request's "Content-Type" value for the boundary.
std::string formContentType(const std::string& boundary);

#endif
