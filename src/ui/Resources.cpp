/*
 * Decodes PNG images embedded in the program, looked up by name, into bitmaps, bundles, icons and
 * image lists. ResourceBitmap does the decoding for the other functions and returns an invalid
 * bitmap on failure, which most of them test with IsOk. A name ending in "_2x" denotes the
 * double-size image.
 */
#include "ui/Resources.h"

#include <wx/image.h>
#include <wx/imaglist.h>
#include <wx/mstream.h>

#include <string>

const unsigned char* FindEmbeddedResource(const char* name, std::size_t& size);

wxBitmap ResourceBitmap(const char* name)
{
    std::size_t size = 0;
    const unsigned char* data = FindEmbeddedResource(name, size);
    if (!data)
        return wxBitmap();
    // The PNG handler is registered on first need; wxImage takes ownership of it.
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG))
        wxImage::AddHandler(new wxPNGHandler);
    wxMemoryInputStream stream(data, size);
    wxImage image(stream, wxBITMAP_TYPE_PNG);
    return image.IsOk() ? wxBitmap(image) : wxBitmap();
}

wxBitmapBundle ResourceBundle(const char* name)
{
    const wxBitmap normal = ResourceBitmap(name);
    const wxBitmap twice = ResourceBitmap((std::string(name) + "_2x").c_str());
    // Without a double-size image the bundle holds the normal one alone.
    if (!twice.IsOk())
        return wxBitmapBundle(normal);
    return wxBitmapBundle::FromBitmaps(normal, twice);
}

wxIconBundle ApplicationIcons()
{
    wxIconBundle icons;
    for (const char* name : {"SlotwiseIcon", "SlotwiseIcon_2x"})
    {
        wxIcon icon;
        icon.CopyFromBitmap(ResourceBitmap(name));
        if (icon.IsOk())
            icons.AddIcon(icon);
    }
    return icons;
}

wxIcon ApplicationIcon()
{
    wxIcon icon;
    icon.CopyFromBitmap(ResourceBitmap("SlotwiseIcon"));
    return icon;
}

wxImageList* ResourceImageList(const char* name)
{
    wxBitmap strip = ResourceBitmap(name);
    // The list is returned even when the strip is missing, then empty; the caller has to take
    // ownership.
    auto* list = new wxImageList(16, 16, true);
    if (strip.IsOk())
        list->Add(strip);   // a strip wider than 16 pixels is cut into 16-pixel cells
    return list;
}

wxVector<wxBitmapBundle> ResourceImages(const char* name)
{
    wxVector<wxBitmapBundle> images;
    const wxBitmap strip = ResourceBitmap(name);
    const wxBitmap strip2x = ResourceBitmap((std::string(name) + "_2x").c_str());
    if (!strip.IsOk())
        return images;
    // Cells are paired by position, so the larger strip must be exactly twice as wide: 96 pixels
    // for 48.
    const bool hasTwice = strip2x.IsOk() && strip2x.GetWidth() == 2 * strip.GetWidth();
    // A 40-pixel strip gives cells at 0 and 16; the last 8 pixels are dropped.
    for (int x = 0; x + 16 <= strip.GetWidth(); x += 16)
    {
        const wxBitmap cell = strip.GetSubBitmap(wxRect(x, 0, 16, 16));
        if (hasTwice)
            images.push_back(wxBitmapBundle::FromBitmaps(cell, strip2x.GetSubBitmap(wxRect(2 * x, 0, 32, 32))));
        else
            images.push_back(wxBitmapBundle(cell));
    }
    return images;
}
