#include "objects/ObjectBrowser.h"

#include "cryptoki/AttributeReading.h"
#include "cryptoki/CryptokiObject.h"
#include "objects/ObjectFilter.h"
#include "objects/ObjectItemData.h"
#include "objects/ObjectsPage.h"
#include "objects/SearchProgress.h"
#include "sessions/SessionData.h"
#include "common/BusyCursor.h"
#include "common/FrameServices.h"
#include "common/Ids.h"
#include "common/Prompts.h"
#include "vocab/Names.h"
#include "vocab/X509Text.h"

#include <wx/event.h>
#include <wx/log.h>
#include <wx/textctrl.h>
#include <wx/treectrl.h>
#include <wx/utils.h>

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

// Freezes the tree while it is rebuilt: one repaint at the end instead of one
// per node.
class TreeFreeze
{
public:
    explicit TreeFreeze(wxTreeCtrl* tree_) : tree(tree_) { tree->Freeze(); }
    ~TreeFreeze() { tree->Thaw(); }

private:
    wxTreeCtrl* tree;
};

} // namespace

struct CObjectBrowser::KeptValues
{
    bool isToken = false;
    bool certificateTypeRead = false;
    CK_ULONG certificateType = 0;
    bool keyTypeRead = false;
    CK_ULONG keyType = 0;
    bool secondaryAuth = false;
    bool keepId = false;              // certificates keep their CKA_ID
    std::vector<CK_BYTE> id;
    // The lengths' call also asked for attributes the list does not hold,
    // and the module marked some of them unavailable: its code may be theirs.
    bool othersMarked = false;
};

// Notes what the attribute's value decides for the rest of the object's list.
void CObjectBrowser::Keep(const AttributeEntry& entry, CK_RV rv, const CK_BYTE* value, size_t length,
                          KeptValues& kept)
{
    // Only the attributes whose value decides something are looked at.
    const bool keepBytes = entry.type == CKA_ID && kept.keepId;
    const bool wanted = entry.type == CKA_TOKEN || entry.type == CKA_CERTIFICATE_TYPE ||
                        entry.type == CKA_KEY_TYPE || entry.type == CKA_SECONDARY_AUTH || keepBytes;
    if (rv != CKR_OK || !wanted)
        return;
    AttributeTypedValue typed;
    TypedAttributeValue(entry.type, entry.kind, value, length, typed);
    // An absent value (length 0) decides nothing.
    const bool present = length > 0;
    switch (entry.type)
    {
    case CKA_TOKEN:
        kept.isToken = present && typed.flag != CK_FALSE;
        break;
    case CKA_CERTIFICATE_TYPE:
        kept.certificateTypeRead = present;
        kept.certificateType = typed.number;
        break;
    case CKA_KEY_TYPE:
        kept.keyTypeRead = present;
        kept.keyType = typed.number;
        break;
    case CKA_SECONDARY_AUTH:
        kept.secondaryAuth = present && typed.flag != CK_FALSE;
        break;
    case CKA_ID:
        kept.id.assign(typed.bytes.data(), typed.bytes.data() + typed.bytes.size());
        break;
    default:
        break;
    }
}

struct CObjectBrowser::ClassListing
{
    CK_OBJECT_CLASS objectClass;
    ObjectNodeKind objectKind;
    int folderImage;
    int objectImage;
    int attributeImage;
    // The folder's item data, and an object's item data.
    CObjectFolder* (*makeFolder)(CK_SESSION_HANDLE, int32_t token, int32_t total, SearchMode);
    CObjectsListItemData* (*makeObject)(CK_OBJECT_HANDLE, CK_SESSION_HANDLE);
    const char* name;
};

// Object nodes and the attribute values read for them, not yet in the tree. A
// search reads objects in batches and only then renders their lines and
// appends their nodes, instead of doing so after each module call: building
// the tree between the calls took the memory the module had just freed and
// cooled its caches, slowing the module's own work. The values wait in one
// buffer that is overwritten when they go.
class CObjectBrowser::NodeBatch
{
public:
    // Objects read before the batch goes into the tree.
    static constexpr size_t objectsPerBatch = 64;

    void AddObject(CK_OBJECT_HANDLE handle, CK_SESSION_HANDLE session, int image, CObjectsListItemData* data)
    {
        objects.push_back({handle, session, image, std::unique_ptr<CObjectsListItemData>(data), attributes.size()});
    }

    // Reads an attribute of the object added last; its node will show the
    // value or the failure. Answers the module's code; `value` and `length`
    // give the bytes read (valid until the next read).
    CK_RV ReadAttribute(CCryptoki& cryptoki, const AttributeEntry& entry, int image, const CK_BYTE*& value,
                        size_t& length)
    {
        const Object& object = objects.back();
        const size_t offset = values.size();
        CK_RV rv = FetchAttributeValue(cryptoki, object.session, object.handle, entry.type, values, length);
        value = values.data() + offset;
        SecureBytes apart;
        if (rv == CKR_OK && length > keptApartFrom)
        {
            // A long value leaves the shared buffer at once, to the node that
            // will keep it: the buffer neither holds it twice nor grows by it
            // again for the next long value.
            try
            {
                apart = SecureBytes(value, length);
                value = apart.data();
            }
            catch (const std::bad_alloc&)
            {
                rv = CKR_HOST_MEMORY;
                length = 0;
            }
            values.Truncate(offset);
        }
        if (rv == CKR_OK || !entry.ifReadable)
            attributes.push_back({entry.type, entry.kind, rv, image, offset, length, std::move(apart)});
        return rv;
    }

    // Takes the attributes of the object added last read with one batch: each
    // as ReadAttribute would have, the marked ones read by themselves now.
    // `kept` follows the values as ReadList's does.
    void AddBatch(CCryptoki& cryptoki, const AttributeList& list, int image, std::vector<AttributeValueRead>& reads,
                  KeptValues& kept)
    {
        for (size_t i = 0; i < list.size(); ++i)
        {
            const AttributeEntry& entry = list[i];
            AttributeValueRead& read = reads[i];
            const CK_BYTE* value = nullptr;
            size_t length = 0;
            CK_RV rv = read.rv;
            if (read.alone)
            {
                rv = read.rv = ReadAttribute(cryptoki, entry, image, value, length);
            }
            else
            {
                value = values.data() + read.offset;
                length = read.length;
                if (rv == CKR_OK || !entry.ifReadable)
                    attributes.push_back({entry.type, entry.kind, rv, image, read.offset, length, {}});
            }
            Keep(entry, rv, value, length, kept);
        }
    }

    // The attributes taken so far, and dropping those taken after a count.
    size_t AttributeCount() const { return attributes.size(); }
    void DropAttributesFrom(size_t count) { attributes.resize(count); }
    SecureArena& Values() { return values; }
    const CK_OBJECT_HANDLE& LastHandle() const { return objects.back().handle; }
    const CK_SESSION_HANDLE& LastSession() const { return objects.back().session; }

    bool Full() const { return objects.size() >= objectsPerBatch; }

    // Appends everything read under `folder`, in order, and empties the batch.
    void AppendTo(wxTreeCtrl* tree, const wxTreeItemId& folder)
    {
        for (size_t i = 0; i < objects.size(); ++i)
        {
            Object& object = objects[i];
            const size_t end = i + 1 < objects.size() ? objects[i + 1].firstAttribute : attributes.size();
            const wxTreeItemId node = tree->AppendItem(folder, NodeLabel(object, end), object.image, -1,
                                                       object.data.release());
            for (size_t a = object.firstAttribute; a < end; ++a)
            {
                Attribute& attribute = attributes[a];
                wxString line;
                CObjectAttrItemData* data;
                if (attribute.rv != CKR_OK)
                {
                    line = AttributeErrorLine(attribute.type, attribute.rv);
                    data = new CObjectAttrItemData(object.handle, object.session, attribute.type, wxString(), true);
                }
                else
                {
                    const CK_BYTE* value =
                        attribute.apart.empty() ? values.data() + attribute.offset : attribute.apart.data();
                    data = CObjectAttrItemData::ForValue(object.handle, object.session, attribute.type,
                                                         attribute.kind, value, attribute.length, attribute.apart,
                                                         line);
                }
                tree->AppendItem(node, line, attribute.image, -1, data);
            }
        }
        objects.clear();
        attributes.clear();
        values.Clear();
    }

private:
    struct Object
    {
        CK_OBJECT_HANDLE handle;
        CK_SESSION_HANDLE session;
        int image;
        std::unique_ptr<CObjectsListItemData> data;
        size_t firstAttribute;
    };

    // The object's node label, named by its label or identifier as read
    // (its attributes end before `end`).
    wxString NodeLabel(const Object& object, size_t end) const
    {
        wxString label, id;
        for (size_t a = object.firstAttribute; a < end; ++a)
        {
            const Attribute& attribute = attributes[a];
            if (attribute.rv != CKR_OK || attribute.length == 0 ||
                (attribute.type != CKA_LABEL && attribute.type != CKA_ID))
                continue;
            const CK_BYTE* value = attribute.apart.empty() ? values.data() + attribute.offset : attribute.apart.data();
            bool complete = true;
            if (attribute.type == CKA_LABEL)
                label = AttributeValueText(CKA_LABEL, attribute.kind, value, attribute.length, kNodeNameMax + 1,
                                           complete);
            else
                id = AttributeValueText(CKA_ID, attribute.kind, value, attribute.length, 2 * kShortIdBytes + 2,
                                        complete);
        }
        return ObjectNodeLabel(object.handle, label, id);
    }
    struct Attribute
    {
        CK_ATTRIBUTE_TYPE type;
        AttributeValueKind kind;
        CK_RV rv;
        int image;
        size_t offset;   // of the value in `values`
        size_t length;
        SecureBytes apart;   // a long value, kept apart from `values`
    };
    // Values longer than this are kept apart from the others.
public:
    static constexpr size_t keptApartFrom = 64 * 1024;

private:
    std::vector<Object> objects;
    std::vector<Attribute> attributes;
    SecureArena values;
};

