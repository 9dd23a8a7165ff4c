// Images compiled into the program from src/resources/*.png.
#pragma once

#include <wx/bitmap.h>
#include <wx/bmpbndl.h>
#include <wx/icon.h>
#include <wx/iconbndl.h>
#include <wx/vector.h>

class wxImageList;

// The named PNG as a bitmap; an empty bitmap when there is no such resource.
wxBitmap ResourceBitmap(const char* name);
// The named picture with its twice-as-large version (NAME_2x) where there is
// one: the toolkit draws the one that fits the display's scale.
wxBitmapBundle ResourceBundle(const char* name);
// The application icon "SlotwiseIcon", copied through a bitmap into a new icon.
wxIcon ApplicationIcon();
// The application icon at its two sizes, for the window manager to choose.
wxIconBundle ApplicationIcons();
// The 16 x 16 cells of the named horizontal strip, each with its 32 x 32 cell
// of NAME_2x, for a tree's SetImages().
wxVector<wxBitmapBundle> ResourceImages(const char* name);
// A new image list of 16 x 16 images cut from the named horizontal strip.
wxImageList* ResourceImageList(const char* name);
