// Building and updating the slot tree of the "Slots Management" page.
#include "slots/SlotTree.h"

#include "cryptoki/CryptokiObject.h"
#include "cryptoki/FixedText.h"
#include "slots/SlotCommands.h"
#include "slots/SlotsPage.h"
#include "common/BusyCursor.h"
#include "common/FrameServices.h"
#include "common/Ids.h"
#include "common/Prompts.h"
#include "vocab/Names.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>
#include <wx/event.h>
#include <wx/log.h>
#include <wx/treectrl.h>
#include <wx/utils.h>

namespace {

struct FlagName
{
    CK_FLAGS bit;
    const wchar_t* name;
};

const FlagName mechanismFlagNames[] = {
    {CKF_HW, L" CKF_HW"},
    {CKF_ENCRYPT, L" CKF_ENCRYPT"},
    {CKF_DECRYPT, L" CKF_DECRYPT"},
    {CKF_DIGEST, L" CKF_DIGEST"},
    {CKF_SIGN, L" CKF_SIGN"},
    {CKF_SIGN_RECOVER, L" CKF_SIGN_RECOVER"},
    {CKF_VERIFY, L" CKF_VERIFY"},
    {CKF_VERIFY_RECOVER, L" CKF_VERIFY_RECOVER"},
    {CKF_GENERATE, L" CKF_GENERATE"},
    {CKF_GENERATE_KEY_PAIR, L" CKF_GENERATE_KEY_PAIR"},
    {CKF_WRAP, L" CKF_WRAP"},
    {CKF_UNWRAP, L" CKF_UNWRAP"},
    {CKF_DERIVE, L" CKF_DERIVE"},
    {CKF_EXTENSION, L" CKF_EXTENSION"},
};

wxString Version(const CK_VERSION& version)
{
    // "%d.%.2d"
    return SignedDec(version.major) + (version.minor < 10 ? L".0" : L".") + SignedDec(version.minor);
}

wxString SlotErrorText(CK_SLOT_ID slot, CK_RV rv)
{
    return L"ID = " + SignedDec(slot) + L". Error " + ReturnCodeText(rv) + L" while getting slot information";
}

// Sizes a list for the count a module reported. A count beyond any real slot or
// mechanism list (a module answering garbage) is not allocated: it counts as
// CKR_HOST_MEMORY instead of exhausting the machine's memory.
template <typename T>
CK_RV SizeForCount(std::vector<T>& list, CK_ULONG count)
{
    constexpr CK_ULONG maximum = 1 << 20;
    if (count > maximum)
        return CKR_HOST_MEMORY;
    list.resize(count);
    return CKR_OK;
}

CK_ULONG Payload(const wxCommandEvent& event)
{
    return static_cast<CK_ULONG>(event.GetExtraLong());
}

CSlotsListItemData* SlotData(wxTreeCtrl* tree, const wxTreeItemId& item)
{
    return dynamic_cast<CSlotsListItemData*>(tree->GetItemData(item));
}

// A node of the slot tree as the module's answers describe it. The module is
// read into these first; the tree is then brought in line with them.
struct NodeText
{
    wxString text;
    int image = -1;
    bool bold = false;
    std::vector<NodeText> children;
};

// One mechanism's information as the module answered it.
struct MechanismAnswer
{
    CK_RV rv = CKR_OK;
    CK_MECHANISM_INFO info{};
};

} // namespace

// What the module answered about one slot, in the order asked: all that its
// node and mechanism table are made of. The module's thread reads it; the
// window's thread makes the node's texts from it, and only when it changed.
struct SlotAnswers
{
    CK_RV slotRv = CKR_OK;
    CK_SLOT_INFO info{};
    CK_RV tokenRv = CKR_OK;   // asked when the slot holds a token
    CK_TOKEN_INFO token{};
    CK_RV listRv = CKR_OK;    // asked when the token information was read
    std::vector<CK_MECHANISM_TYPE> types;
    std::vector<MechanismAnswer> mechanisms;   // one per type, once the list was read

