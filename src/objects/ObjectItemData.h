// Item data of the object tree's nodes: objects, links, attributes and folders.
// The tree owns each item data object and destroys it with its node.
#pragma once

#include "objects/ObjectLists.h"

#include <p11-kit/pkcs11.h>
#include <wx/treebase.h>
#include <wx/treectrl.h>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

class CObjectsListItemData : public wxTreeItemData
{
public:
    CObjectsListItemData(CK_OBJECT_HANDLE handle_, CK_SESSION_HANDLE session_, ObjectNodeKind kind_)
        : handle(handle_), session(session_), kind(kind_)
    {
    }
    ~CObjectsListItemData() override = default;

    CK_OBJECT_HANDLE handle;
    CK_SESSION_HANDLE session;
    ObjectNodeKind kind;
    bool isLink = false;    // a link from a certificate to its key
    bool isToken = false;   // an object whose CKA_TOKEN was read TRUE
    bool hasError = false;  // an attribute that could not be read
};

// Object data that can carry the object's CKA_ID (certificates fill it).
class CObjectsListItemDataWithID : public CObjectsListItemData
{
public:
    using CObjectsListItemData::CObjectsListItemData;
    void SetId(std::vector<CK_BYTE> value) { id = std::move(value); }

    std::vector<CK_BYTE> id;
};

class CCertificateItemData : public CObjectsListItemDataWithID
{
public:
    CCertificateItemData(CK_OBJECT_HANDLE h, CK_SESSION_HANDLE s) : CObjectsListItemDataWithID(h, s, CertificateNode) {}
};

class CPublicKeyItemData : public CObjectsListItemDataWithID
{
public:
    CPublicKeyItemData(CK_OBJECT_HANDLE h, CK_SESSION_HANDLE s) : CObjectsListItemDataWithID(h, s, PublicKeyNode) {}
};

class CPrivateKeyItemData : public CObjectsListItemDataWithID
{
public:
    CPrivateKeyItemData(CK_OBJECT_HANDLE h, CK_SESSION_HANDLE s) : CObjectsListItemDataWithID(h, s, PrivateKeyNode) {}
};

class CDataObjectItemData : public CObjectsListItemDataWithID
{
public:
    CDataObjectItemData(CK_OBJECT_HANDLE h, CK_SESSION_HANDLE s) : CObjectsListItemDataWithID(h, s, DataObjectNode) {}
};

class CSecretKeyItemData : public CObjectsListItemData
{
public:
    CSecretKeyItemData(CK_OBJECT_HANDLE h, CK_SESSION_HANDLE s) : CObjectsListItemData(h, s, SecretKeyNode) {}
};

class CHWFeatureItemData : public CObjectsListItemData
{
public:
    CHWFeatureItemData(CK_OBJECT_HANDLE h, CK_SESSION_HANDLE s) : CObjectsListItemData(h, s, HWFeatureNode) {}
};

class COtherObjectItemData : public CObjectsListItemData
{
public:
    COtherObjectItemData(CK_OBJECT_HANDLE h, CK_SESSION_HANDLE s) : CObjectsListItemData(h, s, OtherObjectNode) {}
};

class CPublicKeyLinkItemData : public CObjectsListItemData
{
public:
    CPublicKeyLinkItemData(CK_OBJECT_HANDLE key, CK_SESSION_HANDLE s) : CObjectsListItemData(key, s, PublicKeyLinkNode)
    {
        isLink = true;
    }
};

class CPrivateKeyLinkItemData : public CObjectsListItemData
{
public:
    CPrivateKeyLinkItemData(CK_OBJECT_HANDLE key, CK_SESSION_HANDLE s)
        : CObjectsListItemData(key, s, PrivateKeyLinkNode)
    {
        isLink = true;
    }
};

// An attribute of an object: `handle` and `session` are the object's.
class CObjectAttrItemData : public CObjectsListItemData
{
public:
    CObjectAttrItemData(CK_OBJECT_HANDLE h, CK_SESSION_HANDLE s, CK_ATTRIBUTE_TYPE type, wxString value, bool error)
        : CObjectsListItemData(h, s, AttributeNode), attributeType(type), valueText(std::move(value))
    {
        hasError = error;
    }