// A run of a class search's objects read on the module's thread with one
// hand-over: C_FindObjects for one object, then the object's batched reads,
// object after object, as the search on the window's thread makes them. The
// run stops at an object that needs more calls than its batch (its
// attributes read one at a time, or some read by themselves), when the search
// ends or fails, or when it has read enough for the tree to take. The window's
// thread then makes the nodes, in order, with the calls they still need. The
// run keeps all it reads: an abandoned run leaves nothing to the window.
class CObjectBrowser::ObjectRun : public CallGroup
{
public:
    // Ready for a run (also one that ended before: its memory is used again).
    void Reset(CK_SESSION_HANDLE session_, ObjectNodeKind kind_, bool vendor_, CK_OBJECT_CLASS otherClass_,
               const MarkedCodes& codes_, size_t size_)
    {
        session = session_;
        kind = kind_;
        vendor = vendor_;
        otherClass = otherClass_;
        codes = codes_;
        size = size_;
        end = End::More;
        lastNeedsMore = false;
        findRv = CKR_OK;
        found = 0;
        objects.clear();
        entries.clear();
        allReads.clear();
        values.Clear();
    }

    // Objects a run reads at most, and how long it goes on reading more.
    static constexpr size_t maxObjects = NodeBatch::objectsPerBatch;
    static constexpr std::chrono::milliseconds maxTime{15};

    enum class End
    {
        More,        // the search goes on
        Whole,       // C_FindObjects found no more
        Failed,      // C_FindObjects failed (findRv)
        BadAnswer,   // C_FindObjects answered `found` objects or an invalid handle
    };

    struct Found
    {
        CK_OBJECT_HANDLE handle = CK_INVALID_HANDLE;
        bool batched = false;
        wxString why;
        KeptValues decided;
        CK_RV lengthsRv = CKR_OK;
        size_t entries = 0;   // where its list and reads begin
        size_t count = 0;
        size_t values = 0;    // where its values begin
        size_t valuesEnd = 0;
    };

    CK_RV Run(CCryptoki& direct) override
    {
        const auto start = std::chrono::steady_clock::now();
        while (objects.size() < size)
        {
            CK_OBJECT_HANDLE object = CK_INVALID_HANDLE;
            CK_ULONG count = 0;
            findRv = direct.C_FindObjects(session, &object, 1, &count);
            if (findRv != CKR_OK)
            {
                end = End::Failed;
                break;
            }
            if (count == 0)
            {
                end = End::Whole;
                break;
            }
            if (count != 1 || object == CK_INVALID_HANDLE)
            {
                end = End::BadAnswer;
                found = count;
                break;
            }
            Found& read = objects.emplace_back();
            read.handle = object;
            read.values = values.size();
            read.batched = ReadObjectCalls(direct, kind, vendor, otherClass, session, object, values, list, types,
                                           reads, read.decided, read.lengthsRv, read.why);
            read.valuesEnd = values.size();
            if (!read.batched)
                break;
            read.entries = entries.size();
            read.count = list.size();
            entries.insert(entries.end(), list.begin(), list.end());
            allReads.insert(allReads.end(), reads.begin(), reads.end());
            if (NeedsMoreCalls(read))
            {
                lastNeedsMore = true;
                break;
            }
            if (std::chrono::steady_clock::now() - start >= maxTime)
                break;
        }
        return CKR_OK;
    }

    CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
    ObjectNodeKind kind = DataObjectNode;
    bool vendor = false;
    CK_OBJECT_CLASS otherClass = 0;
    MarkedCodes codes;   // as the search knew them when the run began
    size_t size = 1;     // objects to read at most

    End end = End::More;
    bool lastNeedsMore = false;   // the last object read needs further calls
    CK_RV findRv = CKR_OK;
    CK_ULONG found = 0;
    std::vector<Found> objects;
    AttributeList entries;
    std::vector<AttributeValueRead> allReads;
    SecureArena values;

private:
    // The object's attributes are not all read (some are left to be read by
    // themselves), or the values read with the list no longer choose it: the
    // window's thread reads on, so the run ends here to keep the calls' order.
    bool NeedsMoreCalls(const Found& read)
    {
        ApplyKnownCodes(kind, ChosenType(kind, read.decided, otherClass), list, reads, read.lengthsRv,
                        read.decided.othersMarked, codes);
        KeptValues kept;
        for (size_t i = 0; i < list.size(); ++i)
        {
            if (reads[i].alone)
                return true;
            Keep(list[i], reads[i].rv, values.data() + reads[i].offset, reads[i].length, kept);
        }
        return !ChoosesSameList(kept, read.decided);
    }

    AttributeList list;
    std::vector<CK_ATTRIBUTE_TYPE> types;
    std::vector<AttributeValueRead> reads;
};

CObjectBrowser::CObjectBrowser(FrameServices& services_, ObjectsPage& page_)
    : services(services_), page(page_), tree(page_.objectTree), filter(std::make_unique<ObjectTreeFilter>(tree))
{
    // An object brought back by the filter gets its lines when it is opened.
    tree->Bind(wxEVT_TREE_ITEM_EXPANDING, [this](wxTreeEvent& event) {
        filter->RestoreLines(event.GetItem());
        event.Skip();
    });
    // Nothing acts on deleted nodes. Answered at the tree, the deletion event of
    // each node does not travel through every window up to the application,
    // which made emptying a large tree cost as much as a module call a node.
    tree->Bind(wxEVT_TREE_DELETE_ITEM, [](wxTreeEvent&) {});
}

CObjectBrowser::~CObjectBrowser() = default;

wxTreeItemId CObjectBrowser::Root() const
{
    return tree->GetRootItem();
}

void CObjectBrowser::Connect(wxEvtHandler& handler)
{
    const auto search = [this](SearchMode mode) { return [this, mode](wxCommandEvent&) { SearchObjects(mode); }; };
    handler.Bind(wxEVT_BUTTON, search(AllObjects), ID_FIND_ALL_OBJECTS);
    handler.Bind(wxEVT_MENU, search(AllObjects), ID_MENU_FIND_ALL);
    handler.Bind(wxEVT_BUTTON, search(TokenObjects), ID_FIND_TOKEN_OBJECTS);
    handler.Bind(wxEVT_MENU, search(TokenObjects), ID_MENU_FIND_TOKEN_OBJECTS);
    handler.Bind(wxEVT_BUTTON, search(SessionObjects), ID_FIND_SESSION_OBJECTS);
    handler.Bind(wxEVT_MENU, search(SessionObjects), ID_MENU_FIND_SESSION_OBJECTS);

    const auto deleteOne = [this](wxCommandEvent&) { DeleteSelectedObject(); };
    const auto deleteAll = [this](wxCommandEvent&) { DeleteAllObjects(); };
    handler.Bind(wxEVT_BUTTON, deleteOne, ID_DELETE_OBJECT);
    handler.Bind(wxEVT_MENU, deleteOne, ID_MENU_DELETE);
    handler.Bind(wxEVT_BUTTON, deleteAll, ID_DELETE_ALL_OBJECTS);
    handler.Bind(wxEVT_MENU, deleteAll, ID_MENU_DELETE_ALL);

    page.filterText->Bind(wxEVT_TEXT, [this](wxCommandEvent&) { ApplyFilter(); });
    // Clicked into, the field reads the objects' texts before the first keystroke.
    page.filterText->Bind(wxEVT_SET_FOCUS, [this](wxFocusEvent& event) {
        event.Skip();
        wxMutexLocker lock(services.ObjectTreeLock());
        if (listed && !progress)
            filter->Prepare();
    });

    handler.Bind(wxEVT_TREE_SEL_CHANGING, &CObjectBrowser::OnObjectSelectionChanging, this, ID_OBJECT_TREE);
    handler.Bind(wxEVT_TREE_SEL_CHANGED, &CObjectBrowser::OnObjectSelectionChanged, this, ID_OBJECT_TREE);
    handler.Bind(wxEVT_TREE_ITEM_ACTIVATED, &CObjectBrowser::OnObjectActivated, this, ID_OBJECT_TREE);
    handler.Bind(wxEVT_TREE_BEGIN_LABEL_EDIT, &CObjectBrowser::OnObjectBeginLabelEdit, this, ID_OBJECT_TREE);
    handler.Bind(wxEVT_TREE_END_LABEL_EDIT, &CObjectBrowser::OnObjectEndLabelEdit, this, ID_OBJECT_TREE);
}

// ---- Tree helpers ------------------------------------------------------------------

CObjectsListItemData* CObjectBrowser::Data(const wxTreeItemId& item) const
{
    return item.IsOk() ? dynamic_cast<CObjectsListItemData*>(tree->GetItemData(item)) : nullptr;
}

bool CObjectBrowser::IsFolder(const wxTreeItemId& item) const
{
    return item.IsOk() && item != Root() && tree->GetItemParent(item) == Root();
}

bool CObjectBrowser::IsObjectNode(const wxTreeItemId& item) const
{
    return item.IsOk() && item != Root() && IsFolder(tree->GetItemParent(item));
}

void CObjectBrowser::ShowValue(const wxString& text)
{
    page.valueText->ChangeValue(text);
}

void CObjectBrowser::Clear()
{
    wxMutexLocker lock(services.ObjectTreeLock());
    // Nothing may stay selected while its item data goes. The tree selects one
    // node at most: unselecting it spares a walk over every node.
    tree->Unselect();
    ShowValue(wxString());
    filter->Reset();
    tree->DeleteChildren(Root());
    listed = false;
    listedSession = CK_INVALID_HANDLE;
}

void CObjectBrowser::SessionsChanged()
{
    if (listed && !services.IsSessionOpen(listedSession))
        Clear();
}

void CObjectBrowser::SlotChanged(CK_SLOT_ID slot)
{
    if (!listed || slot != listedSlot)
        return;
    CK_SESSION_INFO info;
    if (services.Cryptoki().C_GetSessionInfo(listedSession, &info) != CKR_OK)
        Clear();
}

wxTreeItemId CObjectBrowser::AppendError(const wxTreeItemId& parent, const wxString& text, bool bold)
{
    const wxTreeItemId node = tree->AppendItem(parent, text, OBJECT_IMG_ERROR);
    if (bold)
        tree->SetItemBold(node);
    // A folder whose search failed is opened on its error: closed, its count
    // of 0 would read as an empty folder.
    if (IsFolder(parent))
        tree->Expand(parent);
    return node;
}

bool CObjectBrowser::SearchGoesOn()
{
    return !progress || progress->Step();
}

bool CObjectBrowser::SearchPolls()
{
    return !progress || progress->Poll();
}

// ---- Search ------------------------------------------------------------------------------

