// The slot tree of the "Slots Management" page: its texts, images and bold
// nodes against SoftHSM2 and the test module, slot order, failures of every
// call, the mechanism tables and the status counts.
#include "SlotFixture.h"

#include "slots/MechanismTable.h"
#include "slots/SlotTree.h"
#include "common/Ids.h"
#include "vocab/Names.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <wx/aui/auibook.h>
#include <wx/regex.h>
#include <wx/treectrl.h>

namespace {

// ---- reference texts, written independently of the tree code ----

wxString Dec(CK_ULONG value)
{
    return wxString::Format("%lld", static_cast<long long>(value));
}

wxString Version(const CK_VERSION& version)
{
    char text[16];
    std::snprintf(text, sizeof text, "%d.%.2d", version.major, version.minor);
    return text;
}

wxString Field(const CK_UTF8CHAR* field, size_t size, bool trim)
{
    std::string bytes(reinterpret_cast<const char*>(field), size);
    if (trim)
        bytes.erase(bytes.find_last_not_of(' ') + 1);
    return wxString::FromUTF8(bytes.data(), bytes.size());
}

wxString MemoryText(const char* name, CK_ULONG bytes)
{
    if (bytes == CK_UNAVAILABLE_INFORMATION)
        return wxString(name) + " = Unavailable Information";
    return wxString(name) + " = " + Dec(bytes) + " Bytes (" + Dec(bytes / 1024) + " KB)";
}

wxString SlotFlagsText(CK_FLAGS flags)
{
    wxString text = "Flags = ";
    if (flags & 0x4)
        text += "CKF_HW_SLOT ";
    if (flags & 0x2)
        text += "CKF_REMOVABLE_DEVICE ";
    if (flags & 0x1)
        text += "CKF_TOKEN_PRESENT ";
    if (flags & ~CK_FLAGS(0x7))
        text += wxString::Format("Unknown(0x%.8llX)", static_cast<unsigned long long>(flags & ~CK_FLAGS(0x7)));
    return text;
}

wxString MechanismFlagsText(CK_FLAGS flags)
{
    static const std::pair<CK_FLAGS, const char*> names[] = {
        {0x1, " CKF_HW"},           {0x100, " CKF_ENCRYPT"},        {0x200, " CKF_DECRYPT"},
        {0x400, " CKF_DIGEST"},     {0x800, " CKF_SIGN"},           {0x1000, " CKF_SIGN_RECOVER"},
        {0x2000, " CKF_VERIFY"},    {0x4000, " CKF_VERIFY_RECOVER"}, {0x8000, " CKF_GENERATE"},
        {0x10000, " CKF_GENERATE_KEY_PAIR"}, {0x20000, " CKF_WRAP"}, {0x40000, " CKF_UNWRAP"},
        {0x80000, " CKF_DERIVE"},   {0x80000000, " CKF_EXTENSION"},
    };
    wxString text = "Flags = ";
    if (flags == 0)
        return text + "0";
    for (const auto& [bit, name] : names)
        if (flags & bit)
            text += name;
    return text;
}

// The expected dump of every slot node of a module, read with direct calls,
// and the mechanism table each slot should carry.
struct ExpectedTree
{
    wxString dump;
    std::map<CK_SLOT_ID, std::map<CK_MECHANISM_TYPE, CK_MECHANISM_INFO>> tables;
};

ExpectedTree ReadModule(CK_FUNCTION_LIST_PTR f)
{
    using L = wxString;
    ExpectedTree expected;
    CK_ULONG count = 0;
    EXPECT_EQ(f->C_GetSlotList(CK_FALSE, nullptr, &count), CKR_OK);
    std::vector<CK_SLOT_ID> slots(count);
    EXPECT_EQ(f->C_GetSlotList(CK_FALSE, slots.data(), &count), CKR_OK);
    std::sort(slots.begin(), slots.end());
    expected.dump = SlotTest::Line(0, 0, false, Dec(count) + " slots found");
    auto line = [&](int depth, int image, const L& text, bool bold = false) {
        expected.dump += SlotTest::Line(depth, image, bold, text);
    };
    for (CK_SLOT_ID slot : slots)
    {
        CK_SLOT_INFO info;
        EXPECT_EQ(f->C_GetSlotInfo(slot, &info), CKR_OK);
        CK_TOKEN_INFO token;
        const bool present = info.flags & CKF_TOKEN_PRESENT;
        EXPECT_TRUE(present) << "SoftHSM2 slots always hold a token";
        EXPECT_EQ(f->C_GetTokenInfo(slot, &token), CKR_OK);
        line(1, 3, Field(info.slotDescription, sizeof info.slotDescription, true), true);
        line(2, 6, "ID = " + Dec(slot));
        line(2, 6, "Manufacturer = " + Field(info.manufacturerID, sizeof info.manufacturerID, false));
        line(2, 6, "Harware version = " + Version(info.hardwareVersion));
        line(2, 6, "Firmware version = " + Version(info.firmwareVersion));
        line(2, 6, SlotFlagsText(info.flags));
        const L label = Field(token.label, sizeof token.label, true);
        line(2, 7, "Token : " + label, true);
        line(3, 6, "Label = " + label);
        line(3, 6, "Manufacturer = " + Field(token.manufacturerID, sizeof token.manufacturerID, true));
        line(3, 6, "Model = " + Field(token.model, sizeof token.model, true));
        line(3, 6, "Serial nbre = " + Field(token.serialNumber, sizeof token.serialNumber, true));
        line(3, 6, "Flags = " + TokenFlagsText(token.flags));
        line(3, 6, "Max Session Count = " + Dec(token.ulMaxSessionCount));
        line(3, 6, "Session Count = " + Dec(token.ulSessionCount));
        line(3, 6, "Max RW Session Count = " + Dec(token.ulMaxRwSessionCount));
        line(3, 6, "RW Session Count = " + Dec(token.ulRwSessionCount));
        line(3, 6, "Max PIN Length = " + Dec(token.ulMaxPinLen));
        line(3, 6, "Min PIN Length = " + Dec(token.ulMinPinLen));
        line(3, 6, MemoryText("Total Public Memory", token.ulTotalPublicMemory));
        line(3, 6, MemoryText("Free Public Memory", token.ulFreePublicMemory));
        line(3, 6, MemoryText("Total Private Memory", token.ulTotalPrivateMemory));
        line(3, 6, MemoryText("Free Private Memory", token.ulFreePrivateMemory));
        line(3, 6, "Hardware Version = " + Version(token.hardwareVersion));
        line(3, 6, "Firmware Version = " + Version(token.firmwareVersion));

        CK_ULONG mechanismCount = 0;
        EXPECT_EQ(f->C_GetMechanismList(slot, nullptr, &mechanismCount), CKR_OK);
        std::vector<CK_MECHANISM_TYPE> types(mechanismCount);
        EXPECT_EQ(f->C_GetMechanismList(slot, types.data(), &mechanismCount), CKR_OK);
        line(3, 10, Dec(mechanismCount) + " mechanisms supported", true);
        auto& table = expected.tables[slot];
        for (CK_MECHANISM_TYPE type : types)
        {
            // Zeroed: SoftHSM2 adds some flags to what the structure holds.
            CK_MECHANISM_INFO mechanism{};
            EXPECT_EQ(f->C_GetMechanismInfo(slot, type, &mechanism), CKR_OK);
            line(4, 11, MechanismName(type));
            line(5, 12, "Min Key Size = " + Dec(mechanism.ulMinKeySize));
            line(5, 12, "Max Key Size = " + Dec(mechanism.ulMaxKeySize));
            line(5, 12, MechanismFlagsText(mechanism.flags));
            table[type] = mechanism;
        }
    }
    return expected;
}

void ExpectSameTable(const CMechanismTable& actual, const std::map<CK_MECHANISM_TYPE, CK_MECHANISM_INFO>& expected)
{
    ASSERT_EQ(actual.size(), expected.size());
    for (const auto& [type, info] : expected)
    {
        SCOPED_TRACE(MechanismName(type).ToStdString());
        auto found = actual.find(type);
        ASSERT_NE(found, actual.end());
        EXPECT_EQ(found->second.ulMinKeySize, info.ulMinKeySize);
        EXPECT_EQ(found->second.ulMaxKeySize, info.ulMaxKeySize);
        EXPECT_EQ(found->second.flags, info.flags);
    }
}

// Every node of the tree below item has no selected-state image.
void ExpectNoSelectedImages(wxTreeCtrl* tree, const wxTreeItemId& item)
{
    EXPECT_EQ(tree->GetItemImage(item, wxTreeItemIcon_Selected), -1) << tree->GetItemText(item);
    wxTreeItemIdValue cookie;
    for (wxTreeItemId child = tree->GetFirstChild(item, cookie); child.IsOk(); child = tree->GetNextChild(item, cookie))
        ExpectNoSelectedImages(tree, child);
}

} // namespace

