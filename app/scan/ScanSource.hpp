// The scan's source as the scan flow asks about it: the source entries the
// scanner offers, each by its semantic code (the row of its title in the
// table sideSetup), and the entry chosen.
//
// The scan-settings model fills the entries from the scanner's source list
// and chooses among them, when the user picks a source and when it programs
// the scanner; the scan flow asks whether the chosen source is a feeder or a
// duplex source. A scanner that offers no list has one flatbed entry.
//
// Threads: any; the delivering thread and the workers ask while the main
// thread chooses.

#ifndef ONDREL_APP_SCAN_SCAN_SOURCE_HPP
#define ONDREL_APP_SCAN_SCAN_SOURCE_HPP

#include "app/scan/SourceSemantic.hpp"

#include <mutex>
#include <string_view>
#include <vector>


// The semantic code of a source title; 0 for a title sideSetup does not know.
int sourceSemantic(std::string_view title);

class ScanSource
{
public:
    // The offered entries' semantic codes, and the index chosen (clamped).
    void setEntries(std::vector<int> semantics, int chosen);
    // Chooses the entry at `index` (clamped to the entries).
    void choose(int index);
    int chosenIndex() const;
    // The chosen entry's semantic code.
    int semantic() const;

    // modeIsADF: the chosen source is not the flatbed.
    bool modeIsADF() const { return semantic() != SourceNormal; }
    // modeIsDuplex, modeIsManualDuplex.
    bool modeIsDuplex() const { return semantic() == SourceADFDuplex; }
    bool modeIsManualDuplex() const { return semantic() == SourceADFManualDuplex; }

private:
    mutable std::mutex lock;
    std::vector<int> entries{SourceNormal};  // never empty
    int chosen = 0;
};

#endif