void CObjectBrowser::SearchObjects(SearchMode mode)
{
    if (!services.RequireModule())
        return;
    if (!services.RequireOpenedSession())
        return;
    wxMutexLocker sessionLock(services.SessionTreeLock());
    const CSessionsListItemData* data = services.RequireSelectedSession();
    if (!data)
        return;
    const CK_SESSION_HANDLE session = data->sessionHandle;
    const CK_SLOT_ID slot = data->slotID;

    wxMutexLocker objectLock(services.ObjectTreeLock());
    services.ShowPage(PAGE_OBJECTS);
    BusyCursor busy;
    Clear();
    listed = true;
    listedSession = session;
    listedSlot = slot;
    batchNoted = false;
    markedCodes.clear();
    // Find All lists every key: a certificate's keys are found among them.
    linksInMemory = mode == AllObjects;
    certificateFolder = wxTreeItemId();
    keyFolders[0] = keyFolders[1] = wxTreeItemId();
    keysListedWhole[0] = keysListedWhole[1] = false;

    progress = std::make_unique<CSearchProgress>(services.Window(), progressDelay);
    progress->observer = progressObserver;
    services.PresentLongCalls(progress.get());
    {
        TreeFreeze freeze(tree);
        ListCertificates(session, mode);
        if (!progress->Cancelled())
            ListPublicKeys(session, mode);
        if (!progress->Cancelled())
            ListPrivateKeys(session, mode);
        if (linksInMemory && !progress->Cancelled())
            LinkCertificatesInMemory(session);
        if (!progress->Cancelled())
            ListSecretKeys(session, mode);
        if (!progress->Cancelled())
            ListDataObjects(session, mode);
        if (!progress->Cancelled())
            ListHWFeatures(session);
        if (!progress->Cancelled())
            ListOtherObjects(session, mode);
    }
    services.PresentLongCalls(nullptr);
    progress.reset();
    if (!page.filterText->IsEmpty())
        filter->Apply(page.filterText->GetValue());
    services.ShowPage(PAGE_OBJECTS);
}

namespace {

template <class Folder>
CObjectFolder* MakeFolder(CK_SESSION_HANDLE session, int32_t token, int32_t total, SearchMode mode)
{
    return new Folder(session, token, total, mode);
}

template <class Data>
CObjectsListItemData* MakeObject(CK_OBJECT_HANDLE object, CK_SESSION_HANDLE session)
{
    return new Data(object, session);
}

} // namespace

void CObjectBrowser::ListCertificates(CK_SESSION_HANDLE session, SearchMode mode)
{
    static const ClassListing listing = {CKO_CERTIFICATE, CertificateNode, OBJECT_IMG_CERTIFICATE_FOLDER,
                                         OBJECT_IMG_CERTIFICATE, OBJECT_IMG_CERTIFICATE_ATTRIBUTE,
                                         &MakeFolder<CCertificateFolder>, &MakeObject<CCertificateItemData>,
                                         "Certificates"};
    ListClass(listing, session, mode);
}

void CObjectBrowser::ListPublicKeys(CK_SESSION_HANDLE session, SearchMode mode)
{
    static const ClassListing listing = {CKO_PUBLIC_KEY, PublicKeyNode, OBJECT_IMG_PUBLIC_KEY_FOLDER,
                                         OBJECT_IMG_PUBLIC_KEY, OBJECT_IMG_PUBLIC_KEY_ATTRIBUTE,
                                         &MakeFolder<CPublicKeyFolder>, &MakeObject<CPublicKeyItemData>,
                                         "Public Keys"};
    ListClass(listing, session, mode);
}

void CObjectBrowser::ListPrivateKeys(CK_SESSION_HANDLE session, SearchMode mode)
{
    static const ClassListing listing = {CKO_PRIVATE_KEY, PrivateKeyNode, OBJECT_IMG_PRIVATE_KEY_FOLDER,
                                         OBJECT_IMG_PRIVATE_KEY, OBJECT_IMG_PRIVATE_KEY_ATTRIBUTE,
                                         &MakeFolder<CPrivateKeyFolder>, &MakeObject<CPrivateKeyItemData>,
                                         "Private Keys"};
    ListClass(listing, session, mode);
}

void CObjectBrowser::ListSecretKeys(CK_SESSION_HANDLE session, SearchMode mode)
{
    static const ClassListing listing = {CKO_SECRET_KEY, SecretKeyNode, OBJECT_IMG_SECRET_KEY_FOLDER,
                                         OBJECT_IMG_SECRET_KEY, OBJECT_IMG_SECRET_KEY_ATTRIBUTE,
                                         &MakeFolder<CSecretKeyFolder>, &MakeObject<CSecretKeyItemData>,
                                         "Secret Keys"};
    ListClass(listing, session, mode);
}

void CObjectBrowser::ListDataObjects(CK_SESSION_HANDLE session, SearchMode mode)
{
    static const ClassListing listing = {CKO_DATA, DataObjectNode, OBJECT_IMG_DATA_FOLDER, OBJECT_IMG_DATA,
                                         OBJECT_IMG_DATA_ATTRIBUTE, &MakeFolder<CDataObjectFolder>,
                                         &MakeObject<CDataObjectItemData>, "Data Objects"};
    ListClass(listing, session, mode);
}

void CObjectBrowser::ListClass(const ClassListing& listing, CK_SESSION_HANDLE session, SearchMode mode)
{
    CCryptoki& cryptoki = services.Cryptoki();
    const wxTreeItemId folder = tree->AppendItem(Root(), listing.name, listing.folderImage);
    int32_t total = 0;
    int32_t token = 0;

    bool whole = false;

    SearchTemplate search = SearchTemplate::ForClass(listing.objectClass, mode);
    const CK_RV initRv = cryptoki.C_FindObjectsInit(session, search.Entries(), search.Count());
    SearchPolls();
    if (initRv != CKR_OK)
    {
        AppendError(folder, "#Error on FindObjectInit (" + ReturnCodeText(initRv) + ")#");
    }
    else
    {
        NodeBatch batch;
        if (batchedReads)
            ListClassInRuns(listing, session, batch, folder, total, token, whole);
        // Cancel pressed while the search began ends it before its first object.
        for (; !batchedReads && !(progress && progress->Cancelled());)
        {
            CK_OBJECT_HANDLE object = CK_INVALID_HANDLE;
            CK_ULONG found = 0;
            const CK_RV rv = cryptoki.C_FindObjects(session, &object, 1, &found);
            if (rv != CKR_OK)
            {
                batch.AppendTo(tree, folder);
                AppendError(folder, "#Error on FindObject (" + ReturnCodeText(rv) + ")#");
                break;
            }
            if (found == 0)
            {
                whole = true;
                break;
            }
            if (found != 1 || object == CK_INVALID_HANDLE)
            {
                // The module's fault: believed, it lists objects that do not
                // exist, and may never end.
                batch.AppendTo(tree, folder);
                AppendError(folder, "#Error on FindObject (" + FindAnswerProblem(found) + ")#");
                break;
            }
            if (!TakeObject(listing, batch, folder, object, session, total, token))
                break;
        }
        batch.AppendTo(tree, folder);
        // Ends the search also after a failed C_FindObjects: an active search
        // would refuse every later one on this session.
        const CK_RV finalRv = cryptoki.C_FindObjectsFinal(session);
        if (finalRv != CKR_OK)
            AppendError(folder, "#Error on FindObjectFinal (" + ReturnCodeText(finalRv) + ")#");
        SearchPolls();
    }

    CObjectFolder* folderData = listing.makeFolder(session, token, total, mode);
    tree->SetItemData(folder, folderData);
    tree->SetItemText(folder, folderData->GetLabel());

    if (listing.objectClass == CKO_CERTIFICATE)
        certificateFolder = folder;
    if (listing.objectClass == CKO_PUBLIC_KEY || listing.objectClass == CKO_PRIVATE_KEY)
    {
        const int which = listing.objectClass == CKO_PRIVATE_KEY ? 1 : 0;
        keyFolders[which] = folder;
        keysListedWhole[which] = whole && !(progress && progress->Cancelled());
    }
    if (listing.objectClass == CKO_CERTIFICATE && total > 0 && !linksInMemory &&
        !(progress && progress->Cancelled()))
        LinkCertificates(session, folder);
}

// The objects of a class search, read in runs on the module's thread. Once
// the runs are full-sized, the next run starts before the objects of the last
// one go into the tree, when they need no further call: the module reads
// while the tree grows.
void CObjectBrowser::ListClassInRuns(const ClassListing& listing, CK_SESSION_HANDLE session, NodeBatch& batch,
                                     const wxTreeItemId& folder, int32_t& total, int32_t& token, bool& whole)
{
    CCryptoki& cryptoki = services.Cryptoki();
    const bool vendor = services.VendorAttributes();
    // The runs grow from a single object: the first objects reach the
    // progress window at once, and a Cancel pressed then stops the search
    // as soon as it would one object at a time. Cancel pressed while the
    // search began ends it before its first object.
    size_t size = 1;
    std::shared_ptr<ObjectRun> run;
    std::shared_ptr<GroupRun> started;
    const auto start = [&] {
        // A run taken in before is used again with its memory.
        for (const std::shared_ptr<ObjectRun>& spare : spareRuns)
            if (spare.use_count() == 1)
            {
                run = spare;
                break;
            }
        if (!run)
            run = std::make_shared<ObjectRun>();
        run->Reset(session, listing.objectKind, vendor, otherClass, markedCodes, size);
        started = cryptoki.StartGroup("C_FindObjects", run);
        size = std::min(2 * size, ObjectRun::maxObjects);
    };
    if (progress && progress->Cancelled())
        return;
    start();
    while (run)
    {
        const CK_RV rv = cryptoki.FinishGroup(started);
        if (rv != CKR_OK)
        {
            // The module was given up in the run: nothing of it is taken, and
            // it goes with the module's thread.
            spareRuns.erase(std::remove(spareRuns.begin(), spareRuns.end(), run), spareRuns.end());
            batch.AppendTo(tree, folder);
            AppendError(folder, "#Error on FindObject (" + ReturnCodeText(rv) + ")#");
            return;
        }
        const std::shared_ptr<ObjectRun> done = std::move(run);
        run.reset();
        // The next run goes ahead when this one's objects need no more calls.
        const bool ahead = done->end == ObjectRun::End::More && done->size == ObjectRun::maxObjects &&
                           !done->objects.empty() && done->objects.back().batched && !done->lastNeedsMore &&
                           !(progress && progress->Cancelled());
        if (ahead)
            start();
        bool goOn = true;
        for (size_t i = 0; i < done->objects.size(); ++i)
            goOn = TakeRead(listing, batch, folder, *done, i, session, total, token) && goOn;
        if (spareRuns.size() < 2 && std::find(spareRuns.begin(), spareRuns.end(), done) == spareRuns.end())
            spareRuns.push_back(done);
        switch (done->end)
        {
        case ObjectRun::End::More:
            break;
        case ObjectRun::End::Whole:
            whole = true;
            return;
        case ObjectRun::End::Failed:
            batch.AppendTo(tree, folder);
            AppendError(folder, "#Error on FindObject (" + ReturnCodeText(done->findRv) + ")#");
            return;
        case ObjectRun::End::BadAnswer:
            // The module's fault: believed, it lists objects that do not
            // exist, and may never end.
            batch.AppendTo(tree, folder);
            AppendError(folder, "#Error on FindObject (" + FindAnswerProblem(done->found) + ")#");
            return;
        }
        // A run that went ahead is taken in also after a Cancel: its calls
        // were made.
        if (!ahead && goOn)
            start();
    }
}

