// What appending pages to an existing PDF file needs to know of it, asked of
// the page script "PDF.vxr".

#ifndef ONDREL_APP_OUTPUT_PDF_APPEND_PREPARATION_HPP
#define ONDREL_APP_OUTPUT_PDF_APPEND_PREPARATION_HPP

#include <cstdint>

// Fills the byte offset of the file's last cross-reference section, its
// highest object number (new objects follow it), the object number of its
// page tree and its page count, all 0 first. True when the file can be
// appended to (the offset is not 0); false when the script is missing, the
// file is no PDF we can extend (damaged, encrypted, beyond 4 GiB) or the
// script answers anything but numbers. Runs the script in a state of its own.
bool prepAppend(const char* path, uint32_t& xref, uint32_t& objBase, int& pages, uint32_t& pageCount);

#endif
