// The completion of a document: the file the writer wrote takes its final
// name.

#include "app/AppController.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

void AppController::notifyFileDone(image_job&, const std::string& filename, const std::string& written)
{
    // Only the file this document wrote moves: an append or a document
    // written under its final name has nothing to move, and a ".part" left
    // beside it by an earlier run never replaces it.
    if (written != filename && std::rename(written.c_str(), filename.c_str()) != 0) {
        std::cerr << written << ": cannot move to " << filename << ": " << std::strerror(errno) << std::endl;
        return;
    }
}
