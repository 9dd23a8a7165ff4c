// Contrast ratios as accessibility guidelines compute them, and the text
// colour chosen for a background: light, the dark theme's #2D2D2D, mid-grey.
#include "common/Contrast.h"

#include <gtest/gtest.h>

namespace {

TEST(Contrast, RatiosOfKnownPairs)
{
    struct Case
    {
        wxColour a, b;
        double ratio;
    };
    const Case cases[] = {
        {wxColour(0, 0, 0), wxColour(255, 255, 255), 21.0},
        {wxColour(255, 255, 255), wxColour(0, 0, 0), 21.0},
        {wxColour(0x80, 0x80, 0x80), wxColour(0x80, 0x80, 0x80), 1.0},
        {wxColour(0xD0, 0x00, 0x00), wxColour(0x2D, 0x2D, 0x2D), 2.41},   // the old failure red on a dark theme
        {wxColour(0xD0, 0x00, 0x00), wxColour(255, 255, 255), 5.71},
        {wxColour(0x76, 0x76, 0x76), wxColour(255, 255, 255), 4.54},      // the lightest grey that reads on white
        {wxColour(0xFF, 0x00, 0x00), wxColour(255, 255, 255), 4.0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.a.GetAsString(wxC2S_HTML_SYNTAX) + " on " + c.b.GetAsString(wxC2S_HTML_SYNTAX));
        EXPECT_NEAR(ContrastRatio(c.a, c.b), c.ratio, 0.01);
    }
    EXPECT_NEAR(RelativeLuminance(wxColour(255, 255, 255)), 1.0, 1e-9);
    EXPECT_NEAR(RelativeLuminance(wxColour(0, 0, 0)), 0.0, 1e-9);
}

TEST(Contrast, ReadableColourForEachBackground)
{
    const wxColour red(0xD0, 0x00, 0x00);
    struct Case
    {
        const char* name;
        wxColour background;
        bool lighter;   // the chosen colour is lighter than the preferred one
    };
    const Case cases[] = {
        {"white", wxColour(255, 255, 255), false},
        {"light theme", wxColour(0xF6, 0xF5, 0xF4), false},
        {"dark theme", wxColour(0x2D, 0x2D, 0x2D), true},
        {"black", wxColour(0, 0, 0), true},
        {"mid-grey", wxColour(0x80, 0x80, 0x80), false},
        {"dark red", wxColour(0x60, 0x00, 0x00), true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const wxColour chosen = ReadableOn(red, c.background);
        EXPECT_GE(ContrastRatio(chosen, c.background), kReadableContrast) << chosen.GetAsString(wxC2S_HTML_SYNTAX);
        if (ContrastRatio(red, c.background) >= kReadableContrast)
        {
            EXPECT_EQ(chosen, red);   // kept as it is where it reads
            continue;
        }
        // Still a red: its red channel leads, moved only towards black or white.
        EXPECT_GT(chosen.Red(), chosen.Green());
        EXPECT_EQ(chosen.Green(), chosen.Blue());
        EXPECT_EQ(RelativeLuminance(chosen) > RelativeLuminance(red), c.lighter);
        // As little as needed: a step less would not read.
        EXPECT_LT(ContrastRatio(chosen, c.background), kReadableContrast + 1.0);
    }
}

} // namespace
