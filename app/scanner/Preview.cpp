// The preview of the scan-settings panel.

#include "app/scanner/ScannerModel.hpp"

void ScannerModel::renderPreview(int /*side*/)
{
    // The page steps that render the preview come with the preview scan.
}