    bool TokenPresent() const { return slotRv == CKR_OK && (info.flags & CKF_TOKEN_PRESENT) != 0; }
    bool TokenRead() const { return TokenPresent() && tokenRv == CKR_OK; }

    // What a node is made of, compared byte for byte: the structures are zeroed
    // before the module fills them, so answers left unasked compare equal.
    // Answers that differ in bytes the node does not show (a failed call's
    // partly written structure) only cost a comparison of the node line by line.
    bool operator==(const SlotAnswers& other) const
    {
        return slotRv == other.slotRv && tokenRv == other.tokenRv && listRv == other.listRv &&
               std::memcmp(&info, &other.info, sizeof info) == 0 &&
               std::memcmp(&token, &other.token, sizeof token) == 0 && types == other.types &&
               mechanisms.size() == other.mechanisms.size() &&
               std::equal(mechanisms.begin(), mechanisms.end(), other.mechanisms.begin(),
                          [](const MechanismAnswer& x, const MechanismAnswer& y) {
                              return x.rv == y.rv && std::memcmp(&x.info, &y.info, sizeof x.info) == 0;
                          });
    }
};

CSlotsListItemData::CSlotsListItemData(CK_SLOT_ID slot) : slotID(slot) {}
CSlotsListItemData::~CSlotsListItemData() = default;

