/*
 * Runs the object tree's export and copy commands on the selected node. One table of commands
 * supplies both the menu texts and the test that decides which node gets which command; the
 * handlers pass the same tests to SelectedData, since the main menu offers the commands whatever
 * is selected. An export takes the tree lock, gets the node's data, reads attributes from the
 * token with Read, shapes the bytes and hands them to Save. The URI command reads its attributes
 * itself, because there a missing one is no error. Helpers that fail have already told the user,
 * so their callers just return.
 */
#include "objects/ObjectExportCommands.h"

#include "cryptoki/AttributeReading.h"
#include "cryptoki/CryptokiObject.h"
#include "objects/ObjectItemData.h"
#include "common/Clipboard.h"
#include "common/FileWrite.h"
#include "common/FrameServices.h"
#include "common/Ids.h"
#include "common/Prompts.h"
#include "vocab/Names.h"
#include "vocab/Pkcs11Uri.h"

#include <wx/filedlg.h>
#include <wx/menu.h>
#include <wx/thread.h>
#include <wx/treectrl.h>

#include <cstring>

namespace {

bool IsCertificate(const CObjectsListItemData& data)
{
    return data.kind == CertificateNode;
}

// A link node is accepted like the key itself: the attributes are read through the item's own
// session and handle in both cases.
bool IsPublicKey(const CObjectsListItemData& data)
{
    return data.kind == PublicKeyNode || data.kind == PublicKeyLinkNode;
}

// Tests the item's class instead of its kind; OnExportAttributeValue relies on this for its cast.
bool IsAttribute(const CObjectsListItemData& data)
{
    return dynamic_cast<const CObjectAttrItemData*>(&data) != nullptr;
}

// Nodes that stand for one object: the objects and the links to keys.
bool IsObject(const CObjectsListItemData& data)
{
    switch (data.kind)
    {
    case CertificateNode:
    case PublicKeyNode:
    case PrivateKeyNode:
    case DataObjectNode:
    case SecretKeyNode:
    case HWFeatureNode:
    case PublicKeyLinkNode:
    case PrivateKeyLinkNode:
        return true;
    default:
        return false;
    }
}

bool IsPrivateKey(const CObjectsListItemData& data)
{
    return data.kind == PrivateKeyNode || data.kind == PrivateKeyLinkNode;
}

bool IsKey(const CObjectsListItemData& data)
{
    return IsPrivateKey(data) || IsPublicKey(data);
}

// One menu entry. The test is a plain function pointer, so it can look at nothing but the item
// data it is given.
struct MenuCommand
{
    int id;
    const char* label;
    const char* help;
    bool (*applies)(const CObjectsListItemData&);
};

// The order here is the order in both menus. An entry only puts the command in the menus; its id
// needs a handler bound as well, as Connect does for the exports and the URI.
const MenuCommand commands[] = {
    {ID_EXPORT_CERTIFICATE_DER, "Export Certificate as DER...", "Save the selected certificate in a DER file",
     IsCertificate},
    {ID_EXPORT_CERTIFICATE_PEM, "Export Certificate as PEM...", "Save the selected certificate in a PEM file",
     IsCertificate},
    {ID_EXPORT_PUBLIC_KEY_DER, "Export Public Key as DER...",
     "Save the selected public key as a DER SubjectPublicKeyInfo", IsPublicKey},
    {ID_EXPORT_PUBLIC_KEY_PEM, "Export Public Key as PEM...",
     "Save the selected public key as a PEM SubjectPublicKeyInfo", IsPublicKey},
    {ID_EXPORT_ATTRIBUTE_VALUE, "Export Attribute Value...", "Save the selected attribute's value in a file as it is",
     IsAttribute},
    {ID_MAKE_CERTIFICATE_REQUEST, "Make Certificate Request...",
     "Make a certificate request or a self-signed certificate signed with the selected private key", IsPrivateKey},
    {ID_IMPORT_CERTIFICATE_FOR_KEY, "Import Certificate for this Key...",
     "Store a certificate file on the token with the selected key's CKA_ID and label", IsKey},
    {ID_COPY_OBJECT_URI, "Copy PKCS#11 URI", "Copy the selected object's PKCS#11 URI to the clipboard", IsObject},
};

const wxString derFiles = "DER files (*.der)|*.der|All files (*)|*";
const wxString pemFiles = "PEM files (*.pem)|*.pem|All files (*)|*";

} // namespace