    // The data of a node whose line `line` is to show `value`: when the line
    // ends with the whole value (not cut, nothing after it), the value is read
    // back from the line instead of being kept twice.
    static CObjectAttrItemData* ForLine(CK_OBJECT_HANDLE h, CK_SESSION_HANDLE s, CK_ATTRIBUTE_TYPE type,
                                        const wxString& line, wxString value, bool error)
    {
        const size_t length = value.length();
        if (length > 0 && length + 3 <= line.length() && line.EndsWith(value) &&
            line.compare(line.length() - length - 3, 3, wxT(" = ")) == 0)
        {
            auto* data = new CObjectAttrItemData(h, s, type, wxString(), error);
            data->valueStart = line.length() - length;
            return data;
        }
        return new CObjectAttrItemData(h, s, type, std::move(value), error);
    }

    // The data and the line (`line`) of a node for a value read, `length`
    // bytes at `value`. Only what the line shows is rendered: a value whose
    // text is short keeps it as ForLine does; a longer one keeps its bytes
    // instead (those of `owned`, taken over, when they are the value; else a
    // copy) and makes its text when it is asked for. A value that cannot be
    // kept gives the line of CKR_HOST_MEMORY.
    static CObjectAttrItemData* ForValue(CK_OBJECT_HANDLE h, CK_SESSION_HANDLE s, CK_ATTRIBUTE_TYPE type,
                                         AttributeValueKind kind, const CK_BYTE* value, size_t length,
                                         SecureBytes& owned, wxString& line);

    // The whole value, never cut.
    wxString Value(const wxTreeCtrl& tree) const;
    // The whole value when its text has at most `limit` characters; false
    // (and `text` empty) for a longer one, whose text is not made.
    bool ValueWithin(const wxTreeCtrl& tree, size_t limit, wxString& text) const;
    // The size of a value kept as bytes; 0 for one kept as text.
    size_t ValueBytes() const;
    // The bytes of a value shown in hexadecimal (kept as bytes, or read back
    // from its text); false when the value is not hexadecimal.
    bool CopyBytes(const wxTreeCtrl& tree, std::vector<CK_BYTE>& out) const;
    void SetValue(wxString value);

    CK_ATTRIBUTE_TYPE attributeType;

private:
    struct KeptBytes
    {
        SecureBytes value;
        AttributeValueKind kind;
    };

    wxString valueText;
    size_t valueStart = wxString::npos;   // where the value begins in the node's line, when it is read from there
    std::unique_ptr<KeptBytes> bytes;     // the value of a long text, when it is kept as bytes
};

// A class folder: its counts and how its label is written.
class CObjectFolder : public CObjectsListItemData
{
public:
    CObjectFolder(CK_SESSION_HANDLE s, ObjectNodeKind kind_, int32_t token, int32_t total, SearchMode style)
        : CObjectsListItemData(CK_INVALID_HANDLE, s, kind_), tokenCount(token), totalCount(total), labelStyle(style)
    {
    }
    ~CObjectFolder() override = default;

    virtual wxString GetName() const = 0;
    // Builds the label from the counts, keeps it and returns it.
    virtual wxString GetLabel()
    {
        label = FolderLabel(labelStyle, GetName(), totalCount, tokenCount);
        return label;
    }

    int32_t tokenCount;
    int32_t totalCount;
    SearchMode labelStyle;
    wxString label;
};

#define KEYSTEAD_OBJECT_FOLDER(Class, Kind, Name)                                                   \
    class Class : public CObjectFolder                                                              \
    {                                                                                               \
    public:                                                                                         \
        Class(CK_SESSION_HANDLE s, int32_t token, int32_t total, SearchMode style)                  \
            : CObjectFolder(s, Kind, token, total, style)                                           \
        {                                                                                           \
        }                                                                                           \
        wxString GetName() const override { return Name; }                                          \
    };

KEYSTEAD_OBJECT_FOLDER(CCertificateFolder, CertificateFolderNode, "Certificates")
KEYSTEAD_OBJECT_FOLDER(CPublicKeyFolder, PublicKeyFolderNode, "Public Keys")
KEYSTEAD_OBJECT_FOLDER(CPrivateKeyFolder, PrivateKeyFolderNode, "Private Keys")
KEYSTEAD_OBJECT_FOLDER(CSecretKeyFolder, SecretKeyFolderNode, "Secret Keys")
KEYSTEAD_OBJECT_FOLDER(CDataObjectFolder, DataObjectFolderNode, "Data Objects")
KEYSTEAD_OBJECT_FOLDER(CHWFeatureObjectFolder, HWFeatureFolderNode, "Hardware Feature Objects")
KEYSTEAD_OBJECT_FOLDER(COtherObjectFolder, OtherObjectFolderNode, "Other Objects")

#undef KEYSTEAD_OBJECT_FOLDER
