// The object browser: the Objects Management page's commands. Searches the
// current session's objects into the object tree (class folders, attributes,
// certificate-key links), follows the selection in the "Value :" field, edits
// attribute values in place and destroys objects. Reaches the rest of the
// application only through FrameServices.
#pragma once

#include "cryptoki/AttributeReading.h"
#include "objects/ObjectLists.h"

#include <p11-kit/pkcs11.h>
#include <wx/string.h>
#include <wx/treebase.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <tuple>
#include <vector>

class CObjectFolder;
class ObjectTreeFilter;
class CObjectsListItemData;
class CSearchProgress;
class FrameServices;
class ObjectsPage;
class wxTreeCtrl;
class wxTreeEvent;
class wxEvtHandler;
class wxCommandEvent;

class CObjectBrowser
{
public:
    CObjectBrowser(FrameServices& services, ObjectsPage& page);
    ~CObjectBrowser();

    // Binds the page's buttons, the Objects menu and the tree's events, as
    // they reach `handler` (the main window).
    void Connect(wxEvtHandler& handler);

    // Search commands.
    void SearchObjects(SearchMode mode);
    void ListCertificates(CK_SESSION_HANDLE session, SearchMode mode);
    void ListPublicKeys(CK_SESSION_HANDLE session, SearchMode mode);
    void ListPrivateKeys(CK_SESSION_HANDLE session, SearchMode mode);
    void ListSecretKeys(CK_SESSION_HANDLE session, SearchMode mode);
    void ListDataObjects(CK_SESSION_HANDLE session, SearchMode mode);
    void ListOtherObjects(CK_SESSION_HANDLE session, SearchMode mode);
    int ListHWFeatures(CK_SESSION_HANDLE session);
    int ListHWFeatureType(CK_SESSION_HANDLE session, CK_HW_FEATURE_TYPE type, const AttributeList& attributes,
                          const wxTreeItemId& folder);
    CK_RV AddAttributeNode(const wxTreeItemId& parent, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                           CK_ATTRIBUTE_TYPE type, AttributeValueKind kind, int image,
                           AttributeTypedValue* typed = nullptr);

    // Tree events.
    // Keeps the objects that contain the filter field's text (no module call).
    void ApplyFilter();
    void OnObjectSelectionChanging(wxTreeEvent& event);
    void OnObjectSelectionChanged(wxTreeEvent& event);
    void OnObjectActivated(wxTreeEvent& event);
    void OnObjectBeginLabelEdit(wxTreeEvent& event);
    void OnObjectEndLabelEdit(wxTreeEvent& event);

    // Deletion commands.
    void DeleteSelectedObject();
    void DeleteAllObjects();

    // The sessions changed: when the session that listed the tree is no longer
    // open, the tree is emptied (its handles would name nothing, or another object).
    void SessionsChanged();
    // A slot reported an event: when the listing session was on it and has
    // ended (token removed), the tree is emptied.
    void SlotChanged(CK_SLOT_ID slot);
    // Empties the tree: nothing selected, the value field empty, no nodes.
    void Clear();

    // How long a search runs before its progress window shows.
    void SetProgressDelay(std::chrono::milliseconds delay) { progressDelay = delay; }
    // Whether a search reads an object's attributes with a few calls for all of
    // them (the default) or with two calls for each (tests compare the trees).
    void SetBatchedReads(bool batched) { batchedReads = batched; }
    // Watches the progress window of the searches that show one.
    std::function<void(CSearchProgress&)> progressObserver;

    wxTreeCtrl* Tree() const { return tree; }
    wxTreeItemId Root() const;

private:
    // What distinguishes the five class listings.
    struct ClassListing;
    // Values some attributes decide the rest of the list by.
    struct KeptValues;
    // Nodes of a listing gathered before they go into the tree.
    class NodeBatch;