// Takes an object of a run into the batch, with the calls it still needs,
// and counts it; false when the search is to stop.
bool CObjectBrowser::TakeRead(const ClassListing& listing, NodeBatch& batch, const wxTreeItemId& folder, ObjectRun& run,
                              size_t index, CK_SESSION_HANDLE session, int32_t& total, int32_t& token)
{
    ObjectRun::Found& read = run.objects[index];
    ++total;
    CObjectsListItemData* data = listing.makeObject(read.handle, session);
    batch.AddObject(read.handle, session, listing.objectImage, data);
    if (!read.why.empty())
        NoteBatchRefused(read.why);
    bool taken = false;
    size_t base = 0;
    CK_BYTE* room = nullptr;
    if (read.batched)
    {
        // Its values move to the batch's buffer, their places with them.
        SecureArena& values = batch.Values();
        const size_t length = read.valuesEnd - read.values;
        base = values.size();
        try
        {
            room = values.Append(length);
        }
        catch (const std::bad_alloc&)
        {
            read.batched = false;
        }
    }
    if (read.batched)
    {
        if (read.valuesEnd > read.values)
            std::memcpy(room, run.values.data() + read.values, read.valuesEnd - read.values);
        batchList.assign(run.entries.begin() + read.entries, run.entries.begin() + read.entries + read.count);
        batchReads.assign(run.allReads.begin() + read.entries, run.allReads.begin() + read.entries + read.count);
        for (AttributeValueRead& value : batchReads)
            if (value.length > 0)
                value.offset = value.offset - read.values + base;
        taken = FinishBatched(listing, batch, *data, read.decided, read.lengthsRv);
    }
    if (!taken)
        ReadObjectOneByOne(listing, batch, *data);
    return Taken(batch, folder, *data, token);
}

// Counts an object read into the batch, which goes into the folder when
// full; false when the search is to stop.
bool CObjectBrowser::Taken(NodeBatch& batch, const wxTreeItemId& folder, const CObjectsListItemData& data,
                           int32_t& token)
{
    if (data.isToken)
        ++token;
    if (batch.Full())
        batch.AppendTo(tree, folder);
    return SearchGoesOn();
}

// Reads a found object into the batch and counts it (the batch goes into
// the folder when full); false when the search is to stop.
bool CObjectBrowser::TakeObject(const ClassListing& listing, NodeBatch& batch, const wxTreeItemId& folder,
                                CK_OBJECT_HANDLE object, CK_SESSION_HANDLE session, int32_t& total, int32_t& token)
{
    ++total;
    CObjectsListItemData* data = listing.makeObject(object, session);
    batch.AddObject(object, session, listing.objectImage, data);
    ReadObject(listing, batch, *data);
    return Taken(batch, folder, *data, token);
}

namespace {
// The attribute lists that depend only on whether vendor attributes are read,
// made once instead of for every object found.
template <AttributeList (*Make)(bool)>
const AttributeList& MadeOnce(bool vendor)
{
    static const AttributeList lists[2] = {Make(false), Make(true)};
    return lists[vendor ? 1 : 0];
}

AttributeList UsageAttributes(bool)
{
    return PrivateKeyUsageAttributes();
}

// Every attribute that a certificate's or key's list can hold, whatever its
// type, each once: the lengths' call asks for all of them together with the
// deciding values, so the list those choose needs no call of its own. With
// where each type lies in it.
struct EveryAttribute
{
    AttributeList list;
    std::unordered_map<CK_ATTRIBUTE_TYPE, size_t> at;

    void Add(const AttributeList& more)
    {
        for (const AttributeEntry& entry : more)
            if (at.emplace(entry.type, list.size()).second)
                list.push_back(entry);
    }
};

EveryAttribute MakeEveryAttribute(ObjectNodeKind kind, bool vendor)
{
    EveryAttribute every;
    switch (kind)
    {
    case CertificateNode:
        every.Add({{CKA_CERTIFICATE_TYPE, AttributeValueKind::Named}});
        every.Add(CertificateAttributes(vendor));
        for (CK_CERTIFICATE_TYPE type : {CKC_X_509, CKC_X_509_ATTR_CERT, CKC_WTLS})
            every.Add(CertificateTypeAttributes(type));
        break;
    case PublicKeyNode:
        every.Add({{CKA_KEY_TYPE, AttributeValueKind::Named}});
        every.Add(PublicKeyAttributes(vendor));
        for (CK_KEY_TYPE type : {CKK_RSA, CKK_EC, CKK_EC_EDWARDS, CKK_GOSTR3410})
            every.Add(PublicKeyTypeAttributes(type));
        break;
    case PrivateKeyNode:
        every.Add({{CKA_SECONDARY_AUTH, AttributeValueKind::Boolean}, {CKA_KEY_TYPE, AttributeValueKind::Named}});
        every.Add(PrivateKeyAttributes(vendor));
        every.Add({PrivateKeyAuthPinFlags()});
        every.Add(PrivateKeyUsageAttributes());
        for (CK_KEY_TYPE type : {CKK_RSA, CKK_EC, CKK_EC_EDWARDS, CKK_GOSTR3410})
            every.Add(PrivateKeyTypeAttributes(type, vendor));
        break;
    case SecretKeyNode:
        every.Add({{CKA_KEY_TYPE, AttributeValueKind::Named}});
        every.Add(SecretKeyAttributes(vendor));
        every.Add({{CKA_VALUE_LEN, AttributeValueKind::Number}});
        break;
    default:
        break;
    }
    return every;
}

// Made once for each kind, with and without vendor attributes.
const EveryAttribute& EveryAttributeOf(ObjectNodeKind kind, bool vendor)
{
    static const EveryAttribute made[4][2] = {
        {MakeEveryAttribute(CertificateNode, false), MakeEveryAttribute(CertificateNode, true)},
        {MakeEveryAttribute(PublicKeyNode, false), MakeEveryAttribute(PublicKeyNode, true)},
        {MakeEveryAttribute(PrivateKeyNode, false), MakeEveryAttribute(PrivateKeyNode, true)},
        {MakeEveryAttribute(SecretKeyNode, false), MakeEveryAttribute(SecretKeyNode, true)},
    };
    const int row = kind == CertificateNode ? 0 : kind == PublicKeyNode ? 1 : kind == PrivateKeyNode ? 2 : 3;
    return made[row][vendor ? 1 : 0];
}
} // namespace

void CObjectBrowser::ReadObject(const ClassListing& listing, NodeBatch& batch, CObjectsListItemData& data)
{
    if (batchedReads && ReadObjectBatched(listing, batch, data))
        return;
    ReadObjectOneByOne(listing, batch, data);
}

// The reading of an object with two calls for each attribute.
void CObjectBrowser::ReadObjectOneByOne(const ClassListing& listing, NodeBatch& batch, CObjectsListItemData& data)
{
    const bool vendor = services.VendorAttributes();
    const int image = listing.attributeImage;
    KeptValues kept;
    kept.keepId = KeepsId(listing.objectKind);
    switch (listing.objectKind)
    {
    case CertificateNode:
        ReadList(batch, MadeOnce<CertificateAttributes>(vendor), image, kept);
        if (kept.certificateTypeRead)
        {
            kept.keepId = true;
            ReadList(batch, CertificateTypeAttributes(kept.certificateType), image, kept);
        }
        break;
    case PublicKeyNode:
        ReadList(batch, MadeOnce<PublicKeyAttributes>(vendor), image, kept);
        if (kept.keyTypeRead)
            ReadList(batch, PublicKeyTypeAttributes(kept.keyType), image, kept);
        break;
    case PrivateKeyNode:
        ReadList(batch, MadeOnce<PrivateKeyAttributes>(vendor), image, kept);
        if (kept.secondaryAuth)
            ReadList(batch, {PrivateKeyAuthPinFlags()}, image, kept);
        ReadList(batch, MadeOnce<UsageAttributes>(vendor), image, kept);
        if (kept.keyTypeRead)
            ReadList(batch, PrivateKeyTypeAttributes(kept.keyType, vendor), image, kept);
        break;
    case SecretKeyNode:
        ReadList(batch, MadeOnce<SecretKeyAttributes>(vendor), image, kept);
        if (kept.keyTypeRead && SecretKeyHasValueLength(kept.keyType))
            ReadList(batch, {{CKA_VALUE_LEN, AttributeValueKind::Number}}, image, kept);
        break;
    case OtherObjectNode:
        ReadList(batch, OtherObjectAttributes(otherClass, vendor), image, kept);
        break;
    default:
        ReadList(batch, MadeOnce<DataObjectAttributes>(vendor), image, kept);
        break;
    }
    TakeKept(listing, kept, data);
}

bool CObjectBrowser::KeepsId(ObjectNodeKind kind) const
{
    // Keys keep theirs when the certificates' links are matched with them.
    return (kind == PublicKeyNode || kind == PrivateKeyNode) && linksInMemory;
}

void CObjectBrowser::TakeKept(const ClassListing& listing, KeptValues& kept, CObjectsListItemData& data)
{
    data.isToken = kept.isToken;
    const bool keepsId = listing.objectKind == CertificateNode ? kept.certificateTypeRead
                                                                : KeepsId(listing.objectKind);
    if (keepsId && !kept.id.empty())
        static_cast<CObjectsListItemDataWithID&>(data).SetId(std::move(kept.id));
}