void ObjectExportCommands::AppendToMenu(wxMenu& menu)
{
    menu.AppendSeparator();
    // No test is applied here, as this menu is not built for a particular node.
    for (const MenuCommand& command : commands)
        menu.Append(command.id, command.label, command.help);
}

std::unique_ptr<wxMenu> ObjectExportCommands::ContextMenu(const wxTreeItemId& item) const
{
    if (!item.IsOk())
        return nullptr;
    // Held until the return only, so it is free again when OnContextMenu shows the menu and a
    // chosen command takes the lock itself.
    wxMutexLocker lock(services.ObjectTreeLock());
    const auto* data = dynamic_cast<CObjectsListItemData*>(tree->GetItemData(item));
    if (!data)
        return nullptr;
    auto menu = std::make_unique<wxMenu>();
    for (const MenuCommand& command : commands)
        if (command.applies(*data))
            menu->Append(command.id, command.label, command.help);
    // The separator is added only below other commands. A CertificateNode passes IsCertificate
    // twice and IsObject once, giving three commands, the separator and Copy; a node that passes
    // no test gets Copy alone.
    if (menu->GetMenuItemCount())
        menu->AppendSeparator();
    menu->Append(ID_COPY_NODE_TEXT, "Copy\tCtrl+C", "Copy the line's text to the clipboard");
    return menu;
}

void ObjectExportCommands::Connect(wxEvtHandler& handler)
{
    // The handlers bound here and on the tree keep `this`, so this object must live as long as
    // they can be called.
    handler.Bind(wxEVT_MENU, [this](wxCommandEvent&) { OnExportCertificate(ExportFormat::Der); },
                 ID_EXPORT_CERTIFICATE_DER);
    handler.Bind(wxEVT_MENU, [this](wxCommandEvent&) { OnExportCertificate(ExportFormat::Pem); },
                 ID_EXPORT_CERTIFICATE_PEM);
    handler.Bind(wxEVT_MENU, [this](wxCommandEvent&) { OnExportPublicKey(ExportFormat::Der); },
                 ID_EXPORT_PUBLIC_KEY_DER);
    handler.Bind(wxEVT_MENU, [this](wxCommandEvent&) { OnExportPublicKey(ExportFormat::Pem); },
                 ID_EXPORT_PUBLIC_KEY_PEM);
    handler.Bind(wxEVT_MENU, [this](wxCommandEvent&) { OnExportAttributeValue(); }, ID_EXPORT_ATTRIBUTE_VALUE);
    handler.Bind(wxEVT_MENU, [this](wxCommandEvent&) { OnCopyObjectUri(); }, ID_COPY_OBJECT_URI);
    tree->Bind(wxEVT_TREE_ITEM_MENU, &ObjectExportCommands::OnContextMenu, this);
}

void ObjectExportCommands::OnContextMenu(wxTreeEvent& event)
{
    const wxTreeItemId item = event.GetItem();
    if (!item.IsOk())
        return;
    // The commands act on the selected node: the node under the pointer
    // becomes it (unless a label edit keeps the selection where it is).
    tree->SelectItem(item);
    // Without this check the menu could be built for the node under the pointer while its commands
    // act on another one.
    if (tree->GetSelection() != item)
        return;
    std::unique_ptr<wxMenu> menu = ContextMenu(item);
    if (menu)
        tree->PopupMenu(menu.get(), event.GetPoint());
}

