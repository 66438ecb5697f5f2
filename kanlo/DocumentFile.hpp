// The files the script module's document writers write into: opened for
// reading and writing (a multi-page writer reads back what it wrote), and
// closed with a check, so that a full disk is reported rather than taken for
// a finished document.

#ifndef ONDREL_KANLO_DOCUMENT_FILE_HPP
#define ONDREL_KANLO_DOCUMENT_FILE_HPP

#include <fstream>
#include <memory>
#include <string>

// The file in binary mode: emptied (created when missing), or for an append
// kept as it is and positioned at its end (it must exist). Null when it
// cannot be opened.
std::unique_ptr<std::fstream> openDocumentFile(const std::string& path, bool append);

// Flushes and closes the file; false when a write to it failed.
bool closeDocumentFile(std::fstream& file);

#endif