// The batched read of an object: the values that decide its list (the
// certificate or key type, whether a private key has secondary
// authentication) with the lengths of every attribute such a list can hold,
// then the values of its list: two calls. False, with nothing taken, when the
// module's answers leave the object to be read one attribute at a time.
bool CObjectBrowser::ReadObjectBatched(const ClassListing& listing, NodeBatch& batch, CObjectsListItemData& data)
{
    KeptValues decided;
    CK_RV lengthsRv = CKR_OK;
    wxString why;
    const bool read = ReadObjectCalls(services.Cryptoki(), listing.objectKind, services.VendorAttributes(), otherClass,
                                      batch.LastSession(), batch.LastHandle(), batch.Values(), batchList, batchTypes,
                                      batchReads, decided, lengthsRv, why);
    if (!why.empty())
        NoteBatchRefused(why);
    return read && FinishBatched(listing, batch, data, decided, lengthsRv);
}

// The calls of a batched read: the deciding values with the lengths of every
// attribute the object's list can hold, then the values of the list they
// choose (`list`), into `values`; for a data object the lengths and values
// of its list. Makes no node and
// touches nothing of the window: a run of objects makes them on the module's
// thread. False when the object is to be read one attribute at a time, with
// the reason to note in `why` when the module's answer is not allowed.
bool CObjectBrowser::ReadObjectCalls(CCryptoki& cryptoki, ObjectNodeKind kind, bool vendor, CK_OBJECT_CLASS otherClass,
                                     CK_SESSION_HANDLE session, CK_OBJECT_HANDLE handle, SecureArena& values,
                                     AttributeList& list, std::vector<CK_ATTRIBUTE_TYPE>& types,
                                     std::vector<AttributeValueRead>& reads, KeptValues& decided, CK_RV& lengthsRv,
                                     wxString& why)
{
    // The values that decide the list: the certificate or key type, whether
    // a private key has secondary authentication.
    AttributeEntry deciders[2];
    size_t deciderCount = 0;
    switch (kind)
    {
    case CertificateNode:
        deciders[deciderCount++] = {CKA_CERTIFICATE_TYPE, AttributeValueKind::Named};
        break;
    case PrivateKeyNode:
        deciders[deciderCount++] = {CKA_SECONDARY_AUTH, AttributeValueKind::Boolean};
        deciders[deciderCount++] = {CKA_KEY_TYPE, AttributeValueKind::Named};
        break;
    case PublicKeyNode:
    case SecretKeyNode:
        deciders[deciderCount++] = {CKA_KEY_TYPE, AttributeValueKind::Named};
        break;
    default:
        break;
    }
    // The deciding values, read whole into buffers larger than any of them,
    // in the call that asks for the lengths of every attribute the object's
    // list can hold. A type that call marks unavailable is read again by
    // itself, as its own code tells what to do, and the list's lengths are
    // then asked on their own.
    constexpr CK_ULONG room = 64;
    CK_BYTE buffers[2][room] = {};
    // Keeps a deciding value read; false for a length longer than its buffer.
    const auto keepDecider = [&](size_t d, CK_ULONG length) {
        if (length > room)
        {
            why = "C_GetAttributeValue returned a length longer than the buffer given for " +
                  AttributeTypeName(deciders[d].type);
            return false;
        }
        Keep(deciders[d], CKR_OK, buffers[d], static_cast<size_t>(length), decided);
        return true;
    };
    thread_local std::vector<CK_ATTRIBUTE> asked;
    const EveryAttribute* every = nullptr;
    if (deciderCount > 0)
    {
        every = &EveryAttributeOf(kind, vendor);
        asked.resize(every->list.size());
        for (size_t i = 0; i < asked.size(); ++i)
            asked[i] = {every->list[i].type, nullptr, 0};
        size_t at[2] = {};
        for (size_t d = 0; d < deciderCount; ++d)
        {
            at[d] = every->at.at(deciders[d].type);
            asked[at[d]].pValue = buffers[d];
            asked[at[d]].ulValueLen = room;
        }
        lengthsRv = cryptoki.C_GetAttributeValue(session, handle, asked.data(), static_cast<CK_ULONG>(asked.size()));
        if (lengthsRv != CKR_OK && lengthsRv != CKR_ATTRIBUTE_SENSITIVE && lengthsRv != CKR_ATTRIBUTE_TYPE_INVALID &&
            lengthsRv != CKR_BUFFER_TOO_SMALL)
            return false;
        // Every certificate and key has a type: one marked unavailable is
        // read again by itself. (Secondary authentication, obsolete, is often
        // missing: marked, it decides nothing.)
        for (size_t d = 0; d < deciderCount && every; ++d)
            if (asked[at[d]].ulValueLen == CK_UNAVAILABLE_INFORMATION && deciders[d].type != CKA_SECONDARY_AUTH)
                every = nullptr;
        for (size_t d = 0; d < deciderCount && every; ++d)
        {
            const CK_ULONG length = asked[at[d]].ulValueLen;
            if (length != CK_UNAVAILABLE_INFORMATION && !keepDecider(d, length))
                return false;
        }
    }
    if (deciderCount > 0 && !every)
    {
        std::memset(buffers, 0, sizeof buffers);
        CK_ATTRIBUTE read[2];
        for (size_t i = 0; i < deciderCount; ++i)
            read[i] = {deciders[i].type, buffers[i], room};
        const CK_RV rv = cryptoki.C_GetAttributeValue(session, handle, read, static_cast<CK_ULONG>(deciderCount));
        if (rv != CKR_OK && rv != CKR_ATTRIBUTE_SENSITIVE && rv != CKR_ATTRIBUTE_TYPE_INVALID)
            return false;
        bool marked = false;
        for (size_t i = 0; i < deciderCount; ++i)
        {
            const CK_ULONG length = read[i].ulValueLen;
            if (length == CK_UNAVAILABLE_INFORMATION)
                marked = true;   // as a failed read of its own: it decides nothing
            else if (!keepDecider(i, length))
                return false;
        }
        if (rv != CKR_OK && !marked)
        {
            why = "C_GetAttributeValue returned " + ReturnCodeText(rv) + " without marking any attribute unavailable";
            return false;
        }
    }

    // The object's whole list, as the reading one at a time makes it.
    list.clear();
    const auto append = [&list](const AttributeList& more) { list.insert(list.end(), more.begin(), more.end()); };
    switch (kind)
    {
    case CertificateNode:
        append(MadeOnce<CertificateAttributes>(vendor));
        if (decided.certificateTypeRead)
            append(CertificateTypeAttributes(decided.certificateType));
        break;
    case PublicKeyNode:
        append(MadeOnce<PublicKeyAttributes>(vendor));
        if (decided.keyTypeRead)
            append(PublicKeyTypeAttributes(decided.keyType));
        break;
    case PrivateKeyNode:
        append(MadeOnce<PrivateKeyAttributes>(vendor));
        if (decided.secondaryAuth)
            list.push_back(PrivateKeyAuthPinFlags());
        append(MadeOnce<UsageAttributes>(vendor));
        if (decided.keyTypeRead)
            append(PrivateKeyTypeAttributes(decided.keyType, vendor));
        break;
    case SecretKeyNode:
        append(MadeOnce<SecretKeyAttributes>(vendor));
        if (decided.keyTypeRead && SecretKeyHasValueLength(decided.keyType))
            list.push_back({CKA_VALUE_LEN, AttributeValueKind::Number});
        break;
    case OtherObjectNode:
        append(OtherObjectAttributes(otherClass, vendor));
        break;
    default:
        append(MadeOnce<DataObjectAttributes>(vendor));
        break;
    }

    types.resize(list.size());
    for (size_t i = 0; i < list.size(); ++i)
        types[i] = list[i].type;

    // The list's lengths from the call made: a deciding value's length is
    // its value's. Attributes asked for that the list does not hold are left
    // out; when the module marked some of them, the call's code may be theirs.
    // A list holding one not asked for (none is expected to) has its lengths
    // asked on their own.
    thread_local std::vector<CK_ATTRIBUTE> lengths;
    thread_local std::vector<char> used;
    if (every)
    {
        lengths.resize(list.size());
        used.assign(asked.size(), 0);
        for (size_t i = 0; i < list.size(); ++i)
        {
            const auto found = every->at.find(list[i].type);
            if (found == every->at.end())
            {
                every = nullptr;
                break;
            }
            used[found->second] = 1;
            lengths[i] = {list[i].type, nullptr, asked[found->second].ulValueLen};
        }
    }
    if (!every)
    {
        const BatchReadResult result = FetchAttributeValues(cryptoki, session, handle, types.data(), types.size(),
                                                            values, reads, NodeBatch::keptApartFrom, why, lengthsRv);
        return result == BatchReadResult::Read;
    }
    for (size_t j = 0; j < asked.size(); ++j)
        if (!used[j] && asked[j].ulValueLen == CK_UNAVAILABLE_INFORMATION)
            decided.othersMarked = true;
    const BatchReadResult result =
        FetchValuesOfLengths(cryptoki, session, handle, lengths.data(), lengths.size(), lengthsRv,
                             decided.othersMarked, values, reads, NodeBatch::keptApartFrom, why);
    return result == BatchReadResult::Read;
}

// The list was chosen by the values read first; read again with the rest,
// they must still choose it (they may have changed in between).
bool CObjectBrowser::ChoosesSameList(const KeptValues& kept, const KeptValues& decided)
{
    return kept.certificateTypeRead == decided.certificateTypeRead &&
           (!kept.certificateTypeRead || kept.certificateType == decided.certificateType) &&
           kept.keyTypeRead == decided.keyTypeRead && (!kept.keyTypeRead || kept.keyType == decided.keyType) &&
           kept.secondaryAuth == decided.secondaryAuth;
}

// The type that chose an object's list: the certificate or key type, or the
// class of an object of another class.
CK_ULONG CObjectBrowser::ChosenType(ObjectNodeKind kind, const KeptValues& decided, CK_OBJECT_CLASS otherClass)
{
    return kind == CertificateNode ? decided.certificateType : kind == OtherObjectNode ? otherClass : decided.keyType;
}