// Call it with the tree lock held: the returned data belongs to the tree item and is gone once
// that item is deleted.
CObjectsListItemData* ObjectExportCommands::SelectedData(bool (*accepts)(const CObjectsListItemData&),
                                                         const wxString& warning)
{
    if (!services.RequireModule())
        return nullptr;
    const wxTreeItemId item = tree->GetSelection();
    // The cast gives null both for a node without item data and for data of another class, so one
    // test below covers them.
    auto* data = item.IsOk() ? dynamic_cast<CObjectsListItemData*>(tree->GetItemData(item)) : nullptr;
    if (!data || !accepts(*data))
    {
        ShowWarning(services.Window(), warning);
        return nullptr;
    }
    return data;
}

bool ObjectExportCommands::Read(const CObjectsListItemData& data, CK_ATTRIBUTE_TYPE type, std::vector<CK_BYTE>& value)
{
    SecureBytes bytes;
    // Attribute nodes carry session and handle in the same base class as object nodes, so this
    // serves both.
    const CK_RV rv = FetchAttributeValue(services.Cryptoki(), data.session, data.handle, type, bytes);
    if (rv != CKR_OK)
    {
        ShowError(services.Window(),
                  "Error " + ReturnCodeText(rv) + " while reading the attribute " + AttributeTypeName(type));
        return false;
    }
    // Replaces whatever `value` held. An empty attribute counts as success, so a caller that needs
    // bytes must check for them.
    value.assign(bytes.data(), bytes.data() + bytes.size());
    return true;
}

void ObjectExportCommands::Save(const wxString& message, const wxString& defaultFile, const wxString& wildcard,
                                const std::vector<CK_BYTE>& bytes)
{
    FileRequest request;
    request.message = message;
    request.defaultFile = defaultFile;
    request.wildcard = wildcard;
    request.style = wxFD_SAVE | wxFD_OVERWRITE_PROMPT;
    wxString path;
    // A cancelled dialog ends the command without a message.
    if (!CurrentPrompts().ChooseFile(services.Window(), request, path))
        return;
    if (!WriteWholeFile(path, bytes.data(), bytes.size()))
        ShowError(services.Window(), "The file " + path + " could not be written");
}

void ObjectExportCommands::OnExportCertificate(ExportFormat format)
{
    // Taken before the selection is looked up and held to the end, so `data` stays covered while
    // it is used.
    wxMutexLocker lock(services.ObjectTreeLock());
    CObjectsListItemData* data = SelectedData(IsCertificate, "Select a certificate in the object tree first");
    if (!data)
        return;
    std::vector<CK_BYTE> der;
    if (!Read(*data, CKA_VALUE, der))
        return;
    if (der.empty())
    {
        ShowWarning(services.Window(), "The certificate has no value to export");
        return;
    }
    const bool pem = format == ExportFormat::Pem;
    Save("Export the certificate to", pem ? "certificate.pem" : "certificate.der", pem ? pemFiles : derFiles,
         CertificateFileBytes(der, format));
}

void ObjectExportCommands::OnExportPublicKey(ExportFormat format)
{
    wxMutexLocker lock(services.ObjectTreeLock());
    CObjectsListItemData* data = SelectedData(IsPublicKey, "Select a public key in the object tree first");
    if (!data)
        return;
    std::vector<CK_BYTE> keyType;
    if (!Read(*data, CKA_KEY_TYPE, keyType))
        return;
    PublicKeyParts parts;
    // The attribute is the raw bytes of a CK_KEY_TYPE. Where that type has 8 bytes, a 4-byte value
    // is not copied but becomes CKK_VENDOR_DEFINED; left alone, the field would keep its default
    // and the key would pass for RSA.
    if (keyType.size() == sizeof(CK_KEY_TYPE))
        std::memcpy(&parts.keyType, keyType.data(), sizeof(CK_KEY_TYPE));
    else
        parts.keyType = CKK_VENDOR_DEFINED;
    // Stays true for a key type with no branch below: nothing more is read, and PublicKeyFileBytes
    // gets the type with empty parts and gives the reason for refusing. In a branch, && stops at
    // the first failed read, so only one error box appears.
    bool read = true;
    if (parts.keyType == CKK_RSA)
        read = Read(*data, CKA_MODULUS, parts.modulus) && Read(*data, CKA_PUBLIC_EXPONENT, parts.publicExponent);
    else if (parts.keyType == CKK_EC || parts.keyType == CKK_EC_EDWARDS || parts.keyType == keyTypeMontgomery)
        read = Read(*data, CKA_EC_PARAMS, parts.ecParams) && Read(*data, CKA_EC_POINT, parts.ecPoint);
    if (!read)
        return;
    std::vector<CK_BYTE> bytes;
    wxString problem;
    if (!PublicKeyFileBytes(parts, format, bytes, problem))
    {
        ShowError(services.Window(), problem);
        return;
    }
    const bool pem = format == ExportFormat::Pem;
    Save("Export the public key to", pem ? "public-key.pem" : "public-key.der", pem ? pemFiles : derFiles, bytes);
}

