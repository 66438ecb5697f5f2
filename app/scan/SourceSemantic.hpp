// What a scan source means to the application: the row of its title in the
// side set-up table. The scan-settings model and the scan flow share it.

#ifndef ONDREL_APP_SCAN_SOURCE_SEMANTIC_HPP
#define ONDREL_APP_SCAN_SOURCE_SEMANTIC_HPP

enum SourceSemantic : int {
    SourceNormal = 0,           // flatbed; also any title the table does not know
    SourceADFFront = 1,         // feeder, front side only
    SourceADFBack = 2,          // feeder, back side only
    SourceADFDuplex = 3,        // feeder, both sides
    SourceADFManualDuplex = 4,  // feeder, sheets turned by hand for the back
    SourceAutomatic = 5,        // feeder when paper lies in it, else flatbed
};
inline constexpr const char* kSideSetup[] = {"Normal", "ADF Front", "ADF Back", "ADF Duplex", "ADF Manual Duplex",
                                             "Automatic"};

#endif
