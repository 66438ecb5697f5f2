// Preparing to add pages to an existing PDF file: the numbers the PDF
// writer needs to append an incremental update, asked of the page script
// "PDF.vxr" of the application bundle.
//
// Each call runs the script in a Lua state of its own (standard libraries,
// the built-in modules found first by require), so calls on several threads
// do not meet. Failures are written on standard error, one line each.

#ifndef ONDREL_APP_OUTPUT_PDF_APPEND_HPP
#define ONDREL_APP_OUTPUT_PDF_APPEND_HPP

#include <cstdint>

// Asks the script for the PDF at `path`: the offset of its last
// cross-reference section, its first free object number, the object number
// of its page tree and its page count. All four are 0 first. True when the
// cross-reference offset is not 0; false when the script cannot open the
// file, raises an error, answers a value of the wrong type, or a number that
// does not fit its field (a file of 4 GiB or more).
bool prepAppend(const char* path, std::uint32_t& xref, std::uint32_t& objectBase, int& pageTree,
                std::uint32_t& pageCount);

#endif