namespace {

// A slot as read from the module.
struct SlotRead
{
    CK_SLOT_ID slotID = 0;
    std::unique_ptr<SlotAnswers> answers = std::make_unique<SlotAnswers>();
};

NodeText& AddLine(NodeText& parent, wxString text, int image, bool bold = false)
{
    parent.children.push_back(NodeText{std::move(text), image, bold, {}});
    return parent.children.back();
}

// The token, mechanism list and mechanisms of a slot whose information was
// read, with the module calls (and their order) that building the node has
// always made.
void ReadSlotDetails(CCryptoki& cryptoki, CK_SLOT_ID slotID, SlotAnswers& answers)
{
    if (!answers.TokenPresent())
        return;
    answers.tokenRv = cryptoki.C_GetTokenInfo(slotID, &answers.token);
    if (answers.tokenRv != CKR_OK)
        return;
    CK_ULONG count = 0;
    std::vector<CK_MECHANISM_TYPE>& types = answers.types;
    CK_RV rv = cryptoki.C_GetMechanismList(slotID, nullptr, &count);
    if (rv == CKR_OK && count != 0)
        rv = SizeForCount(types, count);
    if (rv == CKR_OK && count != 0)
    {
        rv = cryptoki.C_GetMechanismList(slotID, types.data(), &count);
        types.resize(std::min<CK_ULONG>(count, types.size()));
    }
    answers.listRv = rv;
    if (rv != CKR_OK)
    {
        types.clear();
        return;
    }
    answers.mechanisms.resize(types.size());
    for (size_t i = 0; i < types.size(); ++i)
        answers.mechanisms[i].rv = cryptoki.C_GetMechanismInfo(slotID, types[i], &answers.mechanisms[i].info);
}

// Reads one slot; false when the module does not know the slot
// (CKR_SLOT_ID_INVALID), which then has no node.
bool ReadSlot(CCryptoki& cryptoki, CK_SLOT_ID slotID, SlotAnswers& answers)
{
    answers.slotRv = cryptoki.C_GetSlotInfo(slotID, &answers.info);
    if (answers.slotRv == CKR_SLOT_ID_INVALID)
        return false;
    if (answers.slotRv == CKR_OK)
        ReadSlotDetails(cryptoki, slotID, answers);
    return true;
}

// The image and children of a slot node whose information was read.
void DetailsNode(CK_SLOT_ID slotID, const SlotAnswers& answers, NodeText& node)
{
    const CK_SLOT_INFO& info = answers.info;
    node.image = SLOT_IMG_NO_TOKEN;
    node.children.reserve(6);
    AddLine(node, L"ID = " + SignedDec(slotID), SLOT_IMG_INFO);
    AddLine(node, L"Manufacturer = " + FixedFieldText(info.manufacturerID, false), SLOT_IMG_INFO);
    AddLine(node, L"Harware version = " + Version(info.hardwareVersion), SLOT_IMG_INFO);
    AddLine(node, L"Firmware version = " + Version(info.firmwareVersion), SLOT_IMG_INFO);
    AddLine(node, SlotFlagsLine(info.flags), SLOT_IMG_INFO);
    if (!answers.TokenPresent())
        return;

    const CK_RV rv = answers.tokenRv;
    if (rv != CKR_OK)
    {
        const bool unrecognized = rv == CKR_TOKEN_NOT_RECOGNIZED;
        node.image = unrecognized ? SLOT_IMG_TOKEN_NOT_RECOGNIZED : SLOT_IMG_TOKEN_ERROR;
        AddLine(node, L"Token : Error " + ReturnCodeText(rv) + L" while getting token information",
                unrecognized ? SLOT_IMG_TOKEN_NOT_RECOGNIZED_NODE : SLOT_IMG_TOKEN_ERROR_NODE, true);
        return;
    }
    const CK_TOKEN_INFO& token = answers.token;
    node.image = SLOT_IMG_TOKEN;
    const wxString label = FixedFieldText(token.label, true);
    NodeText& tokenNode = AddLine(node, L"Token : " + label, SLOT_IMG_TOKEN_NODE, true);
    tokenNode.children.reserve(18);
    AddLine(tokenNode, L"Label = " + label, SLOT_IMG_INFO);
    AddLine(tokenNode, L"Manufacturer = " + FixedFieldText(token.manufacturerID, true), SLOT_IMG_INFO);
    AddLine(tokenNode, L"Model = " + FixedFieldText(token.model, true), SLOT_IMG_INFO);
    AddLine(tokenNode, L"Serial nbre = " + FixedFieldText(token.serialNumber, true), SLOT_IMG_INFO);
    AddLine(tokenNode, L"Flags = " + TokenFlagsText(token.flags), SLOT_IMG_INFO);
    AddLine(tokenNode, L"Max Session Count = " + SignedDec(token.ulMaxSessionCount), SLOT_IMG_INFO);
    AddLine(tokenNode, L"Session Count = " + SignedDec(token.ulSessionCount), SLOT_IMG_INFO);
    AddLine(tokenNode, L"Max RW Session Count = " + SignedDec(token.ulMaxRwSessionCount), SLOT_IMG_INFO);
    AddLine(tokenNode, L"RW Session Count = " + SignedDec(token.ulRwSessionCount), SLOT_IMG_INFO);
    AddLine(tokenNode, L"Max PIN Length = " + SignedDec(token.ulMaxPinLen), SLOT_IMG_INFO);
    AddLine(tokenNode, L"Min PIN Length = " + SignedDec(token.ulMinPinLen), SLOT_IMG_INFO);
    AddLine(tokenNode, MemoryLine(L"Total Public Memory", token.ulTotalPublicMemory), SLOT_IMG_INFO);
    AddLine(tokenNode, MemoryLine(L"Free Public Memory", token.ulFreePublicMemory), SLOT_IMG_INFO);
    AddLine(tokenNode, MemoryLine(L"Total Private Memory", token.ulTotalPrivateMemory), SLOT_IMG_INFO);
    AddLine(tokenNode, MemoryLine(L"Free Private Memory", token.ulFreePrivateMemory), SLOT_IMG_INFO);
    AddLine(tokenNode, L"Hardware Version = " + Version(token.hardwareVersion), SLOT_IMG_INFO);
    AddLine(tokenNode, L"Firmware Version = " + Version(token.firmwareVersion), SLOT_IMG_INFO);

    if (answers.listRv != CKR_OK)
    {
        AddLine(tokenNode,
                L"Error " + ReturnCodeText(answers.listRv) + L" while retreiving mechanisms supported by the token",
                SLOT_IMG_MECHANISMS, true);
        return;
    }
    const std::vector<CK_MECHANISM_TYPE>& types = answers.types;
    NodeText& mechanisms =
        AddLine(tokenNode, SignedDec(types.size()) + L" mechanisms supported", SLOT_IMG_MECHANISMS, true);
    mechanisms.children.reserve(types.size());
    for (size_t i = 0; i < types.size(); ++i)
    {
        NodeText& mechanism = AddLine(mechanisms, MechanismName(types[i]), SLOT_IMG_MECHANISM);
        const MechanismAnswer& answer = answers.mechanisms[i];
        if (answer.rv != CKR_OK)
        {
            AddLine(mechanism, L"Error " + ReturnCodeText(answer.rv) + L" while reading mechanism information",
                    SLOT_IMG_MECHANISM_LINE);
            continue;
        }
        mechanism.children.reserve(3);
        AddLine(mechanism, L"Min Key Size = " + SignedDec(answer.info.ulMinKeySize), SLOT_IMG_MECHANISM_LINE);
        AddLine(mechanism, L"Max Key Size = " + SignedDec(answer.info.ulMaxKeySize), SLOT_IMG_MECHANISM_LINE);
        AddLine(mechanism, MechanismFlagsLine(answer.info.flags), SLOT_IMG_MECHANISM_LINE);
    }
}

// The whole slot node made from the answers.
NodeText SlotNode(CK_SLOT_ID slotID, const SlotAnswers& answers)
{
    NodeText node;
    node.bold = true;
    if (answers.slotRv != CKR_OK)
    {
        node.text = SlotErrorText(slotID, answers.slotRv);
        node.image = SLOT_IMG_SLOT_ERROR;
        return node;
    }
    node.text = FixedFieldText(answers.info.slotDescription, true);
    DetailsNode(slotID, answers, node);
    return node;
}

// The slot's table of mechanisms whose information was read (the last one
// when the module lists a mechanism twice).
CMechanismTable MechanismTableOf(const SlotAnswers& answers)
{
    CMechanismTable table;
    for (size_t i = 0; i < answers.mechanisms.size(); ++i)
        if (answers.mechanisms[i].rv == CKR_OK)
            table[answers.types[i]] = answers.mechanisms[i].info;
    return table;
}

// The reads of a refresh, made on the module's thread with one hand-over:
// the slot list, then each slot's node, with the calls (and in the order) that
// building the tree afresh makes. Keeps all it reads.
class SlotListRead : public CallGroup
{
public:
    CK_RV Run(CCryptoki& direct) override
    {
        rv = direct.C_GetSlotList(CK_FALSE, nullptr, &count);
        if (rv != CKR_OK || count == 0)
            return CKR_OK;
        rv = SizeForCount(slots, count);
        if (rv == CKR_OK)
            rv = direct.C_GetSlotList(CK_FALSE, slots.data(), &count);
        if (rv != CKR_OK)
        {
            listFailed = true;
            return CKR_OK;
        }
        // The root counts the slots listed, never a count the module claims
        // beyond the list it filled.
        slots.resize(std::min<CK_ULONG>(count, slots.size()));
        read.reserve(slots.size());
        for (CK_SLOT_ID slot : slots)
        {
            read.emplace_back();
            read.back().slotID = slot;
            if (!ReadSlot(direct, slot, *read.back().answers))
                read.pop_back();
        }
        return CKR_OK;
    }

