// What an incremental update carries over from the file it is appended to.

#ifndef ONDREL_PDF_PDF_APPEND_HPP
#define ONDREL_PDF_PDF_APPEND_HPP

#include <cstdint>
#include <iosfwd>
#include <string>

// Reads the file in `target` (when it is readable as well: an iostream) whose
// newest cross-reference section starts at prevXref. Fills `inherited` with the
// entries of its catalog other than /Type and /Pages, written one after the
// other ("/Key value"), or leaves it empty with a diagnostic when the catalog
// cannot be found. False, with a diagnostic, when the file is encrypted or
// has no cross-reference section at prevXref: an update must not be appended
// then. Leaves the write position at the end of the file.
bool readAppendedCatalog(std::ostream& target, uint64_t prevXref, std::string& inherited);

#endif