// An attribute marked unavailable is read by itself for its code once a
// search for objects of its kind and type (a sensitive key's private
// values); later objects take the code learnt when the lengths' call
// answered with one of the codes known for their marked attributes.
void CObjectBrowser::ApplyKnownCodes(ObjectNodeKind kind, CK_ULONG chosenType, const AttributeList& list,
                                     std::vector<AttributeValueRead>& reads, CK_RV lengthsRv, bool othersMarked,
                                     MarkedCodes& codes)
{
    const auto codeKey = [&](size_t i) { return std::make_tuple(int(kind), chosenType, list[i].type); };
    bool allKnown = true;
    bool answerKnown = false;
    for (size_t i = 0; i < list.size(); ++i)
    {
        if (!reads[i].marked)
            continue;
        const auto code = codes.find(codeKey(i));
        if (code == codes.end())
            allKnown = false;
        else if (code->second == lengthsRv)
            answerKnown = true;
    }
    // Attributes outside the list marked too: the call's code may be theirs
    // (a module may answer the last failure it met).
    if (othersMarked && lengthsRv == CKR_ATTRIBUTE_TYPE_INVALID)
        answerKnown = true;
    if (allKnown && answerKnown)
        for (size_t i = 0; i < list.size(); ++i)
            if (reads[i].marked)
                reads[i] = {codes[codeKey(i)], 0, 0, false, false};
}

// Takes a batched read (batchList, batchReads, values in the batch) into the
// batch, reading the attributes left to be read by themselves. False, with
// nothing taken, when the values read with the list no longer choose it.
bool CObjectBrowser::FinishBatched(const ClassListing& listing, NodeBatch& batch, CObjectsListItemData& data,
                                   const KeptValues& decided, CK_RV lengthsRv)
{
    const AttributeList& list = batchList;
    const CK_ULONG chosenType = ChosenType(listing.objectKind, decided, otherClass);
    ApplyKnownCodes(listing.objectKind, chosenType, list, batchReads, lengthsRv, decided.othersMarked, markedCodes);

    const size_t taken = batch.AttributeCount();
    KeptValues kept;
    kept.keepId = KeepsId(listing.objectKind) || listing.objectKind == CertificateNode;
    batch.AddBatch(services.Cryptoki(), list, listing.attributeImage, batchReads, kept);
    if (!ChoosesSameList(kept, decided))
    {
        batch.DropAttributesFrom(taken);
        return false;
    }
    for (size_t i = 0; i < list.size(); ++i)
        if (batchReads[i].marked && batchReads[i].rv != CKR_OK)
            markedCodes[std::make_tuple(int(listing.objectKind), chosenType, list[i].type)] = batchReads[i].rv;
    TakeKept(listing, kept, data);
    return true;
}

void CObjectBrowser::NoteBatchRefused(const wxString& why)
{
    if (batchNoted)
        return;
    batchNoted = true;
    wxLogVerbose("%s", why + ": the object's attributes are read one at a time");
}

void CObjectBrowser::ReadList(NodeBatch& batch, const AttributeList& list, int image, KeptValues& kept)
{
    CCryptoki& cryptoki = services.Cryptoki();
    for (const AttributeEntry& entry : list)
    {
        const CK_BYTE* value = nullptr;
        size_t length = 0;
        const CK_RV rv = batch.ReadAttribute(cryptoki, entry, image, value, length);
        Keep(entry, rv, value, length, kept);
    }
}

CK_RV CObjectBrowser::AddAttributeNode(const wxTreeItemId& parent, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                                       CK_ATTRIBUTE_TYPE type, AttributeValueKind kind, int image,
                                       AttributeTypedValue* typed)
{
    SecureBytes value;
    const CK_RV rv = FetchAttributeValue(services.Cryptoki(), session, object, type, value);
    wxString line;
    CObjectAttrItemData* data;
    if (rv != CKR_OK)
    {
        line = AttributeErrorLine(type, rv);
        data = new CObjectAttrItemData(object, session, type, wxString(), true);
    }
    else
    {
        if (typed)
            TypedAttributeValue(type, kind, value.data(), value.size(), *typed);
        data = CObjectAttrItemData::ForValue(object, session, type, kind, value.data(), value.size(), value, line);
    }
    tree->AppendItem(parent, line, image, -1, data);
    return rv;
}

void CObjectBrowser::LinkCertificates(CK_SESSION_HANDLE session, const wxTreeItemId& folder)
{
    wxTreeItemIdValue cookie;
    for (wxTreeItemId node = tree->GetFirstChild(folder, cookie); node.IsOk(); node = tree->GetNextChild(folder, cookie))
    {
        auto* data = dynamic_cast<CObjectsListItemDataWithID*>(tree->GetItemData(node));
        if (!data || data->id.empty())
            continue;
        if (!SearchPolls())
            break;
        LinkKey(session, node, data->id, false);
        LinkKey(session, node, data->id, true);
    }
}

void CObjectBrowser::LinkKey(CK_SESSION_HANDLE session, const wxTreeItemId& certificate,
                             const std::vector<CK_BYTE>& id, bool privateKey)
{
    CCryptoki& cryptoki = services.Cryptoki();
    const wxString which = privateKey ? "private" : "public";
    SearchTemplate search = SearchTemplate::ForKeyWithId(privateKey ? CKO_PRIVATE_KEY : CKO_PUBLIC_KEY, id);
    const CK_RV initRv = cryptoki.C_FindObjectsInit(session, search.Entries(), search.Count());
    if (initRv != CKR_OK)
    {
        AppendError(certificate,
                    "#Error (" + ReturnCodeText(initRv) + ") on FindObjectInit while looking for associated " + which +
                        " key#",
                    true);
        return;
    }
    CK_OBJECT_HANDLE key = CK_INVALID_HANDLE;
    CK_ULONG found = 0;
    const CK_RV rv = cryptoki.C_FindObjects(session, &key, 1, &found);
    if (rv != CKR_OK)
    {
        AppendError(certificate,
                    "#Error (" + ReturnCodeText(rv) + ") on FindObject while looking for associated " + which + " key#",
                    true);
    }
    else if (found != 0 && (found != 1 || key == CK_INVALID_HANDLE))
    {
        AppendError(certificate,
                    "#Error (" + FindAnswerProblem(found) + ") on FindObject while looking for associated " +
                        which + " key#",
                    true);
    }
    else if (found != 0)
    {
        AppendLink(session, certificate, key, privateKey);
    }
    const CK_RV finalRv = cryptoki.C_FindObjectsFinal(session);
    if (finalRv != CKR_OK)
        AppendError(certificate,
                    "#Error (" + ReturnCodeText(finalRv) + ") on FindObjectFinal while looking for associated " +
                        which + " key#",
                    true);
}

void CObjectBrowser::AppendLink(CK_SESSION_HANDLE session, const wxTreeItemId& certificate, CK_OBJECT_HANDLE key,
                                bool privateKey)
{
    CObjectsListItemData* data = privateKey ? static_cast<CObjectsListItemData*>(new CPrivateKeyLinkItemData(key, session))
                                            : new CPublicKeyLinkItemData(key, session);
    const wxTreeItemId link = tree->AppendItem(
        certificate, ObjectNodeLabel(key), privateKey ? OBJECT_IMG_PRIVATE_KEY_LINK : OBJECT_IMG_PUBLIC_KEY_LINK, -1,
        data);
    tree->SetItemBold(link);
}

// Links each certificate to the first listed public and private key with its
// CKA_ID, as a search for the key by class and identifier finds it. A key
// class whose listing did not end whole is searched for as in the other modes.
void CObjectBrowser::LinkCertificatesInMemory(CK_SESSION_HANDLE session)
{
    if (!certificateFolder.IsOk())
        return;
    std::unordered_map<std::string, CK_OBJECT_HANDLE> keys[2];
    for (int which = 0; which < 2; ++which)
    {
        if (!keysListedWhole[which])
            continue;
        wxTreeItemIdValue cookie;
        for (wxTreeItemId node = tree->GetFirstChild(keyFolders[which], cookie); node.IsOk();
             node = tree->GetNextChild(keyFolders[which], cookie))
        {
            auto* data = dynamic_cast<CObjectsListItemDataWithID*>(tree->GetItemData(node));
            if (data && !data->id.empty())
                keys[which].emplace(std::string(data->id.begin(), data->id.end()), data->handle);
        }
    }
    wxTreeItemIdValue cookie;
    for (wxTreeItemId node = tree->GetFirstChild(certificateFolder, cookie); node.IsOk();
         node = tree->GetNextChild(certificateFolder, cookie))
    {
        auto* data = dynamic_cast<CObjectsListItemDataWithID*>(tree->GetItemData(node));
        if (!data || data->id.empty())
            continue;
        const std::string id(data->id.begin(), data->id.end());
        for (int which = 0; which < 2; ++which)
        {
            const bool privateKey = which == 1;
            if (!keysListedWhole[which])
            {
                LinkKey(session, node, data->id, privateKey);
                continue;
            }
            const auto key = keys[which].find(id);
            if (key != keys[which].end())
                AppendLink(session, node, key->second, privateKey);
        }
    }
}

int CObjectBrowser::ListHWFeatures(CK_SESSION_HANDLE session)
{
    const wxTreeItemId folder = tree->AppendItem(Root(), "Hardware Feature Objects", OBJECT_IMG_DATA_FOLDER);
    int32_t total = 0;
    for (const HWFeatureSearch& search : HWFeatureSearches(services.VendorAttributes()))
    {
        total += ListHWFeatureType(session, search.type, search.attributes, folder);
        if (progress && progress->Cancelled())
            break;
    }
    auto* folderData = new CHWFeatureObjectFolder(session, total, total, CountOnly);
    tree->SetItemData(folder, folderData);
    tree->SetItemText(folder, folderData->GetLabel());
    return total;
}