    CK_RV rv = CKR_OK;          // of the slot count's call, or of the list's when listFailed
    bool listFailed = false;
    CK_ULONG count = 0;
    std::vector<CK_SLOT_ID> slots;
    std::vector<SlotRead> read;
};

// What a node stands for among its siblings (slot nodes are named by their
// slot identifier instead): an information line by its name before " = ", the
// token node and the mechanisms node in either of their forms, a mechanism by
// its name. A node whose key is kept but whose text changed is the same line
// with a new value, and changes in place.
wxString NodeKey(int image, const wxString& text)
{
    switch (image)
    {
    case SLOT_IMG_TOKEN_NODE:
    case SLOT_IMG_TOKEN_ERROR_NODE:
    case SLOT_IMG_TOKEN_NOT_RECOGNIZED_NODE:
        return L"token";
    case SLOT_IMG_MECHANISMS:
        return L"mechanisms";
    case SLOT_IMG_INFO:
    case SLOT_IMG_MECHANISM_LINE:
    {
        const int equals = text.Find(L" = ");
        return wxString::Format(L"%d:", image) + (equals == wxNOT_FOUND ? wxString() : text.Left(equals));
    }
    default:
        return wxString::Format(L"%d:", image) + text;
    }
}

// Brings the slot tree in line with what was read, changing only the nodes
// that differ: a node keeps its identity (and so its selection and expansion)
// while it stands for the same thing. The tree is frozen from the first change
// until this object goes, so that it is drawn once, and not at all when
// nothing changed.
class TreeEdit
{
public:
    explicit TreeEdit(wxTreeCtrl* tree) : tree(tree) {}
    ~TreeEdit()
    {
        if (frozen)
            tree->Thaw();
    }
    TreeEdit(const TreeEdit&) = delete;
    TreeEdit& operator=(const TreeEdit&) = delete;