void ObjectExportCommands::OnExportAttributeValue()
{
    wxMutexLocker lock(services.ObjectTreeLock());
    CObjectsListItemData* data = SelectedData(IsAttribute, "Select an attribute in the object tree first");
    if (!data)
        return;
    // The cast cannot give null, as IsAttribute made the same one on this item.
    const CK_ATTRIBUTE_TYPE type = dynamic_cast<CObjectAttrItemData*>(data)->attributeType;
    std::vector<CK_BYTE> value;
    if (!Read(*data, type, value))
        return;
    Save("Export the value of " + AttributeTypeName(type) + " to", AttributeTypeName(type) + ".bin",
         "All files (*)|*", value);
}

// Takes no lock itself; OnCopyObjectUri already holds it. The session leads to its slot, and the
// slot to the token that the URI names.
wxString ObjectExportCommands::ObjectNodeUri(const CObjectsListItemData& data)
{
    CCryptoki& cryptoki = services.Cryptoki();
    CK_SESSION_INFO session;
    CK_RV rv = cryptoki.C_GetSessionInfo(data.session, &session);
    CK_TOKEN_INFO token;
    // The slot number is filled in only when the first call succeeded; `rv` keeps whichever error
    // came first.
    if (rv == CKR_OK)
        rv = cryptoki.C_GetTokenInfo(session.slotID, &token);
    if (rv != CKR_OK)
    {
        ShowError(services.Window(), "Error " + ReturnCodeText(rv) + " while getting token information");
        return wxString();
    }

    // The parts the object has; those it cannot give stay out of the URI.
    ObjectUriParts parts;
    SecureBytes value;
    // The length is passed because a CKA_LABEL has no terminating zero. `value` is reused by the
    // three reads, so each result is copied out before the next.
    if (FetchAttributeValue(cryptoki, data.session, data.handle, CKA_LABEL, value) == CKR_OK && !value.empty())
        parts.label = std::string(reinterpret_cast<const char*>(value.data()), value.size());
    if (FetchAttributeValue(cryptoki, data.session, data.handle, CKA_ID, value) == CKR_OK && !value.empty())
        parts.id = std::vector<CK_BYTE>(value.data(), value.data() + value.size());
    // The size test keeps memcpy from reading past a shorter value; an object class of another
    // size is left out.
    if (FetchAttributeValue(cryptoki, data.session, data.handle, CKA_CLASS, value) == CKR_OK &&
        value.size() == sizeof(CK_OBJECT_CLASS))
    {
        CK_OBJECT_CLASS objectClass;
        std::memcpy(&objectClass, value.data(), sizeof objectClass);
        parts.objectClass = objectClass;
    }
    const std::string uri = ObjectUri(token, parts);
    if (uri.empty())
        ShowError(services.Window(), "The PKCS#11 URI of the object could not be formatted");
    return wxString::FromUTF8(uri.c_str());
}

void ObjectExportCommands::OnCopyObjectUri()
{
    wxMutexLocker lock(services.ObjectTreeLock());
    CObjectsListItemData* data = SelectedData(IsObject, "Select an object in the object tree first");
    if (!data)
        return;
    const wxString uri = ObjectNodeUri(*data);
    // An empty URI means ObjectNodeUri has shown its error, so the clipboard keeps its contents
    // and no second box follows.
    if (!uri.empty() && !CopyToClipboard(uri))
        ShowError(services.Window(), "The clipboard could not be opened");
}
