#include "ui/Resources.h"

#include <wx/image.h>
#include <wx/imaglist.h>
#include <wx/mstream.h>

const unsigned char* FindEmbeddedResource(const char* name, std::size_t& size);

wxBitmap ResourceBitmap(const char* name)
{
    std::size_t size = 0;
    const unsigned char* data = FindEmbeddedResource(name, size);
    if (!data)
        return wxBitmap();
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG))
        wxImage::AddHandler(new wxPNGHandler);
    wxMemoryInputStream stream(data, size);
    wxImage image(stream, wxBITMAP_TYPE_PNG);
    return image.IsOk() ? wxBitmap(image) : wxBitmap();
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
    auto* list = new wxImageList(16, 16, true);
    if (strip.IsOk())
        list->Add(strip);   // a strip wider than 16 pixels is cut into 16-pixel cells
    return list;
}