    void ListClass(const ClassListing& listing, CK_SESSION_HANDLE session, SearchMode mode);
    bool TakeObject(const ClassListing& listing, NodeBatch& batch, const wxTreeItemId& folder,
                    CK_OBJECT_HANDLE object, CK_SESSION_HANDLE session, int32_t& total, int32_t& token);
    // A run of a class search's objects read on the module's thread.
    class ObjectRun;
    using MarkedCodes = std::map<std::tuple<int, CK_ULONG, CK_ATTRIBUTE_TYPE>, CK_RV>;
    void ListClassInRuns(const ClassListing& listing, CK_SESSION_HANDLE session, NodeBatch& batch,
                         const wxTreeItemId& folder, int32_t& total, int32_t& token, bool& whole);
    bool TakeRead(const ClassListing& listing, NodeBatch& batch, const wxTreeItemId& folder, ObjectRun& run,
                  size_t index, CK_SESSION_HANDLE session, int32_t& total, int32_t& token);
    void ReadObject(const ClassListing& listing, NodeBatch& batch, CObjectsListItemData& data);
    void ReadObjectOneByOne(const ClassListing& listing, NodeBatch& batch, CObjectsListItemData& data);
    bool ReadObjectBatched(const ClassListing& listing, NodeBatch& batch, CObjectsListItemData& data);
    static bool ReadObjectCalls(CCryptoki& cryptoki, ObjectNodeKind kind, bool vendor, CK_OBJECT_CLASS otherClass,
                                CK_SESSION_HANDLE session, CK_OBJECT_HANDLE handle, SecureArena& values,
                                AttributeList& list, std::vector<CK_ATTRIBUTE_TYPE>& types,
                                std::vector<AttributeValueRead>& reads, KeptValues& decided, CK_RV& lengthsRv,
                                wxString& why);
    static bool ChoosesSameList(const KeptValues& kept, const KeptValues& decided);
    bool Taken(NodeBatch& batch, const wxTreeItemId& folder, const CObjectsListItemData& data, int32_t& token);
    static CK_ULONG ChosenType(ObjectNodeKind kind, const KeptValues& decided, CK_OBJECT_CLASS otherClass);
    static void ApplyKnownCodes(ObjectNodeKind kind, CK_ULONG chosenType, const AttributeList& list,
                                std::vector<AttributeValueRead>& reads, CK_RV lengthsRv, bool othersMarked,
                                MarkedCodes& codes);
    bool FinishBatched(const ClassListing& listing, NodeBatch& batch, CObjectsListItemData& data,
                       const KeptValues& decided, CK_RV lengthsRv);
    void ReadList(NodeBatch& batch, const AttributeList& list, int image, KeptValues& kept);
    static void Keep(const AttributeEntry& entry, CK_RV rv, const CK_BYTE* value, size_t length, KeptValues& kept);
    bool KeepsId(ObjectNodeKind kind) const;
    void TakeKept(const ClassListing& listing, KeptValues& kept, CObjectsListItemData& data);
    void NoteBatchRefused(const wxString& why);
    void LinkCertificates(CK_SESSION_HANDLE session, const wxTreeItemId& folder);
    void LinkCertificatesInMemory(CK_SESSION_HANDLE session);
    void LinkKey(CK_SESSION_HANDLE session, const wxTreeItemId& certificate, const std::vector<CK_BYTE>& id,
                 bool privateKey);
    void AppendLink(CK_SESSION_HANDLE session, const wxTreeItemId& certificate, CK_OBJECT_HANDLE key,
                    bool privateKey);
    wxTreeItemId AppendError(const wxTreeItemId& parent, const wxString& text, bool bold = false);
    bool SearchGoesOn();
    bool SearchPolls();

    bool IsFolder(const wxTreeItemId& item) const;
    bool IsObjectNode(const wxTreeItemId& item) const;
    CObjectsListItemData* Data(const wxTreeItemId& item) const;
    void SelectKey(const wxTreeItemId& link, int folderImage);
    bool DestroyAndRemove(const wxTreeItemId& object);
    void ShowValue(const wxString& text);
    void ForgetEdit();
    void RenameObjectNode(const wxTreeItemId& object);
    wxString CertificateValidityText(const wxTreeItemId& object) const;
    void RelabelFolder(const wxTreeItemId& folder, CObjectFolder& data);
    void RestoreLabel(const wxTreeItemId& item);

    FrameServices& services;
    ObjectsPage& page;
    wxTreeCtrl* tree;

    // The session (and its slot) the tree was listed with.
    CK_SESSION_HANDLE listedSession = CK_INVALID_HANDLE;
    CK_SLOT_ID listedSlot = 0;
    bool listed = false;

    // One label edit, from its beginning to its end.
    wxString editOldLabel;
    wxString editNamePart;
    wxString editOldValue;

    // The search under way: how it reads, and what its links are matched with.
    bool batchedReads = true;
    bool batchNoted = false;
    bool linksInMemory = false;
    wxTreeItemId certificateFolder;
    wxTreeItemId keyFolders[2];     // public, private
    bool keysListedWhole[2] = {};
    AttributeList batchList;
    std::vector<CK_ATTRIBUTE_TYPE> batchTypes;
    std::vector<AttributeValueRead> batchReads;
    // The codes learnt for attributes marked unavailable, by object kind, the
    // type that chose its list, and attribute type.
    MarkedCodes markedCodes;
    // Runs taken in, kept with their memory for the next ones.
    std::vector<std::shared_ptr<ObjectRun>> spareRuns;
    // The class of the object of another class being read.
    CK_OBJECT_CLASS otherClass = 0;

    std::unique_ptr<ObjectTreeFilter> filter;

    std::chrono::milliseconds progressDelay{500};
    std::unique_ptr<CSearchProgress> progress;
};
