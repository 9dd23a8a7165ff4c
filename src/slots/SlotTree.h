// The slot tree: one node per slot with its information, its token and the
// token's mechanisms. Slot nodes carry CSlotsListItemData.
#pragma once

#include "slots/MechanismTable.h"

#include <memory>
#include <p11-kit/pkcs11.h>
#include <wx/string.h>
#include <wx/treebase.h>

// What the module answered about one slot (defined with the tree's code).
struct SlotAnswers;

class CSlotsListItemData : public wxTreeItemData
{
public:
    explicit CSlotsListItemData(CK_SLOT_ID slot);
    ~CSlotsListItemData() override;

    CK_SLOT_ID slotID;
    CMechanismTable mechanisms;
    // The answers the node and its table were last made from; null when they
    // are not known. A refresh that gets the same answers leaves the node as it is.
    std::unique_ptr<const SlotAnswers> answers;
};

// Images of the slot tree's image list.
enum SlotImage
{
    SLOT_IMG_ROOT, SLOT_IMG_NO_TOKEN, SLOT_IMG_SLOT_ERROR, SLOT_IMG_TOKEN, SLOT_IMG_TOKEN_ERROR,
    SLOT_IMG_TOKEN_NOT_RECOGNIZED, SLOT_IMG_INFO, SLOT_IMG_TOKEN_NODE, SLOT_IMG_TOKEN_ERROR_NODE,
    SLOT_IMG_TOKEN_NOT_RECOGNIZED_NODE, SLOT_IMG_MECHANISMS, SLOT_IMG_MECHANISM, SLOT_IMG_MECHANISM_LINE
};

// "Flags = " line of a slot node: the three slot flags, then "Unknown(0x%.8X)" of other bits.
wxString SlotFlagsLine(CK_FLAGS flags);
// "Flags = " line under a mechanism node.
wxString MechanismFlagsLine(CK_FLAGS flags);
// One of the four memory lines ("Total Public Memory" ...).
wxString MemoryLine(const wxString& name, CK_ULONG bytes);