int CObjectBrowser::ListHWFeatureType(CK_SESSION_HANDLE session, CK_HW_FEATURE_TYPE type,
                                      const AttributeList& attributes, const wxTreeItemId& folder)
{
    CCryptoki& cryptoki = services.Cryptoki();
    SearchTemplate search = SearchTemplate::ForHWFeature(type);
    const CK_RV initRv = cryptoki.C_FindObjectsInit(session, search.Entries(), search.Count());
    if (initRv != CKR_OK)
    {
        AppendError(folder, "#Error on FindObjectInit (" + ReturnCodeText(initRv) + ")#");
        return 0;
    }
    int count = 0;
    for (;;)
    {
        CK_OBJECT_HANDLE object = CK_INVALID_HANDLE;
        CK_ULONG found = 0;
        const CK_RV rv = cryptoki.C_FindObjects(session, &object, 1, &found);
        if (rv != CKR_OK)
        {
            AppendError(folder, "#Error on FindObject (" + ReturnCodeText(rv) + ")#");
            break;
        }
        if (found == 0)
            break;
        if (found != 1 || object == CK_INVALID_HANDLE)
        {
            AppendError(folder, "#Error on FindObject (" + FindAnswerProblem(found) + ")#");
            break;
        }
        ++count;
        const wxTreeItemId node = tree->AppendItem(folder, ObjectNodeLabel(object), OBJECT_IMG_DATA, -1,
                                                   new CHWFeatureItemData(object, session));
        for (const AttributeEntry& entry : attributes)
            AddAttributeNode(node, session, object, entry.type, entry.kind, OBJECT_IMG_DATA_ATTRIBUTE);
        if (!SearchGoesOn())
            break;
    }
    const CK_RV finalRv = cryptoki.C_FindObjectsFinal(session);
    if (finalRv != CKR_OK)
        AppendError(folder, "#Error on FindObjectFinal (" + ReturnCodeText(finalRv) + ")#");
    return count;
}

// Lists, after the folders of their classes, the objects of every other class
// (vendor classes such as NSS trust objects, profiles, ...): one search for
// every object, many handles a call, then the class of each handle no folder
// holds. The folder is added only when there are such objects.
void CObjectBrowser::ListOtherObjects(CK_SESSION_HANDLE session, SearchMode mode)
{
    std::unordered_set<CK_OBJECT_HANDLE> listedHandles;
    wxTreeItemIdValue folderCookie;
    for (wxTreeItemId folder = tree->GetFirstChild(Root(), folderCookie); folder.IsOk();
         folder = tree->GetNextChild(Root(), folderCookie))
    {
        wxTreeItemIdValue cookie;
        for (wxTreeItemId node = tree->GetFirstChild(folder, cookie); node.IsOk(); node = tree->GetNextChild(folder, cookie))
            if (const CObjectsListItemData* data = Data(node))
                listedHandles.insert(data->handle);
    }

    CCryptoki& cryptoki = services.Cryptoki();
    std::vector<wxString> errors;
    std::vector<CK_OBJECT_HANDLE> unlisted;
    std::unordered_set<CK_OBJECT_HANDLE> answered;
    SearchTemplate search = SearchTemplate::ForAnyClass(mode);
    const CK_RV initRv = cryptoki.C_FindObjectsInit(session, search.Entries(), search.Count());
    SearchPolls();
    if (initRv != CKR_OK)
    {
        errors.push_back("#Error on FindObjectInit (" + ReturnCodeText(initRv) + ")#");
    }
    else
    {
        constexpr CK_ULONG asked = 64;
        CK_OBJECT_HANDLE handles[asked];
        while (!(progress && progress->Cancelled()))
        {
            CK_ULONG found = 0;
            const CK_RV rv = cryptoki.C_FindObjects(session, handles, asked, &found);
            if (rv != CKR_OK)
            {
                errors.push_back("#Error on FindObject (" + ReturnCodeText(rv) + ")#");
                break;
            }
            if (found == 0)
                break;
            if (found > asked || std::find(handles, handles + found, CK_INVALID_HANDLE) != handles + found)
            {
                errors.push_back("#Error on FindObject (" + FindAnswerProblem(found, asked) + ")#");
                break;
            }
            // A handle answered twice in one search: believed, a module that
            // answers the same handles again would never end the search.
            bool repeated = false;
            for (CK_ULONG i = 0; i < found && !repeated; ++i)
                repeated = !answered.insert(handles[i]).second;
            if (repeated)
            {
                errors.push_back("#Error on FindObject (module returned a handle twice)#");
                break;
            }
            for (CK_ULONG i = 0; i < found; ++i)
                if (listedHandles.insert(handles[i]).second)
                    unlisted.push_back(handles[i]);
            if (!SearchPolls())
                break;
        }
        const CK_RV finalRv = cryptoki.C_FindObjectsFinal(session);
        if (finalRv != CKR_OK)
            errors.push_back("#Error on FindObjectFinal (" + ReturnCodeText(finalRv) + ")#");
    }

    static const ClassListing listing = {CKO_VENDOR_DEFINED, OtherObjectNode, OBJECT_IMG_DATA_FOLDER,
                                         OBJECT_IMG_DATA, OBJECT_IMG_DATA_ATTRIBUTE,
                                         &MakeFolder<COtherObjectFolder>, &MakeObject<COtherObjectItemData>,
                                         "Other Objects"};
    wxTreeItemId folder;
    NodeBatch batch;
    int32_t total = 0;
    int32_t token = 0;
    for (const CK_OBJECT_HANDLE handle : unlisted)
    {
        if (progress && progress->Cancelled())
            break;
        // An object of a class with a folder was left out of it by the
        // folder's own search (which failed, or the module lists it only
        // here): it is not shown as another class.
        CK_OBJECT_CLASS objectClass = 0;
        CK_ATTRIBUTE classRead = {CKA_CLASS, &objectClass, sizeof(objectClass)};
        const CK_RV rv = cryptoki.C_GetAttributeValue(session, handle, &classRead, 1);
        const bool classKnown = rv == CKR_OK && classRead.ulValueLen == sizeof(objectClass);
        if (classKnown && IsFolderClass(objectClass))
            continue;
        if (!folder.IsOk())
            folder = tree->AppendItem(Root(), listing.name, listing.folderImage);
        otherClass = classKnown ? objectClass : CKO_VENDOR_DEFINED;
        if (!TakeObject(listing, batch, folder, handle, session, total, token))
            break;
    }
    // A search that found no object of another class adds nothing, also when
    // it failed: the folders above show the module's refusals already.
    if (!folder.IsOk())
        return;
    batch.AppendTo(tree, folder);
    for (const wxString& error : errors)
        AppendError(folder, error);
    CObjectFolder* folderData = listing.makeFolder(session, token, total, mode);
    tree->SetItemData(folder, folderData);
    tree->SetItemText(folder, folderData->GetLabel());
}

// ---- Selection and activation ----------------------------------------------------------

void CObjectBrowser::OnObjectSelectionChanging(wxTreeEvent& event)
{
    ShowValue(wxString());
    event.Skip();
}

void CObjectBrowser::OnObjectSelectionChanged(wxTreeEvent& event)
{
    wxMutexLocker lock(services.ObjectTreeLock());
    const wxTreeItemId item = event.GetItem();
    if (!item.IsOk() || item == Root() || IsFolder(item))
        return;
    if (IsObjectNode(item))
    {
        filter->RestoreLines(item);
        ShowValue(tree->GetItemText(item) + CertificateValidityText(item));
        return;
    }
    CObjectsListItemData* data = Data(item);
    if (auto* attribute = dynamic_cast<CObjectAttrItemData*>(data))
    {
        wxString value;
        ShowValue(attribute->ValueWithin(*tree, kValueFieldTextMax, value) ? value
                                                                            : ValueTooLongText(attribute->ValueBytes()));
    }
    else if (data && data->hasError)
        ShowValue(wxString());
    else
        ShowValue(ValueTextOfLine(tree->GetItemText(item)));
}

// For a certificate node, a line with the end of its validity read from its
// CKA_VALUE ("\nNot After : Dec 16 12:00:00 2027 GMT"); "" for other nodes or
// a value that is not a certificate.
wxString CObjectBrowser::CertificateValidityText(const wxTreeItemId& object) const
{
    const CObjectsListItemData* data = Data(object);
    if (!data || data->kind != CertificateNode)
        return wxString();
    wxTreeItemIdValue cookie;
    for (wxTreeItemId node = tree->GetFirstChild(object, cookie); node.IsOk(); node = tree->GetNextChild(object, cookie))
    {
        const auto* attribute = dynamic_cast<const CObjectAttrItemData*>(Data(node));
        if (!attribute || attribute->hasError || attribute->attributeType != CKA_VALUE)
            continue;
        std::vector<CK_BYTE> value;
        if (!attribute->CopyBytes(*tree, value))
            return wxString();
        const wxString notAfter = CertificateNotAfterText(value.data(), value.size());
        return notAfter.empty() ? wxString() : "\nNot After : " + notAfter;
    }
    return wxString();
}

void CObjectBrowser::SelectKey(const wxTreeItemId& link, int folderImage)
{
    const CObjectsListItemData* linkData = Data(link);
    wxTreeItemIdValue folderCookie;
    for (wxTreeItemId folder = tree->GetFirstChild(Root(), folderCookie); folder.IsOk();
         folder = tree->GetNextChild(Root(), folderCookie))
    {
        if (tree->GetItemImage(folder) != folderImage)
            continue;
        wxTreeItemIdValue cookie;
        for (wxTreeItemId node = tree->GetFirstChild(folder, cookie); node.IsOk();
             node = tree->GetNextChild(folder, cookie))
        {
            const CObjectsListItemData* data = Data(node);
            if (data && !data->isLink && data->handle == linkData->handle)
            {
                tree->EnsureVisible(node);
                tree->SelectItem(node);
                tree->Expand(node);
                return;
            }
        }
    }
}

void CObjectBrowser::OnObjectActivated(wxTreeEvent& event)
{
    wxMutexLocker lock(services.ObjectTreeLock());
    const wxTreeItemId item = event.GetItem();
    const CObjectsListItemData* data = Data(item);
    const int folderImage = !data                                  ? -1
                            : data->kind == PublicKeyLinkNode  ? OBJECT_IMG_PUBLIC_KEY_FOLDER
                            : data->kind == PrivateKeyLinkNode ? OBJECT_IMG_PRIVATE_KEY_FOLDER
                                                               : -1;
    if (folderImage < 0)
    {
        event.Skip();
        return;
    }
    const wxTreeItemId before = tree->GetSelection();
    SelectKey(item, folderImage);
    // Nothing found (the key was deleted since): the toolkit's default.
    if (tree->GetSelection() == before)
        event.Skip();
}

// ---- Label editing -----------------------------------------------------------------------

void CObjectBrowser::ForgetEdit()
{
    editOldLabel.clear();
    editNamePart.clear();
    editOldValue.clear();
}

void CObjectBrowser::RestoreLabel(const wxTreeItemId& item)
{
    tree->SetItemText(item, editOldLabel);
}

