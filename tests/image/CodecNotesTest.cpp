// The codecs' warnings as a collector gathers them for the one who names
// the data.

#include "image/CodecNotes.hpp"

#include <gtest/gtest.h>

// A reader tried twice on the same data (registered under two names) warns
// twice: the line says it once, in the order the warnings came.
TEST(CodecWarnings, ALineSaysEachWarningOnceInTheirOrder)
{
    CodecWarnings warnings;
    codecWarning("PNM: truncated pixel data: 1000 bytes for 3600000000");
    codecImplausible("PNM: truncated pixel data: 1000 bytes for 3600000000");
    codecWarning("TIFF: not a TIFF file");
    EXPECT_EQ(warnings.takeLine(),
              "PNM: truncated pixel data: 1000 bytes for 3600000000; TIFF: not a TIFF file");
    EXPECT_TRUE(warnings.sawImplausibleData());
    EXPECT_EQ(warnings.takeLine(), "") << "taken";
}