    void Text(const wxTreeItemId& item, const wxString& text)
    {
        if (tree->GetItemText(item) != text)
        {
            Change();
            tree->SetItemText(item, text);
        }
    }

    void Image(const wxTreeItemId& item, int image)
    {
        if (tree->GetItemImage(item) != image)
        {
            Change();
            tree->SetItemImage(item, image);
        }
    }

    void Bold(const wxTreeItemId& item, bool bold)
    {
        if (tree->IsBold(item) != bold)
        {
            Change();
            tree->SetItemBold(item, bold);
        }
    }

    void Delete(const wxTreeItemId& item)
    {
        Change();
        tree->Delete(item);
    }

    // The node and everything below it.
    void Node(const wxTreeItemId& item, const NodeText& want)
    {
        Text(item, want.text);
        Image(item, want.image);
        Bold(item, want.bold);
        Children(item, want.children);
    }

    // The children of parent become `wanted`, in its order.
    void Children(const wxTreeItemId& parent, const std::vector<NodeText>& wanted)
    {
        std::vector<wxTreeItemId> existing = ChildrenOf(parent);
        std::vector<wxString> keys;   // of `existing`, made when first needed
        size_t next = 0;              // the first existing child neither kept nor deleted
        for (size_t i = 0; i < wanted.size(); ++i)
        {
            const NodeText& want = wanted[i];
            size_t found = existing.size();
            if (next < existing.size() && tree->GetItemImage(existing[next]) == want.image &&
                tree->GetItemText(existing[next]) == want.text)
            {
                found = next;
            }
            else
            {
                if (keys.empty())
                    for (const wxTreeItemId& child : existing)
                        keys.push_back(NodeKey(tree->GetItemImage(child), tree->GetItemText(child)));
                const wxString key = NodeKey(want.image, want.text);
                for (size_t j = next; j < existing.size(); ++j)
                    if (keys[j] == key)
                    {
                        found = j;
                        break;
                    }
            }
            if (found == existing.size())
            {
                // Children before position i are wanted[0..i) by now.
                Insert(parent, i, want);
                continue;
            }
            for (; next < found; ++next)
                Delete(existing[next]);
            Node(existing[found], want);
            ++next;
        }
        for (; next < existing.size(); ++next)
            Delete(existing[next]);
    }