void CObjectBrowser::OnObjectBeginLabelEdit(wxTreeEvent& event)
{
    const wxTreeItemId item = event.GetItem();
    editOldLabel = tree->GetItemText(item);
    editNamePart.clear();
    editOldValue.clear();
    if (!item.IsOk() || item == Root() || IsFolder(item))
    {
        event.Veto();
        return;
    }
    if (IsObjectNode(item))
        return;
    if (auto* attribute = dynamic_cast<CObjectAttrItemData*>(Data(item)))
    {
        // Read before the line changes: the value may be read from it. A value
        // too long for the value field is too long for the edit box.
        if (!attribute->ValueWithin(*tree, kValueFieldTextMax, editOldValue))
        {
            event.Veto();
            ForgetEdit();
            return;
        }
        // The edit box offers the value alone; the name part comes back on success.
        editNamePart = AttributeNamePart(editOldLabel);
        tree->SetItemText(item, editOldValue);
    }
    else
    {
        // Links and error lines: their unchanged text ends the edit silently.
        editOldValue = editOldLabel;
    }
}

void CObjectBrowser::OnObjectEndLabelEdit(wxTreeEvent& event)
{
    const wxTreeItemId item = event.GetItem();
    // The toolkit never applies the typed text itself.
    event.Veto();
    const wxString text = event.GetLabel();
    wxWindow* parent = services.Window();

    if (event.IsEditCancelled() || !item.IsOk())
    {
        if (item.IsOk())
            RestoreLabel(item);
        ForgetEdit();
        return;
    }
    if (IsObjectNode(item))
    {
        if (!text.IsSameAs(editOldLabel, false))
            ShowWarning(parent, "The modification of an object handle is not allowed");
        RestoreLabel(item);
        ForgetEdit();
        return;
    }

    auto* attribute = dynamic_cast<CObjectAttrItemData*>(Data(item));
    const bool unchanged = attribute ? EditLeavesValue(attribute->attributeType, text, editOldValue)
                                     : text.IsSameAs(editOldValue, false);
    if (unchanged || !attribute)
    {
        if (!unchanged)
            ShowWarning(parent, "Modification not allowed for this attribute");
        RestoreLabel(item);
        ForgetEdit();
        return;
    }

    bool written = false;
    {
        BusyCursor busy;
        std::vector<CK_BYTE> value;
        switch (ParseEditedValue(attribute->attributeType, text, value))
        {
        case EditValueStatus::BadBoolean:
            ShowWarning(parent, "Invalid value for this boolean attribute.\nPlease type \"TRUE\" or \"FALSE\"");
            break;
        case EditValueStatus::OddDigits:
            ShowWarning(parent, "This attribute's value must contain an even number of hexadecimal characters");
            break;
        case EditValueStatus::BadDigits:
            ShowWarning(parent, "Invalid hexadecimal characters in attribute's value");
            break;
        case EditValueStatus::Ok:
        {
            CK_ATTRIBUTE entry = {attribute->attributeType, value.empty() ? nullptr : value.data(),
                                  static_cast<CK_ULONG>(value.size())};
            const CK_RV rv =
                services.Cryptoki().C_SetAttributeValue(attribute->session, attribute->handle, &entry, 1);
            if (rv != CKR_OK)
                ShowError(parent, "Error " + ReturnCodeText(rv) + " occured while setting object attributes");
            else
                written = true;
            break;
        }
        }
    }
    if (written)
    {
        tree->SetItemText(item, AttributeLineWith(editNamePart, text));
        attribute->SetValue(text);
        ShowValue(text);
        filter->Changed(tree->GetItemParent(item));
        if (attribute->attributeType == CKA_LABEL || attribute->attributeType == CKA_ID)
            RenameObjectNode(tree->GetItemParent(item));
    }
    else
    {
        RestoreLabel(item);
    }
    ForgetEdit();
}

// The object node's label after its label or identifier changed: named by
// the values its attribute lines hold.
void CObjectBrowser::RenameObjectNode(const wxTreeItemId& object)
{
    if (!IsObjectNode(object))
        return;
    wxString label, id;
    wxTreeItemIdValue cookie;
    for (wxTreeItemId node = tree->GetFirstChild(object, cookie); node.IsOk(); node = tree->GetNextChild(object, cookie))
    {
        const auto* attribute = dynamic_cast<const CObjectAttrItemData*>(Data(node));
        if (!attribute || attribute->hasError)
            continue;
        if (attribute->attributeType == CKA_LABEL)
            label = attribute->Value(*tree);
        else if (attribute->attributeType == CKA_ID)
            id = attribute->Value(*tree);
    }
    tree->SetItemText(object, ObjectNodeLabel(Data(object)->handle, label, id));
}

// A folder's label after its counts changed, with what the filter shows of it.
void CObjectBrowser::RelabelFolder(const wxTreeItemId& folder, CObjectFolder& data)
{
    tree->SetItemText(folder, filter->FolderText(folder, data.GetLabel()));
}

// ---- Filter --------------------------------------------------------------------------------

void CObjectBrowser::ApplyFilter()
{
    wxMutexLocker lock(services.ObjectTreeLock());
    // A search under way filters its tree when it ends.
    if (progress)
        return;
    filter->Apply(page.filterText->GetValue());
    // The selected object was filtered out: its value goes with it.
    if (!tree->GetSelection().IsOk())
        ShowValue(wxString());
}

// ---- Deletion ----------------------------------------------------------------------------------

bool CObjectBrowser::DestroyAndRemove(const wxTreeItemId& object)
{
    const CObjectsListItemData* data = Data(object);
    const CK_RV rv = services.Cryptoki().C_DestroyObject(data->session, data->handle);
    if (rv != CKR_OK)
    {
        const wxString question = "Error " + ReturnCodeText(rv) +
                                  " occured while destroying the object.\n"
                                  "Do you want to remove the object from the list anyway";
        if (!CurrentPrompts().AskYesNo(services.Window(), question, "Error", wxICON_EXCLAMATION))
            return false;
    }
    const bool isToken = data->isToken;
    const wxTreeItemId folder = tree->GetItemParent(object);
    tree->UnselectAll();
    ShowValue(wxString());
    filter->Forget(object);
    tree->Delete(object);
    if (auto* folderData = dynamic_cast<CObjectFolder*>(Data(folder)))
    {
        if (isToken)
            --folderData->tokenCount;
        --folderData->totalCount;
        RelabelFolder(folder, *folderData);
    }
    return true;
}

void CObjectBrowser::DeleteSelectedObject()
{
    if (!services.RequireModule())
        return;
    wxMutexLocker lock(services.ObjectTreeLock());
    services.ShowPage(PAGE_OBJECTS);
    wxWindow* parent = services.Window();
    if (tree->GetChildrenCount(Root(), false) == 0)
    {
        ShowWarning(parent, "The Objects list have not been populated yet");
        return;
    }
    wxTreeItemId item = tree->GetSelection();
    if (!item.IsOk() || item == Root() || IsFolder(item))
    {
        ShowWarning(parent, "No object selected");
        return;
    }
    if (!IsObjectNode(item))
    {
        if (!CurrentPrompts().AskYesNo(parent,
                                       "You have selected an object property.\n"
                                       "Do you wan to delete the associated object?",
                                       "Warning", wxICON_EXCLAMATION))
            return;
        while (item.IsOk() && !IsObjectNode(item))
            item = tree->GetItemParent(item);
    }
    const CObjectsListItemData* data = Data(item);
    if (!data)
    {
        ShowError(parent, "Internal Error : No data on object item");
        return;
    }
    if (data->kind == HWFeatureNode)
    {
        ShowWarning(parent, "Hardware Feature Objects cannot be deleted");
        return;
    }
    BusyCursor busy;
    DestroyAndRemove(item);
}

void CObjectBrowser::DeleteAllObjects()
{
    if (!services.RequireModule())
        return;
    wxMutexLocker lock(services.ObjectTreeLock());
    services.ShowPage(PAGE_OBJECTS);
    wxWindow* parent = services.Window();
    if (tree->GetChildrenCount(Root(), false) == 0)
    {
        ShowWarning(parent, "The Objects list have not been populated yet");
        return;
    }

    std::vector<wxTreeItemId> folders;
    int objects = 0;
    wxTreeItemIdValue folderCookie;
    for (wxTreeItemId folder = tree->GetFirstChild(Root(), folderCookie); folder.IsOk();
         folder = tree->GetNextChild(Root(), folderCookie))
    {
        const CObjectsListItemData* folderData = Data(folder);
        if (folderData && folderData->kind == HWFeatureFolderNode)
            continue;
        folders.push_back(folder);
        wxTreeItemIdValue cookie;
        for (wxTreeItemId node = tree->GetFirstChild(folder, cookie); node.IsOk();
             node = tree->GetNextChild(folder, cookie))
            if (Data(node))
                ++objects;
    }
    // One click must not destroy a whole token without a way back.
    if (objects > 0 &&
        !CurrentPrompts().AskYesNo(parent,
                                   wxString::Format("Do you want to destroy the %d objects listed?\n"
                                                    "This cannot be undone.",
                                                    objects),
                                   "Delete All Objects", wxICON_EXCLAMATION | wxNO_DEFAULT))
        return;

    BusyCursor busy;
    tree->UnselectAll();
    ShowValue(wxString());
    bool stopped = false;
    for (const wxTreeItemId& folder : folders)
    {
        auto* folderData = dynamic_cast<CObjectFolder*>(Data(folder));
        const wxString folderName = folderData ? folderData->GetName() : tree->GetItemText(folder);
        int32_t removedToken = 0;
        int32_t removed = 0;
        while (tree->GetChildrenCount(folder, false) != 0)
        {
            const wxTreeItemId child = tree->GetLastChild(folder);
            if (const CObjectsListItemData* data = Data(child))
            {
                const CK_RV rv = services.Cryptoki().C_DestroyObject(data->session, data->handle);
                if (rv != CKR_OK)
                {
                    const wxString question = "Error " + ReturnCodeText(rv) + " occured while deleting object " +
                                              Hex8(data->handle) + " on the " + folderName +
                                              " folder.\nDo you want to continue and remove the object from the list?";
                    if (!CurrentPrompts().AskYesNo(parent, question, "Error", wxICON_ERROR))
                    {
                        stopped = true;
                        break;
                    }
                }
                if (data->isToken)
                    ++removedToken;
                ++removed;
                filter->Forget(child);
            }
            tree->Delete(child);
        }
        if (folderData)
        {
            folderData->tokenCount -= removedToken;
            folderData->totalCount -= removed;
            RelabelFolder(folder, *folderData);
        }
        if (stopped)
            break;
    }
}
