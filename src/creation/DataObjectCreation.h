// The commands of the Data Objects Import and Set Object Attributes pages.
#pragma once

class DataObjectPage;
class FrameServices;
class SetAttributePage;
class wxCommandEvent;

class DataObjectCreation
{
public:
    DataObjectCreation(FrameServices& frame, DataObjectPage& page) : frame(frame), page(page) {}

    // "Create".
    void OnCreateDataObject(wxCommandEvent& event);

private:
    FrameServices& frame;
    DataObjectPage& page;
};

class AttributeSetting
{
public:
    AttributeSetting(FrameServices& frame, SetAttributePage& page) : frame(frame), page(page) {}

    // "Set Attribute Value".
    void OnSetAttributeValue(wxCommandEvent& event);

private:
    FrameServices& frame;
    SetAttributePage& page;
};
