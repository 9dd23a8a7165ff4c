// Images compiled into the program from src/resources/*.png.
#pragma once

#include <wx/bitmap.h>
#include <wx/icon.h>

class wxImageList;

// The named PNG as a bitmap; an empty bitmap when there is no such resource.
wxBitmap ResourceBitmap(const char* name);
// The application icon "SlotwiseIcon", copied through a bitmap into a new icon.
wxIcon ApplicationIcon();
// A new image list of 16 x 16 images cut from the named horizontal strip.
wxImageList* ResourceImageList(const char* name);
