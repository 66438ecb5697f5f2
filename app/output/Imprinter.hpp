// The imprinter: the settings copied from the window once per page, the
// imprint drawn into a page before it is encoded, and the preview overlay
// with the consistency of the imprinter's controls.
//
// Threads: imprintText on the worker writing a page (and on the main thread
// for the preview); the controls' actions on the main thread.

#ifndef ONDREL_APP_OUTPUT_IMPRINTER_HPP
#define ONDREL_APP_OUTPUT_IMPRINTER_HPP

#include "app/interface/MainInterface.hpp"
#include "app/output/DocumentWriters.hpp"
#include "app/output/Imprint.hpp"
#include "app/page/ImageJob.hpp"

#include <chrono>
#include <memory>

class PreviewView;

class Imprinter
{
public:
    // Reads the controls of `settings` and draws its overlay on `preview`;
    // both outlive the imprinter. `report` shows the imprint step of a page.
    Imprinter(SettingsWindow& settings, PreviewView& preview, PageStepReport report);
    Imprinter(const Imprinter&) = delete;
    Imprinter& operator=(const Imprinter&) = delete;

    // Gives the imprinter's controls and the template's controller their
    // action, updateImprinter.
    void wireControls();

    // The imprinter's settings as the controls hold them now: read once per
    // page, so one page never mixes two states of the window.
    ImprintSettings imprintSettings() const;
    // Draws the imprint into the job's image (worker when writing with the
    // batch's date, main thread for the preview).
    void imprintText(image_job& job, std::chrono::system_clock::time_point date, bool forPreview);
    // Action of the imprinter's controls: keeps steppers and fields in step
    // and the stroke controls enabled for "Outline", and draws the overlay
    // the scan-settings panel's preview shows in its selection (none while
    // the imprinter is off): the selection's size at the preview page's
    // resolution, 150 dpi without a page. Main thread; `sender` null for the
    // template controller, after loading a profile and when the scan area
    // changed.
    void updateImprinter(const platform::Control* sender);

private:
    SettingsWindow& s;
    PreviewView& preview;
    PageStepReport report;
    // The preview's overlay (main thread).
    std::unique_ptr<Image> overlayImage;
};

#endif