    // The slot nodes under root become `wanted` (in ascending order of slot
    // identifier), each matched by its slot identifier. With replaceTables, a
    // slot whose token was not read is left with an empty mechanism table, as
    // a node built afresh has.
    void Slots(const wxTreeItemId& root, std::vector<SlotRead>& wanted, bool replaceTables)
    {
        std::vector<wxTreeItemId> existing = ChildrenOf(root);
        size_t next = 0;
        for (size_t i = 0; i < wanted.size(); ++i)
        {
            SlotRead& want = wanted[i];
            size_t found = existing.size();
            for (size_t j = next; j < existing.size(); ++j)
            {
                const CSlotsListItemData* data = SlotData(tree, existing[j]);
                if (data && data->slotID == want.slotID)
                {
                    found = j;
                    break;
                }
            }
            if (found == existing.size())
            {
                InsertSlot(root, i, want);
                continue;
            }
            for (; next < found; ++next)
                Delete(existing[next]);
            // A node made from the same answers is left as it is.
            CSlotsListItemData* data = SlotData(tree, existing[found]);
            if (!data->answers || !(*data->answers == *want.answers))
            {
                Node(existing[found], SlotNode(want.slotID, *want.answers));
                if (want.answers->TokenRead())
                    data->mechanisms = MechanismTableOf(*want.answers);
                else if (replaceTables)
                    data->mechanisms.clear();
                data->answers = std::move(want.answers);
            }
            ++next;
        }
        for (; next < existing.size(); ++next)
            Delete(existing[next]);
    }

    // The root (made when the tree has none) with that text.
    wxTreeItemId Root(const wxTreeItemId& root, const wxString& text)
    {
        if (!root.IsOk())
        {
            Change();
            tree->DeleteAllItems();
            return tree->AddRoot(text, SLOT_IMG_ROOT);
        }
        Text(root, text);
        Image(root, SLOT_IMG_ROOT);
        Bold(root, false);
        return root;
    }

    // A new slot node at position under root, with its subtree and item data.
    wxTreeItemId InsertSlot(const wxTreeItemId& root, size_t position, SlotRead& slot)
    {
        auto data = std::make_unique<CSlotsListItemData>(slot.slotID);
        const NodeText made = SlotNode(slot.slotID, *slot.answers);
        if (slot.answers->TokenRead())
            data->mechanisms = MechanismTableOf(*slot.answers);
        data->answers = std::move(slot.answers);
        Change();
        const wxTreeItemId node = tree->InsertItem(root, position, made.text, made.image, -1, data.release());
        Fill(node, made);
        return node;
    }

private:
    void Change()
    {
        if (!frozen)
        {
            tree->Freeze();
            frozen = true;
        }
    }

    std::vector<wxTreeItemId> ChildrenOf(const wxTreeItemId& parent) const
    {
        std::vector<wxTreeItemId> children;
        children.reserve(tree->GetChildrenCount(parent, false));
        wxTreeItemIdValue cookie;
        for (wxTreeItemId child = tree->GetFirstChild(parent, cookie); child.IsOk();
             child = tree->GetNextChild(parent, cookie))
            children.push_back(child);
        return children;
    }

    void Insert(const wxTreeItemId& parent, size_t position, const NodeText& want)
    {
        Change();
        Fill(tree->InsertItem(parent, position, want.text, want.image), want);
    }

    // Bold mark and children of a node just added.
    void Fill(const wxTreeItemId& item, const NodeText& want)
    {
        if (want.bold)
            tree->SetItemBold(item);
        for (const NodeText& child : want.children)
            Fill(tree->AppendItem(item, child.text, child.image), child);
    }

    wxTreeCtrl* tree;
    bool frozen = false;
};

} // namespace

wxString SlotFlagsLine(CK_FLAGS flags)
{
    wxString text = L"Flags = ";
    if (flags & CKF_HW_SLOT)
        text += L"CKF_HW_SLOT ";
    if (flags & CKF_REMOVABLE_DEVICE)
        text += L"CKF_REMOVABLE_DEVICE ";
    if (flags & CKF_TOKEN_PRESENT)
        text += L"CKF_TOKEN_PRESENT ";
    const CK_FLAGS rest = flags & ~static_cast<CK_FLAGS>(CKF_HW_SLOT | CKF_REMOVABLE_DEVICE | CKF_TOKEN_PRESENT);
    if (rest)
        text += L"Unknown(" + Hex8(rest) + L")";
    return text;
}