// ---- the text helpers ----

TEST(SlotTreeLines, MechanismFlags)
{
    const struct
    {
        CK_FLAGS flags;
        const char* text;
    } cases[] = {
        {0, "Flags = 0"},
        {CKF_SIGN | CKF_VERIFY, "Flags =  CKF_SIGN CKF_VERIFY"},
        {CKF_EXTENSION | CKF_HW, "Flags =  CKF_HW CKF_EXTENSION"},
        {0xFFFFF | CKF_EXTENSION,
         "Flags =  CKF_HW CKF_ENCRYPT CKF_DECRYPT CKF_DIGEST CKF_SIGN CKF_SIGN_RECOVER CKF_VERIFY "
         "CKF_VERIFY_RECOVER CKF_GENERATE CKF_GENERATE_KEY_PAIR CKF_WRAP CKF_UNWRAP CKF_DERIVE CKF_EXTENSION"},
        // Bits without a name are not shown, not even as "0".
        {0x2 | 0x100000, "Flags = "},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MechanismFlagsLine(c.flags), c.text) << std::hex << c.flags;
}

TEST(SlotTreeLines, SlotFlags)
{
    const struct
    {
        CK_FLAGS flags;
        const char* text;
    } cases[] = {
        {0, "Flags = "},
        {CKF_TOKEN_PRESENT | CKF_REMOVABLE_DEVICE | CKF_HW_SLOT,
         "Flags = CKF_HW_SLOT CKF_REMOVABLE_DEVICE CKF_TOKEN_PRESENT "},
        {CKF_TOKEN_PRESENT | 0x80, "Flags = CKF_TOKEN_PRESENT Unknown(0x00000080)"},
        {0x1000000000ul, "Flags = Unknown(0x1000000000)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SlotFlagsLine(c.flags), c.text) << std::hex << c.flags;
}

TEST(SlotTreeLines, Memory)
{
    const struct
    {
        CK_ULONG bytes;
        const char* text;
    } cases[] = {
        {CK_UNAVAILABLE_INFORMATION, "Free Public Memory = Unavailable Information"},
        {1048576, "Free Public Memory = 1048576 Bytes (1024 KB)"},
        {1023, "Free Public Memory = 1023 Bytes (0 KB)"},
        {0, "Free Public Memory = 0 Bytes (0 KB)"},
        // All ones in 32 bits is a real size on this platform, not the marker.
        {0xFFFFFFFFul, "Free Public Memory = 4294967295 Bytes (4194303 KB)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MemoryLine("Free Public Memory", c.bytes), c.text) << c.bytes;
}

TEST(MechanismTable, MechanismsWithFlagsKeepsEntriesSharingABit)
{
    CMechanismTable table;
    table[CKM_SHA256_RSA_PKCS] = {1024, 4096, CKF_SIGN | CKF_VERIFY};
    table[CKM_RSA_X_509] = {512, 2048, CKF_SIGN_RECOVER | CKF_ENCRYPT};
    table[CKM_SHA_1] = {0, 0, CKF_DIGEST};
    table[CKM_AES_KEY_GEN] = {16, 32, CKF_GENERATE};
    table[CKM_RSA_PKCS] = {512, 4096, CKF_SIGN | CKF_DECRYPT};

    const struct
    {
        CK_FLAGS flags;
        std::vector<CK_MECHANISM_TYPE> types;
    } cases[] = {
        {CKF_SIGN | CKF_SIGN_RECOVER, {CKM_RSA_PKCS, CKM_RSA_X_509, CKM_SHA256_RSA_PKCS}},
        {CKF_DIGEST, {CKM_SHA_1}},
        {CKF_GENERATE, {CKM_AES_KEY_GEN}},
        {CKF_WRAP, {}},
        {0, {}},
    };
    for (const auto& c : cases)
    {
        const CMechanismTable selected = table.MechanismsWithFlags(c.flags);
        std::vector<CK_MECHANISM_TYPE> types;
        for (const auto& [type, info] : selected)
        {
            types.push_back(type);
            EXPECT_EQ(info.ulMinKeySize, table[type].ulMinKeySize);
            EXPECT_EQ(info.ulMaxKeySize, table[type].ulMaxKeySize);
            EXPECT_EQ(info.flags, table[type].flags);
        }
        EXPECT_EQ(types, c.types) << std::hex << c.flags;
    }
    EXPECT_EQ(table.size(), 5u) << "the table itself is left alone";
}

// ---- the tree through the main window ----

// A real SoftHSM2 module with an initialized token (whose label carries format
// characters) and its free slot: every node, image and bold mark as the
// module's own answers dictate, the tables of the item data, the status counts.
TEST_F(SlotTest, SoftHsmTreeMatchesTheModuleExactly)
{
    std::string output;
    ASSERT_TRUE(env.InitToken("Key%sstead %d%n 100%", "12345678", "1111", nullptr, &output)) << output;
    Menu(ID_DISABLE_WAIT_THREAD);
    LoadAndInitialize(SoftHsmEnv::ModulePath());

    LoadedModule direct(SoftHsmEnv::ModulePath());
    ASSERT_NE(direct.List(), nullptr) << direct.Error();
    const ExpectedTree expected = ReadModule(direct.List());
    ASSERT_EQ(expected.tables.size(), 2u) << "the initialized token and the free slot";
    EXPECT_NE(expected.dump.Find("  [7]* Token : Key%sstead %d%n 100%\n"), wxNOT_FOUND);
    EXPECT_NE(expected.dump.Find("  [11] CKM_SHA256_RSA_PKCS\n"), wxNOT_FOUND);

    EXPECT_EQ(Dump(), expected.dump);
    for (const auto& [slot, table] : expected.tables)
    {
        const wxTreeItemId node = SlotNode(slot);
        ASSERT_TRUE(node.IsOk()) << slot;
        SCOPED_TRACE(slot);
        ExpectSameTable(SlotData(node)->mechanisms, table);
        std::map<CK_MECHANISM_TYPE, CK_MECHANISM_INFO> signing;
        for (const auto& [type, info] : table)
            if (info.flags & (CKF_SIGN | CKF_SIGN_RECOVER))
                signing[type] = info;
        ASSERT_FALSE(signing.empty());
        ExpectSameTable(SlotData(node)->mechanisms.MechanismsWithFlags(CKF_SIGN | CKF_SIGN_RECOVER), signing);
    }
    ExpectNoSelectedImages(slotTree(), slotRoot());
    EXPECT_TRUE(slotTree()->IsExpanded(slotRoot()));
    EXPECT_EQ(Status(1), "2 slots present");
    EXPECT_EQ(Status(2), "No Sessions");

    // The button rebuilds the same tree, and brings the page to the front.
    ShowPage(PAGE_DIGEST);
    Click(ID_REFRESH_SLOTS);
    EXPECT_EQ(Dump(), expected.dump);
    EXPECT_EQ(frame->Notebook()->GetSelection(), PAGE_SLOTS);
    EXPECT_TRUE(prompts().messages.empty()) << prompts().Last();
}

TEST_F(SlotTest, TrustModuleTreeMatchesTheModuleExactly)
{
    // p11-kit's trust module: read-only tokens with the system's anchors, and
    // a module that is not SoftHSM2.
    const char* path = "/usr/lib/x86_64-linux-gnu/pkcs11/p11-kit-trust.so";
    Menu(ID_DISABLE_WAIT_THREAD);
    LoadAndInitialize(path);

    LoadedModule direct(path);
    ASSERT_NE(direct.List(), nullptr) << direct.Error();
    const ExpectedTree expected = ReadModule(direct.List());
    ASSERT_FALSE(expected.tables.empty());
    EXPECT_NE(expected.dump.Find("Token : "), wxNOT_FOUND);
    EXPECT_EQ(Dump(), expected.dump);
    EXPECT_EQ(Status(1), wxString::Format("%d slots present", static_cast<int>(expected.tables.size())));
    EXPECT_TRUE(Status(0).StartsWith("Module p11-kit-trust.so (")) << Status(0);
    EXPECT_TRUE(prompts().messages.empty()) << prompts().Last();
}

// Slots listed 3, 1, 2 show as 1, 2, 3: a slot without token with exactly its
// five lines and image 1, tokens without mechanisms, format characters in a
// label shown as they are.
TEST_F(SlotTest, VirtualSlotsInIdentifierOrderWithTheirDetails)
{
    StartTestModule({{3, "Thr%see %d%n%%"}, {1, nullptr}, {2, "Two"}}, false);

    EXPECT_EQ(Dump(), Line(0, 0, false, "3 slots found") + VirtualSlotDump(1, nullptr) + VirtualSlotDump(2, "Two") +
                          VirtualSlotDump(3, "Thr%see %d%n%%"));
    EXPECT_EQ(SlotOrder(), (std::vector<CK_SLOT_ID>{1, 2, 3}));
    EXPECT_EQ(slotTree()->GetChildrenCount(SlotNode(1), false), 5u);
    for (CK_SLOT_ID slot : {1, 2, 3})
        EXPECT_TRUE(SlotData(SlotNode(slot))->mechanisms.empty()) << slot;
    ExpectNoSelectedImages(slotTree(), slotRoot());
    EXPECT_EQ(Status(1), "3 slots present");
    EXPECT_EQ(Status(2), "No Sessions");

    // The menu item rebuilds the tree as the button does.
    tm.removeSlot(1);
    Menu(ID_UPDATE_SLOTS_INFORMATION);
    EXPECT_EQ(Dump(), Line(0, 0, false, "2 slots found") + VirtualSlotDump(2, "Two") +
                          VirtualSlotDump(3, "Thr%see %d%n%%"));
    EXPECT_EQ(Status(1), "2 slots present");
}

TEST_F(SlotTest, UnavailableCountsAndMemoryOfAToken)
{
    StartTestModule({{7, "Sizes"}}, false);
    tm.unavailableSizes(1);
    Click(ID_REFRESH_SLOTS);
    EXPECT_EQ(Dump(), Line(0, 0, false, "1 slots found") + VirtualSlotDump(7, "Sizes", true));
}

TEST_F(SlotTest, ModuleWithoutSlots)
{
    StartTestModule({{4, "Gone"}}, false);
    ASSERT_EQ(Status(1), "1 slots present");
    tm.removeSlot(4);
    Click(ID_REFRESH_SLOTS);
    EXPECT_EQ(Dump(), Line(0, 0, false, "No Slots"));
    EXPECT_EQ(Status(1), "No Slots");
    EXPECT_TRUE(prompts().messages.empty()) << prompts().Last();
}

TEST_F(SlotTest, AbsurdCountsAreNotAllocated)
{
    // A module that answers a length query with garbage: the list is not
    // allocated, the failure shows where it happened, nothing else is touched.
    StartTestModule({{4, "Token"}}, false, false);
    tm.queryCount(CK_ULONG(1) << 40);
    prompts().Clear();
    Click(ID_REFRESH_SLOTS);
    EXPECT_EQ(Dump(), Line(0, 0, false, "Error CKR_HOST_MEMORY while getting slots"));
    EXPECT_EQ(Status(1), "Error CKR_HOST_MEMORY while getting slots");
    EXPECT_TRUE(prompts().messages.empty()) << prompts().Last();
    EXPECT_TRUE(RecordsStartingWith("C_GetSlotList(FALSE, 0x0000000000000000").size() >= 1);
}

// The root counts the slots listed, whatever count the filled list claims.
TEST_F(SlotTest, RootCountsTheSlotsListed)
{
    StartTestModule({{1, "One"}, {2, nullptr}}, false);
    tm.filledCount(~CK_ULONG(0));
    Click(ID_REFRESH_SLOTS);
    EXPECT_EQ(Dump(), Line(0, 0, false, "2 slots found") + VirtualSlotDump(1, "One") + VirtualSlotDump(2, nullptr));
    EXPECT_EQ(Status(1), "2 slots present");
}

TEST_F(SlotTest, RefreshWithoutModuleOnlyWarns)
{
    Click(ID_REFRESH_SLOTS);
    ASSERT_EQ(prompts().messages.size(), 1u);
    EXPECT_EQ(prompts().messages[0].caption, "Warning");
    EXPECT_EQ(prompts().messages[0].text, "No pkcs#11 module loaded yet");
    EXPECT_EQ(Dump(), Line(0, 0, false, "No Slots"));
    EXPECT_TRUE(log->Records().empty());
}

// ---- failures of the calls that build the tree ----

struct TreeFailure
{
    const char* name;
    const char* function;
    unsigned long skip;   // calls that still go through before the failure
    CK_RV rv;
    wxString (*dump)();   // expected tree ("" for none)
    const char* status;   // expected status field 1, null when not checked
    const char* error;    // expected error box, null for none
};

std::ostream& operator<<(std::ostream& out, const TreeFailure& failure)
{
    return out << failure.name;
}

class SlotTreeFailureTest : public SlotTest, public ::testing::WithParamInterface<TreeFailure>
{
};

// Virtual slots 1 ("One") and 2 ("Two"); each failure hits the second call of
// its kind, so slot 1 shows that one slot's failure does not stop the others.
TEST_P(SlotTreeFailureTest, ShowsTheFailureWhereItHappened)
{
    const TreeFailure& failure = GetParam();
    StartTestModule({{1, "One"}, {2, "Two"}}, false);
    ASSERT_EQ(Dump(), Line(0, 0, false, "2 slots found") + VirtualSlotDump(1, "One") + VirtualSlotDump(2, "Two"));

    ASSERT_TRUE(tm.failAfter(failure.function, failure.skip, failure.rv));
    ShowPage(PAGE_RANDOM);
    prompts().Clear();
    Click(ID_REFRESH_SLOTS);

    EXPECT_EQ(Dump(), failure.dump());
    if (failure.status)
    {
        EXPECT_EQ(Status(1), failure.status);
    }
    if (failure.error)
    {
        ASSERT_EQ(prompts().messages.size(), 1u);
        EXPECT_EQ(prompts().messages[0].caption, "Error");
        EXPECT_EQ(prompts().messages[0].text, failure.error);
        EXPECT_FALSE(slotRoot().IsOk());
    }
    else
    {
        EXPECT_TRUE(prompts().messages.empty()) << prompts().Last();
    }
    EXPECT_EQ(frame->Notebook()->GetSelection(), PAGE_SLOTS);
}

namespace {

wxString SlotOneAnd(const wxString& second)
{
    return SlotTest::Line(0, 0, false, "2 slots found") + SlotTest::VirtualSlotDump(1, "One") + second;
}

// Slot 2's node and its five lines with the given node image and token flag.
wxString SlotTwoLines(int image)
{
    wxString text = SlotTest::VirtualSlotDump(2, nullptr);
    text.Replace("  [1]* Keystead", "  [" + wxString::Format("%d", image) + "]* Keystead");
    text.Replace("Flags = CKF_REMOVABLE_DEVICE \n", "Flags = CKF_REMOVABLE_DEVICE CKF_TOKEN_PRESENT \n");
    return text;
}

wxString TokenErrorDump(int slotImage, int nodeImage, const char* code)
{
    return SlotOneAnd(SlotTwoLines(slotImage) +
                      SlotTest::Line(2, nodeImage, true,
                                     wxString("Token : Error ") + code + " while getting token information"));
}

wxString MechanismListErrorDump()
{
    wxString two = SlotTest::VirtualSlotDump(2, "Two");
    two.Replace(SlotTest::Line(3, 10, true, "0 mechanisms supported"),
                SlotTest::Line(3, 10, true,
                               "Error CKR_DEVICE_ERROR while retreiving mechanisms supported by the token"));
    return SlotOneAnd(two);
}

const TreeFailure treeFailures[] = {
    {"FirstSlotList", "C_GetSlotList", 0, CKR_DEVICE_ERROR, [] { return wxString(); }, nullptr,
     "Error CKR_DEVICE_ERROR while getting slots"},
    {"SecondSlotList", "C_GetSlotList", 1, CKR_FUNCTION_FAILED,
     [] { return SlotTest::Line(0, 0, false, "Error CKR_FUNCTION_FAILED while getting slots"); },
     "Error CKR_FUNCTION_FAILED while getting slots", nullptr},
    {"SlotInfo", "C_GetSlotInfo", 1, CKR_DEVICE_ERROR,
     [] {
         return SlotOneAnd(
             SlotTest::Line(1, 2, true, "ID = 2. Error CKR_DEVICE_ERROR while getting slot information"));
     },
     "2 slots present", nullptr},
    {"SlotIdInvalid", "C_GetSlotInfo", 1, CKR_SLOT_ID_INVALID, [] { return SlotOneAnd(wxString()); },
     "1 slots present", nullptr},
    {"TokenInfo", "C_GetTokenInfo", 1, CKR_DEVICE_ERROR,
     [] { return TokenErrorDump(4, 8, "CKR_DEVICE_ERROR"); }, "2 slots present", nullptr},
    {"TokenNotRecognized", "C_GetTokenInfo", 1, CKR_TOKEN_NOT_RECOGNIZED,
     [] { return TokenErrorDump(5, 9, "CKR_TOKEN_NOT_RECOGNIZED"); }, "2 slots present", nullptr},
    {"MechanismList", "C_GetMechanismList", 1, CKR_DEVICE_ERROR, MechanismListErrorDump, "2 slots present",
     nullptr},
};

} // namespace

INSTANTIATE_TEST_SUITE_P(Calls, SlotTreeFailureTest, ::testing::ValuesIn(treeFailures),
                         [](const ::testing::TestParamInfo<TreeFailure>& info) { return info.param.name; });

// ---- mechanisms of a real token: list and information failures ----

class MechanismFailureTest : public SlotTest
{
protected:
    // SoftHSM2's free slot through the test module; its mechanism list read directly.
    void SetUp() override
    {
        SlotTest::SetUp();
        StartTestModule({}, false, false);
        ASSERT_EQ(SlotOrder().size(), 1u);
        slot = SlotOrder()[0];
        CK_ULONG count = 0;
        ASSERT_EQ(tm.List()->C_GetMechanismList(slot, nullptr, &count), CKR_OK);
        types.resize(count);
        ASSERT_EQ(tm.List()->C_GetMechanismList(slot, types.data(), &count), CKR_OK);
        ASSERT_GT(types.size(), 3u);
        ASSERT_EQ(SlotData(SlotNode(slot))->mechanisms.size(), types.size());
    }

    wxTreeItemId MechanismsNode()
    {
        const wxTreeItemId token = FindChild(slotTree(), SlotNode(slot), "Token : ");
        EXPECT_TRUE(token.IsOk());
        return slotTree()->GetLastChild(token);
    }

    CK_SLOT_ID slot = 0;
    std::vector<CK_MECHANISM_TYPE> types;
};

// Either call of the list failing leaves the error node without children and
// an empty table, also when the slot's node is rebuilt after a slot event and
// held a full table before.
TEST_F(MechanismFailureTest, ListFailureEmptiesTheTable)
{
    for (unsigned long skip : {0ul, 1ul})
    {
        SCOPED_TRACE(skip);
        tm.failAfter("C_GetMechanismList", 0, CKR_OK);
        Click(ID_REFRESH_SLOTS);
        ASSERT_EQ(SlotData(SlotNode(slot))->mechanisms.size(), types.size());

        tm.failAfter("C_GetMechanismList", skip, CKR_HOST_MEMORY);
        UpdateSlotNode(slot);
        const wxTreeItemId node = MechanismsNode();
        EXPECT_EQ(Dump(node), Line(0, 10, true,
                                   "Error CKR_HOST_MEMORY while retreiving mechanisms supported by the token"));
        EXPECT_TRUE(SlotData(SlotNode(slot))->mechanisms.empty());

        // A full rebuild shows the same.
        const wxString updated = Dump();
        Click(ID_REFRESH_SLOTS);
        EXPECT_EQ(Dump(), updated);
    }
}

// One mechanism's information failing gives its error line; the mechanisms
// after it are still listed (the module keeps failing them too here) and the
// table keeps only the ones that could be read.
TEST_F(MechanismFailureTest, InformationFailureKeepsTheOthers)
{
    ASSERT_TRUE(tm.failAfter("C_GetMechanismInfo", 2, CKR_MECHANISM_INVALID));
    Click(ID_REFRESH_SLOTS);

    const wxTreeItemId node = MechanismsNode();
    wxString expected = Line(0, 10, true, Dec(types.size()) + " mechanisms supported");
    for (size_t i = 0; i < types.size(); ++i)
    {
        expected += Line(1, 11, false, MechanismName(types[i]));
        if (i < 2)
        {
            CK_MECHANISM_INFO info{};
            tm.failAfter("C_GetMechanismInfo", 0, CKR_OK);
            ASSERT_EQ(tm.List()->C_GetMechanismInfo(slot, types[i], &info), CKR_OK);
            expected += Line(2, 12, false, "Min Key Size = " + Dec(info.ulMinKeySize)) +
                        Line(2, 12, false, "Max Key Size = " + Dec(info.ulMaxKeySize)) +
                        Line(2, 12, false, MechanismFlagsText(info.flags));
        }
        else
        {
            expected += Line(2, 12, false, "Error CKR_MECHANISM_INVALID while reading mechanism information");
        }
    }
    EXPECT_EQ(Dump(node), expected);

    const CMechanismTable& table = SlotData(SlotNode(slot))->mechanisms;
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(table.count(types[0]), 1u);
    EXPECT_EQ(table.count(types[1]), 1u);
}

// Module text that is not well-formed UTF-8 shows empty wherever it appears:
// an encoded surrogate and a code point above U+10FFFF are treated exactly like
// bytes that are never UTF-8, in the tree and in the status bar.
TEST_F(SlotTest, MalformedModuleTextShowsEmptyEverywhere)
{
    StartTestModule({{7, "Seven"}}, false);
    std::vector<wxString> dumps, statuses;
    for (int kind : {KTM_ODD_INVALID, KTM_ODD_SURROGATE, KTM_ODD_BEYOND_UNICODE})
    {
        Menu(ID_FINALIZE);
        tm.oddText(kind);
        Menu(ID_INITIALIZE);
        ASSERT_TRUE(moduleInitialized()) << prompts().Last();
        dumps.push_back(Dump());
        statuses.push_back(Status(0));
    }
    EXPECT_TRUE(prompts().messages.empty()) << prompts().Last();
    EXPECT_EQ(statuses[0], "Module libkeystead_testmodule.so () loaded");
    for (size_t i = 1; i < dumps.size(); ++i)
    {
        EXPECT_EQ(dumps[i], dumps[0]) << i;
        EXPECT_EQ(statuses[i], statuses[0]) << i;
    }
    EXPECT_FALSE(dumps[0].Contains("Seven"));
}

// ---- refresh in place ----

namespace {

// The path of a node: the texts from the root down, a slot node named by its
// slot identifier (virtual slots share their text).
wxString NodePath(wxTreeCtrl* tree, wxTreeItemId item)
{
    wxString path;
    for (; item.IsOk(); item = tree->GetItemParent(item))
    {
        const auto* data = dynamic_cast<CSlotsListItemData*>(tree->GetItemData(item));
        path = (data ? wxString::Format("slot %lu", static_cast<unsigned long>(data->slotID))
                     : tree->GetItemText(item)) +
               "\n" + path;
    }
    return path;
}

void CollectNodes(wxTreeCtrl* tree, const wxTreeItemId& item, std::vector<wxTreeItemId>& nodes)
{
    nodes.push_back(item);
    wxTreeItemIdValue cookie;
    for (wxTreeItemId child = tree->GetFirstChild(item, cookie); child.IsOk(); child = tree->GetNextChild(item, cookie))
        CollectNodes(tree, child, nodes);
}

// Every node of the tree, depth-first.
std::vector<wxTreeItemId> AllNodes(wxTreeCtrl* tree)
{
    std::vector<wxTreeItemId> nodes;
    if (tree->GetRootItem().IsOk())
        CollectNodes(tree, tree->GetRootItem(), nodes);
    return nodes;
}

// The tree as the user sees it (texts, images, bold marks, depth-first) with
// the item data of every node: the slot identifier and mechanism table of a
// slot node, nothing on the others.
wxString TreeWithData(wxTreeCtrl* tree)
{
    wxString text;
    for (const wxTreeItemId& node : AllNodes(tree))
    {
        int depth = 0;
        for (wxTreeItemId up = tree->GetItemParent(node); up.IsOk(); up = tree->GetItemParent(up))
            ++depth;
        text += SlotTest::Line(depth, tree->GetItemImage(node), tree->IsBold(node), tree->GetItemText(node));
        wxTreeItemData* data = tree->GetItemData(node);
        if (!data)
            continue;
        const auto* slot = dynamic_cast<CSlotsListItemData*>(data);
        if (!slot || depth != 1)
        {
            text += "  (item data on a node that is no slot node)\n";
            continue;
        }
        text += wxString::Format("  (slot %lu:", static_cast<unsigned long>(slot->slotID));
        for (const auto& [type, info] : slot->mechanisms)
            text += " " + MechanismName(type) + "=" + Dec(info.ulMinKeySize) + "/" + Dec(info.ulMaxKeySize) + "/" +
                    Dec(info.flags);
        text += ")\n";
    }
    return text;
}

// Log records with the addresses of the call buffers left out: they depend on
// where the buffers happen to lie, not on the calls.
std::vector<wxString> WithoutAddresses(std::vector<wxString> records)
{
    wxRegEx address("0x[0-9A-F]{16}", wxRE_ADVANCED);
    for (wxString& record : records)
        address.ReplaceAll(&record, "0x(address)");
    return records;
}

enum class Through
{
    Refresh,   // "Refresh List"
    SlotEvent, // the monitor's event for the slot
};

struct InPlaceChange
{
    const char* name;
    Through through;
    CK_SLOT_ID eventSlot;
    // Done before the first tree is built.
    void (*setUp)(TestModule&);
    // Done between that tree and the update.
    void (*change)(TestModule&, CK_SLOT_ID freeSoftHsmSlot);
    // Nodes the update deletes: so many, plus so many for each mechanism node
    // of the tree before, plus everything below each token node when set.
    int deleted;
    int perMechanism;
    bool belowTokens;
};

std::ostream& operator<<(std::ostream& out, const InPlaceChange& change)
{
    return out << change.name;
}

void Nothing(TestModule&) {}

const InPlaceChange inPlaceChanges[] = {
    {"Unchanged", Through::Refresh, 0, Nothing, [](TestModule&, CK_SLOT_ID) {}, 0, 0, false},
    {"TokenInserted", Through::Refresh, 0, Nothing, [](TestModule& tm, CK_SLOT_ID) { tm.setTokenPresent(5, 1); },
     0, 0, false},
    // The token node, its 17 lines and its mechanisms node.
    {"TokenRemoved", Through::Refresh, 0, Nothing, [](TestModule& tm, CK_SLOT_ID) { tm.setTokenPresent(3, 0); },
     19, 0, false},
    {"SlotAdded", Through::Refresh, 0, Nothing, [](TestModule& tm, CK_SLOT_ID) { tm.addSlot(4, 1, "Four"); }, 0, 0,
     false},
    // The slot node, its five lines and its token's 19 nodes.
    {"SlotRemoved", Through::Refresh, 0, Nothing, [](TestModule& tm, CK_SLOT_ID) { tm.removeSlot(8); }, 25, 0,
     false},
    // SoftHSM2's free slot gets a token (its lines change in place) and a new
    // free slot appears.
    {"SoftHsmTokenInitialized", Through::Refresh, 0, Nothing,
     [](TestModule& tm, CK_SLOT_ID slot) {
         CK_UTF8CHAR label[32];
         std::memset(label, ' ', sizeof label);
         std::memcpy(label, "Fresh", 5);
         CK_UTF8CHAR pin[] = "12345678";
         ASSERT_EQ(tm.List()->C_InitToken(slot, pin, 8, label), CKR_OK);
     },
     0, 0, false},
    // Every token node turns into its error form: its lines and mechanisms go.
    {"TokenInformationFails", Through::Refresh, 0, Nothing,
     [](TestModule& tm, CK_SLOT_ID) { tm.fail("C_GetTokenInfo", CKR_DEVICE_ERROR); }, 0, 0, true},
    {"TokenInformationRecovers", Through::Refresh, 0,
     [](TestModule& tm) { tm.fail("C_GetTokenInfo", CKR_DEVICE_ERROR); },
     [](TestModule& tm, CK_SLOT_ID) { tm.fail("C_GetTokenInfo", CKR_OK); }, 0, 0, false},
    // Each mechanism's three lines give way to one error line, and back.
    {"MechanismInformationFails", Through::Refresh, 0, Nothing,
     [](TestModule& tm, CK_SLOT_ID) { tm.fail("C_GetMechanismInfo", CKR_MECHANISM_INVALID); }, 0, 3, false},
    {"MechanismInformationRecovers", Through::Refresh, 0,
     [](TestModule& tm) { tm.fail("C_GetMechanismInfo", CKR_MECHANISM_INVALID); },
     [](TestModule& tm, CK_SLOT_ID) { tm.fail("C_GetMechanismInfo", CKR_OK); }, 0, 1, false},
    {"EventTokenInserted", Through::SlotEvent, 5, Nothing,
     [](TestModule& tm, CK_SLOT_ID) { tm.setTokenPresent(5, 1); }, 0, 0, false},
    {"EventTokenRemoved", Through::SlotEvent, 3, Nothing,
     [](TestModule& tm, CK_SLOT_ID) { tm.setTokenPresent(3, 0); }, 19, 0, false},
    {"EventSlotAdded", Through::SlotEvent, 4, Nothing,
     [](TestModule& tm, CK_SLOT_ID) { tm.addSlot(4, 0, nullptr); }, 0, 0, false},
    {"EventSlotRemoved", Through::SlotEvent, 8, Nothing, [](TestModule& tm, CK_SLOT_ID) { tm.removeSlot(8); }, 25, 0,
     false},
    {"EventUnchanged", Through::SlotEvent, 8, Nothing, [](TestModule&, CK_SLOT_ID) {}, 0, 0, false},
};

} // namespace

class InPlaceRefreshTest : public SlotTest, public ::testing::WithParamInterface<InPlaceChange>
{
public:
    void OnDelete(wxTreeEvent& event)
    {
        deleted.push_back(NodePath(slotTree(), event.GetItem()));
        event.Skip();
    }

protected:
    void TearDown() override
    {
        if (frame)
            slotTree()->Unbind(wxEVT_TREE_DELETE_ITEM, &InPlaceRefreshTest::OnDelete, this);
        SlotTest::TearDown();
    }

    std::vector<wxString> deleted;   // paths of the nodes deleted, in order
};

// A refresh or a slot event changes only the nodes that changed: nodes still
// showing the same thing stay (the same items, so the user's selection and
// expanded nodes stay), only what went is deleted, and the tree ends exactly as
// a refresh of an empty tree builds it, item data included, with the same
// module calls.
TEST_P(InPlaceRefreshTest, EndsAsARebuildKeepingWhatStayed)
{
    const InPlaceChange& change = GetParam();
    std::string output;
    CK_SLOT_ID alphaSlot = 0;
    ASSERT_TRUE(env.InitToken("Alpha", "12345678", "1111", &alphaSlot, &output)) << output;
    change.setUp(tm);
    // SoftHSM2's token "Alpha" and free slot, and virtual slots 3, 5 and 8.
    StartTestModule({{3, "Three"}, {5, nullptr}, {8, "Eight"}}, false, false);
    ASSERT_EQ(SlotOrder().size(), 5u);
    CK_SLOT_ID freeSlot = 0;
    for (CK_SLOT_ID slot : SlotOrder())
        if (slot != alphaSlot && slot != 3 && slot != 5 && slot != 8)
            freeSlot = slot;

    // The user has opened Alpha's slot, token and mechanisms and selected a line.
    const wxTreeItemId alpha = SlotNode(alphaSlot);
    ASSERT_TRUE(alpha.IsOk()) << Dump();
    slotTree()->Expand(alpha);
    slotTree()->SelectItem(FindChild(slotTree(), alpha, "Manufacturer = "));
    if (const wxTreeItemId alphaToken = FindChild(slotTree(), alpha, "Token : Alpha"); alphaToken.IsOk())
    {
        slotTree()->Expand(alphaToken);
        slotTree()->Expand(slotTree()->GetLastChild(alphaToken));
        slotTree()->SelectItem(FindChild(slotTree(), alphaToken, "Label = "));
        ASSERT_EQ(slotTree()->GetItemText(slotTree()->GetSelection()), "Label = Alpha");
    }
    const wxTreeItemId selectedNode = slotTree()->GetSelection();
    ASSERT_TRUE(selectedNode.IsOk());

    std::map<wxString, wxTreeItemId> before;
    std::set<wxString> expandedBefore;
    size_t mechanismNodes = 0, tokenSubtrees = 0;
    for (const wxTreeItemId& node : AllNodes(slotTree()))
    {
        ASSERT_TRUE(before.emplace(NodePath(slotTree(), node), node).second) << NodePath(slotTree(), node);
        if (slotTree()->IsExpanded(node))
            expandedBefore.insert(NodePath(slotTree(), node));
        mechanismNodes += slotTree()->GetItemImage(node) == SLOT_IMG_MECHANISM;
        if (slotTree()->GetItemImage(node) == SLOT_IMG_TOKEN_NODE)
            tokenSubtrees += slotTree()->GetChildrenCount(node, true);
    }
    const wxString selected = NodePath(slotTree(), slotTree()->GetSelection());
    const std::vector<wxTreeItemId> nodesBefore = AllNodes(slotTree());
    const wxString shownBefore = Dump();
    const bool unchanged = wxString(change.name).EndsWith("Unchanged");

    change.change(tm, freeSlot);
    slotTree()->Bind(wxEVT_TREE_DELETE_ITEM, &InPlaceRefreshTest::OnDelete, this);
    log->Clear();
    if (change.through == Through::Refresh)
        Click(ID_REFRESH_SLOTS);
    else
        UpdateSlotNode(change.eventSlot);
    slotTree()->Unbind(wxEVT_TREE_DELETE_ITEM, &InPlaceRefreshTest::OnDelete, this);
    const std::vector<wxString> records = WithoutAddresses(log->Records());
    const wxString updated = TreeWithData(slotTree());
    const wxString shown = Dump();
    EXPECT_TRUE(prompts().messages.empty()) << prompts().Last();

    // What stayed is the same nodes, still expanded, still selected.
    std::map<wxString, wxTreeItemId> after;
    for (const wxTreeItemId& node : AllNodes(slotTree()))
    {
        const wxString path = NodePath(slotTree(), node);
        after.emplace(path, node);
        auto old = before.find(path);
        if (old == before.end())
            continue;
        EXPECT_TRUE(old->second == node) << "node made again: " << path;
        EXPECT_EQ(slotTree()->IsExpanded(node), expandedBefore.count(path) != 0) << path;
    }
    if (after.count(selected))
    {
        ASSERT_TRUE(slotTree()->GetSelection().IsOk());
        EXPECT_EQ(NodePath(slotTree(), slotTree()->GetSelection()), selected);
    }
    if (change.deleted == 0 && !change.belowTokens)
    {
        EXPECT_TRUE(slotTree()->GetSelection() == selectedNode);
    }
    // Nothing that is still there was deleted, and only what went was.
    for (const wxString& path : deleted)
        EXPECT_EQ(after.count(path), 0u) << "deleted although it stayed: " << path;
    EXPECT_EQ(deleted.size(),
              size_t(change.deleted) + size_t(change.perMechanism) * mechanismNodes +
                  (change.belowTokens ? tokenSubtrees : 0));
    if (unchanged)
    {
        EXPECT_EQ(shown, shownBefore);
        EXPECT_EQ(AllNodes(slotTree()), nodesBefore);
    }
    else
    {
        EXPECT_NE(shown, shownBefore);
    }
    EXPECT_TRUE(slotTree()->IsExpanded(slotRoot()));

    // The same tree, the same calls, as a refresh from nothing.
    ResetTrees();
    log->Clear();
    Click(ID_REFRESH_SLOTS);
    EXPECT_EQ(updated, TreeWithData(slotTree()));
    EXPECT_EQ(shown, Dump());
    if (change.through == Through::Refresh)
    {
        ASSERT_FALSE(records.empty());
        EXPECT_TRUE(records[0].StartsWith("C_GetSlotList(FALSE, ")) << records[0];
        EXPECT_EQ(records, WithoutAddresses(log->Records()));
    }
    EXPECT_TRUE(prompts().messages.empty()) << prompts().Last();
}

INSTANTIATE_TEST_SUITE_P(Changes, InPlaceRefreshTest, ::testing::ValuesIn(inPlaceChanges),
                         [](const ::testing::TestParamInfo<InPlaceChange>& info) { return info.param.name; });

// Refreshes and slot events in turn, each followed by the module changing
// behind the tree: after every refresh the tree (item data included) is the
// one a refresh of an empty tree builds. A node a slot event changed, or left
// with its old mechanism table, is never taken for one a refresh made.
TEST_F(SlotTest, RefreshesAfterSlotEventsShowTheModuleAsItIsNow)
{
    std::string output;
    ASSERT_TRUE(env.InitToken("Alpha", "12345678", "1111", nullptr, &output)) << output;
    StartTestModule({{3, "Three"}, {5, nullptr}}, false, false);

    struct Step
    {
        const char* name;
        std::function<void()> event;     // a slot event seen by the tree, or nothing
        std::function<void()> behind;    // then a change the tree has not seen
    } steps[] = {
        {"nothing", nullptr, [] {}},
        {"event: token removed, then inserted again", [&] { tm.setTokenPresent(3, 0); UpdateSlotNode(3); },
         [&] { tm.setTokenPresent(3, 1); }},
        {"event: mechanism list fails, then works", [&] { tm.fail("C_GetMechanismList", CKR_DEVICE_ERROR); UpdateSlotNode(3); },
         [&] { tm.fail("C_GetMechanismList", CKR_OK); }},
        {"event: token information fails (table kept), then works",
         [&] { tm.fail("C_GetTokenInfo", CKR_DEVICE_ERROR); UpdateSlotNode(3); },
         [&] { tm.fail("C_GetTokenInfo", CKR_OK); }},
        {"event: slot information fails, then works", [&] { tm.fail("C_GetSlotInfo", CKR_DEVICE_ERROR); UpdateSlotNode(5); },
         [&] { tm.fail("C_GetSlotInfo", CKR_OK); }},
        {"event: token inserted, stays", [&] { tm.setTokenPresent(5, 1); UpdateSlotNode(5); }, [] {}},
        {"no event: mechanism information fails", nullptr, [&] { tm.fail("C_GetMechanismInfo", CKR_DEVICE_ERROR); }},
        {"no event: it works again", nullptr, [&] { tm.fail("C_GetMechanismInfo", CKR_OK); }},
    };
    Click(ID_REFRESH_SLOTS);
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.name);
        if (step.event)
            step.event();
        step.behind();
        Click(ID_REFRESH_SLOTS);
        const wxString refreshed = TreeWithData(slotTree());
        ResetTrees();
        Click(ID_REFRESH_SLOTS);
        EXPECT_EQ(refreshed, TreeWithData(slotTree()));
    }
    EXPECT_TRUE(prompts().messages.empty()) << prompts().Last();
}
