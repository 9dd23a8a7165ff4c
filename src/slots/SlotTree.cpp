// Building and updating the slot tree of the "Slots Management" page.
#include "slots/SlotTree.h"

#include "cryptoki/CryptokiObject.h"
#include "cryptoki/FixedText.h"
#include "slots/SlotCommands.h"
#include "slots/SlotsPage.h"
#include "common/FrameServices.h"
#include "common/Ids.h"
#include "common/Prompts.h"
#include "vocab/Names.h"

#include <vector>
#include <wx/event.h>
#include <wx/log.h>
#include <wx/treectrl.h>
#include <wx/utils.h>
#include <wx/wupdlock.h>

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

void SlotCommands::RefreshSlotTree()
{
    wxTreeCtrl* tree = Tree();
    if (!frame.RequireModule())
        return;
    wxMutexLocker lock(treeLock);
    wxBusyCursor busy;
    // One repaint for the whole rebuild instead of one per node.
    wxWindowUpdateLocker noUpdates(tree);

    tree->DeleteAllItems();
    root = wxTreeItemId();

    CK_ULONG count = 0;
    CK_RV rv = frame.Cryptoki().C_GetSlotList(CK_FALSE, nullptr, &count);
    if (rv != CKR_OK)
    {
        ShowError(frame.Window(), L"Error " + ReturnCodeText(rv) + L" while getting slots");
    }
    else if (count == 0)
    {
        root = tree->AddRoot(L"No Slots", SLOT_IMG_ROOT);
        frame.ShowStatus(L"No Slots", 1);
    }
    else
    {
        std::vector<CK_SLOT_ID> slots;
        rv = SizeForCount(slots, count);
        if (rv == CKR_OK)
            rv = frame.Cryptoki().C_GetSlotList(CK_FALSE, slots.data(), &count);
        if (rv != CKR_OK)
        {
            const wxString text = L"Error " + ReturnCodeText(rv) + L" while getting slots";
            root = tree->AddRoot(text, SLOT_IMG_ROOT);
            frame.ShowStatus(text, 1);
        }
        else
        {
            // The root counts the slots listed, never a count the module
            // claims beyond the list it filled.
            slots.resize(std::min<CK_ULONG>(count, slots.size()));
            root = tree->AddRoot(SignedDec(slots.size()) + L" slots found", SLOT_IMG_ROOT);
            for (CK_SLOT_ID slot : slots)
                AddSlotNode(slot);
            tree->Expand(root);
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

    auto data = std::make_unique<CSlotsListItemData>(slotID);
    CK_SLOT_INFO info;
    const CK_RV rv = frame.Cryptoki().C_GetSlotInfo(slotID, &info);
    if (rv == CKR_SLOT_ID_INVALID)
        return;
    const wxString text = rv == CKR_OK ? FixedFieldText(info.slotDescription, true) : SlotErrorText(slotID, rv);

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
    CSlotsListItemData* slotData = data.get();
    const wxTreeItemId node = tree->InsertItem(root, position, text, rv == CKR_OK ? -1 : SLOT_IMG_SLOT_ERROR,
                                                   -1, data.release());
    tree->SetItemBold(node);
    if (rv == CKR_OK)
        FillSlotDetails(node, slotID, info, slotData);
}

void SlotCommands::FillSlotDetails(const wxTreeItemId& node, CK_SLOT_ID slotID, const CK_SLOT_INFO& info,
                                   CSlotsListItemData* data)
{
    wxMutexLocker lock(treeLock);
    wxTreeCtrl* tree = Tree();
    const bool tokenPresent = (info.flags & CKF_TOKEN_PRESENT) != 0;
    if (!tokenPresent)
        tree->SetItemImage(node, SLOT_IMG_NO_TOKEN);

    auto line = [tree](const wxTreeItemId& parent, const wxString& text, int image) {
        return tree->AppendItem(parent, text, image);
    };
    line(node, L"ID = " + SignedDec(slotID), SLOT_IMG_INFO);
    line(node, L"Manufacturer = " + FixedFieldText(info.manufacturerID, false), SLOT_IMG_INFO);
    line(node, L"Harware version = " + Version(info.hardwareVersion), SLOT_IMG_INFO);
    line(node, L"Firmware version = " + Version(info.firmwareVersion), SLOT_IMG_INFO);
    line(node, SlotFlagsLine(info.flags), SLOT_IMG_INFO);
    if (!tokenPresent)
        return;

    CK_TOKEN_INFO token;
    CK_RV rv = frame.Cryptoki().C_GetTokenInfo(slotID, &token);
    if (rv != CKR_OK)
    {
        const bool unrecognized = rv == CKR_TOKEN_NOT_RECOGNIZED;
        tree->SetItemImage(node, unrecognized ? SLOT_IMG_TOKEN_NOT_RECOGNIZED : SLOT_IMG_TOKEN_ERROR);
        const wxTreeItemId error = line(node, L"Token : Error " + ReturnCodeText(rv) + L" while getting token information",
                                        unrecognized ? SLOT_IMG_TOKEN_NOT_RECOGNIZED_NODE : SLOT_IMG_TOKEN_ERROR_NODE);
        tree->SetItemBold(error);
        return;
    }
    tree->SetItemImage(node, SLOT_IMG_TOKEN);
    const wxString label = FixedFieldText(token.label, true);
    const wxTreeItemId tokenNode = line(node, L"Token : " + label, SLOT_IMG_TOKEN_NODE);
    tree->SetItemBold(tokenNode);
    line(tokenNode, L"Label = " + label, SLOT_IMG_INFO);
    line(tokenNode, L"Manufacturer = " + FixedFieldText(token.manufacturerID, true), SLOT_IMG_INFO);
    line(tokenNode, L"Model = " + FixedFieldText(token.model, true), SLOT_IMG_INFO);
    line(tokenNode, L"Serial nbre = " + FixedFieldText(token.serialNumber, true), SLOT_IMG_INFO);
    line(tokenNode, L"Flags = " + TokenFlagsText(token.flags), SLOT_IMG_INFO);
    line(tokenNode, L"Max Session Count = " + SignedDec(token.ulMaxSessionCount), SLOT_IMG_INFO);
    line(tokenNode, L"Session Count = " + SignedDec(token.ulSessionCount), SLOT_IMG_INFO);
    line(tokenNode, L"Max RW Session Count = " + SignedDec(token.ulMaxRwSessionCount), SLOT_IMG_INFO);
    line(tokenNode, L"RW Session Count = " + SignedDec(token.ulRwSessionCount), SLOT_IMG_INFO);
    line(tokenNode, L"Max PIN Length = " + SignedDec(token.ulMaxPinLen), SLOT_IMG_INFO);
    line(tokenNode, L"Min PIN Length = " + SignedDec(token.ulMinPinLen), SLOT_IMG_INFO);
    line(tokenNode, MemoryLine(L"Total Public Memory", token.ulTotalPublicMemory), SLOT_IMG_INFO);
    line(tokenNode, MemoryLine(L"Free Public Memory", token.ulFreePublicMemory), SLOT_IMG_INFO);
    line(tokenNode, MemoryLine(L"Total Private Memory", token.ulTotalPrivateMemory), SLOT_IMG_INFO);
    line(tokenNode, MemoryLine(L"Free Private Memory", token.ulFreePrivateMemory), SLOT_IMG_INFO);
    line(tokenNode, L"Hardware Version = " + Version(token.hardwareVersion), SLOT_IMG_INFO);
    line(tokenNode, L"Firmware Version = " + Version(token.firmwareVersion), SLOT_IMG_INFO);

    CMechanismTable table;
    CK_ULONG count = 0;
    std::vector<CK_MECHANISM_TYPE> types;
    rv = frame.Cryptoki().C_GetMechanismList(slotID, nullptr, &count);
    if (rv == CKR_OK && count != 0)
        rv = SizeForCount(types, count);
    if (rv == CKR_OK && count != 0)
    {
        rv = frame.Cryptoki().C_GetMechanismList(slotID, types.data(), &count);
        types.resize(std::min<CK_ULONG>(count, types.size()));
    }
    if (rv != CKR_OK)
    {
        const wxTreeItemId error = line(
            tokenNode, L"Error " + ReturnCodeText(rv) + L" while retreiving mechanisms supported by the token",
            SLOT_IMG_MECHANISMS);
        tree->SetItemBold(error);
    }
    else
    {
        const wxTreeItemId mechanisms = line(tokenNode, SignedDec(types.size()) + L" mechanisms supported",
                                             SLOT_IMG_MECHANISMS);
        tree->SetItemBold(mechanisms);
        for (CK_MECHANISM_TYPE type : types)
        {
            const wxTreeItemId mechanism = line(mechanisms, MechanismName(type), SLOT_IMG_MECHANISM);
            CK_MECHANISM_INFO mechanismInfo;
            const CK_RV infoRv = frame.Cryptoki().C_GetMechanismInfo(slotID, type, &mechanismInfo);
            if (infoRv != CKR_OK)
            {
                line(mechanism, L"Error " + ReturnCodeText(infoRv) + L" while reading mechanism information",
                     SLOT_IMG_MECHANISM_LINE);
                continue;
            }
            line(mechanism, L"Min Key Size = " + SignedDec(mechanismInfo.ulMinKeySize), SLOT_IMG_MECHANISM_LINE);
            line(mechanism, L"Max Key Size = " + SignedDec(mechanismInfo.ulMaxKeySize), SLOT_IMG_MECHANISM_LINE);
            line(mechanism, MechanismFlagsLine(mechanismInfo.flags), SLOT_IMG_MECHANISM_LINE);
            table[type] = mechanismInfo;
        }
    }
    data->mechanisms = std::move(table);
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

    if (!node.IsOk())
    {
        AddSlotNode(slotID);
    }
    else
    {
        CK_SLOT_INFO info;
        const CK_RV rv = frame.Cryptoki().C_GetSlotInfo(slotID, &info);
        if (rv == CKR_SLOT_ID_INVALID)
        {
            tree->Delete(node);
        }
        else
        {
            tree->DeleteChildren(node);
            if (rv == CKR_OK)
            {
                // The node may still show an earlier error text.
                tree->SetItemText(node, FixedFieldText(info.slotDescription, true));
                FillSlotDetails(node, slotID, info, SlotData(tree, node));
            }
            else
            {
                tree->SetItemText(node, SlotErrorText(slotID, rv));
                tree->SetItemImage(node, SLOT_IMG_SLOT_ERROR);
                tree->SetItemBold(node);
            }
        }
    }
    tree->SetItemText(root, SignedDec(tree->GetChildrenCount(root, false)) + L" slots found");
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
    wxBusyCursor busy;
    const CK_SLOT_ID slot = Payload(event);
    UpdateSlotNode(slot);
    wxLogVerbose("%s", "C_WaitForSlotEvent: Event detected on slot " + SignedDec(slot));
}

void SlotCommands::OnWaitReturnedEvent(wxCommandEvent& event)
{
    wxLogVerbose("%s", "C_WaitForSlotEvent returned error " + ReturnCodeText(Payload(event)) +
                           "\n\tstopping slots listening thread");
}