wxString MechanismFlagsLine(CK_FLAGS flags)
{
    wxString text = L"Flags = ";
    if (flags == 0)
        return text + L"0";
    for (const FlagName& flag : mechanismFlagNames)
        if (flags & flag.bit)
            text += flag.name;
    return text;
}

wxString MemoryLine(const wxString& name, CK_ULONG bytes)
{
    if (bytes == CK_UNAVAILABLE_INFORMATION)
        return name + L" = Unavailable Information";
    return name + L" = " + SignedDec(bytes) + L" Bytes (" + SignedDec(bytes >> 10) + L" KB)";
}

void SlotCommands::OnRefreshSlots(wxCommandEvent&)
{
    RefreshSlotTree();
}

// The module is read first, with the calls (and in the order) that building
// the tree afresh makes; then the tree is brought in line with the answers in
// place: nodes that still show the same thing are kept, changed texts change,
// and only what came or went is added or deleted. The result is the tree a
// rebuild gives.
void SlotCommands::RefreshSlotTree()
{
    wxTreeCtrl* tree = Tree();
    if (!frame.RequireModule())
        return;
    wxMutexLocker lock(treeLock);
    BusyCursor busy;

    const auto run = std::make_shared<SlotListRead>();
    const CK_RV runRv = frame.Cryptoki().RunGroup("C_GetSlotList", run);
    // A run the module was given up in leaves nothing: as a failed slot count.
    const CK_RV rv = runRv != CKR_OK ? runRv : run->rv;
    if (runRv != CKR_OK || (rv != CKR_OK && !run->listFailed))
    {
        tree->DeleteAllItems();
        root = wxTreeItemId();
        ShowError(frame.Window(), L"Error " + ReturnCodeText(rv) + L" while getting slots");
    }
    else if (run->count == 0)
    {
        TreeEdit edit(tree);
        root = edit.Root(root, L"No Slots");
        edit.Children(root, {});
        frame.ShowStatus(L"No Slots", 1);
    }
    else
    {
        const std::vector<CK_SLOT_ID>& slots = run->slots;
        if (rv != CKR_OK)
        {
            const wxString text = L"Error " + ReturnCodeText(rv) + L" while getting slots";
            TreeEdit edit(tree);
            root = edit.Root(root, text);
            edit.Children(root, {});
            frame.ShowStatus(text, 1);
        }
        else
        {
            std::vector<SlotRead>& read = run->read;
            // Slot nodes stay in ascending order of slot identifier; slots
            // listed twice keep the module's order.
            std::stable_sort(read.begin(), read.end(),
                             [](const SlotRead& a, const SlotRead& b) { return a.slotID < b.slotID; });
            {
                TreeEdit edit(tree);
                root = edit.Root(root, SignedDec(slots.size()) + L" slots found");
                edit.Slots(root, read, true);
                tree->Expand(root);
            }
            frame.UpdateStatusCounts();
        }
    }
    frame.ShowPage(PAGE_SLOTS);
}

void SlotCommands::AddSlotNode(CK_SLOT_ID slotID)
{
    wxTreeCtrl* tree = Tree();
    wxMutexLocker lock(treeLock);
    if (!root.IsOk())
        return;

    SlotRead slot;
    slot.slotID = slotID;
    if (!ReadSlot(frame.Cryptoki(), slotID, *slot.answers))
        return;

    // Slot nodes stay in ascending order of slot identifier.
    size_t position = 0;
    wxTreeItemIdValue cookie;
    for (wxTreeItemId child = tree->GetFirstChild(root, cookie); child.IsOk();
         child = tree->GetNextChild(root, cookie), ++position)
    {
        CSlotsListItemData* other = SlotData(tree, child);
        if (other && other->slotID > slotID)
            break;
    }
    TreeEdit(tree).InsertSlot(root, position, slot);
}

