/*
 * Computes contrast from linearized sRGB channels and, where a colour falls short, searches 64
 * mixing steps towards black or white for one that reaches the minimum.
 */
#include "common/Contrast.h"

#include <algorithm>
#include <cmath>

namespace {

double Linear(unsigned char channel)
{
    const double c = channel / 255.0;
    // Undoes the sRGB transfer curve, since luminance is a weighted sum of linear light, not of
    // stored channel values.
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

wxColour Mix(const wxColour& from, const wxColour& to, double t)
{
    const auto channel = [t](unsigned char a, unsigned char b) {
        return static_cast<unsigned char>(std::lround(a + (b - a) * t));
    };
    return wxColour(channel(from.Red(), to.Red()), channel(from.Green(), to.Green()),
                    channel(from.Blue(), to.Blue()));
}

} // namespace

double RelativeLuminance(const wxColour& colour)
{
    return 0.2126 * Linear(colour.Red()) + 0.7152 * Linear(colour.Green()) + 0.0722 * Linear(colour.Blue());
}

double ContrastRatio(const wxColour& a, const wxColour& b)
{
    const double la = RelativeLuminance(a);
    const double lb = RelativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

wxColour ReadableOn(const wxColour& preferred, const wxColour& background, double minimum)
{
    if (ContrastRatio(preferred, background) >= minimum)
        return preferred;
    // Towards the end that contrasts more with this background: black on a
    // light one, white on a dark one.
    const wxColour black(0, 0, 0), white(255, 255, 255);
    const wxColour& end = ContrastRatio(black, background) >= ContrastRatio(white, background) ? black : white;
    // The contrast grows with t: the smallest step of 1/64 that reaches it.
    int low = 0, high = 64;
    // Step 64 is never tested: when no middle passes, low climbs to 64 and the result is the end
    // colour itself. If 20 is the first step to pass, the tests run 32, 16, 24, 20, 18, 19 and
    // leave low at 20.
    while (low < high)
    {
        const int middle = (low + high) / 2;
        if (ContrastRatio(Mix(preferred, end, middle / 64.0), background) >= minimum)
            high = middle;
        else
            low = middle + 1;
    }
    return Mix(preferred, end, low / 64.0);
}
