// Commands on one node of the object tree: export a certificate (DER, PEM), a
// public key (SubjectPublicKeyInfo, DER or PEM) or an attribute's raw value to
// a file, and copy the object's PKCS#11 URI. They act on the selected node and
// are reached from the end of the Objects menu and from the node's context menu.
#pragma once

#include "objects/ObjectExport.h"

#include <p11-kit/pkcs11.h>
#include <wx/string.h>
#include <wx/treebase.h>

#include <memory>

class CObjectsListItemData;
class FrameServices;
class wxCommandEvent;
class wxEvtHandler;
class wxMenu;
class wxTreeCtrl;
class wxTreeEvent;

class ObjectExportCommands
{
public:
    ObjectExportCommands(FrameServices& services, wxTreeCtrl* tree) : services(services), tree(tree) {}

    // Binds the menu commands as they reach `handler` (the main window) and the
    // tree's context menu.
    void Connect(wxEvtHandler& handler);

    // Appends the commands to the Objects menu.
    static void AppendToMenu(wxMenu& menu);
    // The context menu of a node: the commands that apply to it and "Copy";
    // null for a node without object data.
    std::unique_ptr<wxMenu> ContextMenu(const wxTreeItemId& item) const;

    void OnExportCertificate(ExportFormat format);
    void OnExportPublicKey(ExportFormat format);
    void OnExportAttributeValue();
    void OnCopyObjectUri();
    void OnContextMenu(wxTreeEvent& event);

    // The URI of the object a node stands for; empty after telling the user why.
    wxString ObjectNodeUri(const CObjectsListItemData& data);

private:
    // The selected node's data when it is of an accepted kind; null after the
    // warning otherwise.
    CObjectsListItemData* SelectedData(bool (*accepts)(const CObjectsListItemData&), const wxString& warning);
    // Reads an attribute's whole value; false after the error box.
    bool Read(const CObjectsListItemData& data, CK_ATTRIBUTE_TYPE type, std::vector<CK_BYTE>& value);
    // Asks for the file and writes the bytes into it.
    void Save(const wxString& message, const wxString& defaultFile, const wxString& wildcard,
              const std::vector<CK_BYTE>& bytes);

    FrameServices& services;
    wxTreeCtrl* tree;
};
