// Text colours that stay readable on the theme's background, light or dark:
// the contrast ratio of two colours as accessibility guidelines (WCAG 2)
// define it, and a colour moved towards black or white until it reaches a
// given ratio against a background.
#pragma once

#include <wx/colour.h>

// Relative luminance, 0 (black) to 1 (white).
double RelativeLuminance(const wxColour& colour);
// (lighter + 0.05) / (darker + 0.05): 1 for equal colours, 21 for black on white.
double ContrastRatio(const wxColour& a, const wxColour& b);
// The contrast that normal text needs.
constexpr double kReadableContrast = 4.5;
// preferred itself when it reaches minimum against background; otherwise
// preferred mixed with black (on a light background) or white (on a dark one),
// as little as reaches minimum, or pure black or white when nothing does.
wxColour ReadableOn(const wxColour& preferred, const wxColour& background, double minimum = kReadableContrast);