void SlotCommands::FillSlotDetails(const wxTreeItemId& node, CK_SLOT_ID slotID, const CK_SLOT_INFO& info,
                                   CSlotsListItemData* data)
{
    wxMutexLocker lock(treeLock);
    auto answers = std::make_unique<SlotAnswers>();
    answers->info = info;
    ReadSlotDetails(frame.Cryptoki(), slotID, *answers);
    NodeText details;
    DetailsNode(slotID, *answers, details);
    TreeEdit edit(Tree());
    edit.Image(node, details.image);
    edit.Children(node, details.children);
    // Without token information the node keeps the table it had, which its
    // answers then no longer describe.
    if (answers->TokenRead())
    {
        data->mechanisms = MechanismTableOf(*answers);
        data->answers = std::move(answers);
    }
    else
        data->answers.reset();
}

void SlotCommands::UpdateSlotNode(CK_SLOT_ID slotID)
{
    wxTreeCtrl* tree = Tree();
    wxMutexLocker lock(treeLock);
    // Without a root (the last refresh could not list the slots) there is nothing
    // to update; the next refresh rebuilds the tree.
    if (!root.IsOk())
        return;

    wxTreeItemId node;
    wxTreeItemIdValue cookie;
    for (wxTreeItemId child = tree->GetFirstChild(root, cookie); child.IsOk();
         child = tree->GetNextChild(root, cookie))
    {
        CSlotsListItemData* data = SlotData(tree, child);
        if (data && data->slotID == slotID)
        {
            node = child;
            break;
        }
    }

    TreeEdit edit(tree);
    if (!node.IsOk())
    {
        AddSlotNode(slotID);
    }
    else
    {
        CK_SLOT_INFO info{};
        const CK_RV rv = frame.Cryptoki().C_GetSlotInfo(slotID, &info);
        if (rv == CKR_SLOT_ID_INVALID)
        {
            edit.Delete(node);
        }
        else if (rv == CKR_OK)
        {
            FillSlotDetails(node, slotID, info, SlotData(tree, node));
            // The node may still show an earlier error text.
            edit.Text(node, FixedFieldText(info.slotDescription, true));
        }
        else
        {
            edit.Node(node, NodeText{SlotErrorText(slotID, rv), SLOT_IMG_SLOT_ERROR, true, {}});
            SlotData(tree, node)->answers.reset();
        }
    }
    edit.Text(root, SignedDec(tree->GetChildrenCount(root, false)) + L" slots found");
}

SlotCommands::SlotCommands(FrameServices& frame, SlotsPage& slotsPage, TokensPage& tokensPage)
    : frame(frame), slotsPage(slotsPage), tokensPage(tokensPage)
{
}

wxTreeCtrl* SlotCommands::Tree() const
{
    return slotsPage.slotTree;
}

size_t SlotCommands::SlotCount() const
{
    return root.IsOk() ? Tree()->GetChildrenCount(root, false) : 0;
}

void SlotCommands::Reset()
{
    wxMutexLocker lock(treeLock);
    Tree()->DeleteAllItems();
    root = Tree()->AddRoot("No Slots", 0);
}

void SlotCommands::OnWaitCalledEvent(wxCommandEvent&)
{
    wxLogVerbose("%s", "C_WaitForSlotEvent called in blocking mode");
}

void SlotCommands::OnSlotChangeEvent(wxCommandEvent& event)
{
    BusyCursor busy;
    const CK_SLOT_ID slot = Payload(event);
    UpdateSlotNode(slot);
    wxLogVerbose("%s", "C_WaitForSlotEvent: Event detected on slot " + SignedDec(slot));
}

void SlotCommands::OnWaitReturnedEvent(wxCommandEvent& event)
{
    wxLogVerbose("%s", "C_WaitForSlotEvent returned error " + ReturnCodeText(Payload(event)) +
                           "\n\tstopping slots listening thread");
}
