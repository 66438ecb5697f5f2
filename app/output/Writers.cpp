// The document writers: PDF and text documents, bitmap files, and the
// platform image writer. Until they are built, pages handed to them are not
// written.

#include "app/AppController.hpp"

void AppController::exportLQPDF(image_job&, const std::string&, bool) {}

void AppController::exportLQBitmap(image_job&, const std::string&, bool) {}

void AppController::exportCGBitmap(image_job&, const std::string&, bool) {}

void AppController::finishLQPDF(image_job&, const std::string&) {}

void AppController::finishLQBitmap(image_job&, const std::string&) {}
