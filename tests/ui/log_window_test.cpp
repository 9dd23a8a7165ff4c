// The log window as the user meets it: the transcript kept once and drawn line by
// line, tail following, selection and copy, the find bar, failed calls in red and
// alone on request, Save As and Clear; records with invalid or non-ASCII text and
// large batches written while the window is hidden go through the real window.
#include "gui/FrameFixture.h"
#include "core/LogCapture.h"
#include "core/LoadedModule.h"
#include "core/SoftHsmEnv.h"
#include "cryptoki/CallRecordSink.h"
#include "cryptoki/CryptokiObject.h"
#include "common/Ids.h"
#include "ui/LogStore.h"
#include "common/Contrast.h"
#include "ui/LogView.h"
#include "ui/MyLogWindow.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/config.h>
#include <wx/clipbrd.h>
#include <wx/ffile.h>
#include <wx/filedlg.h>
#include <wx/filefn.h>
#include <wx/frame.h>
#include <wx/menu.h>
#include <wx/settings.h>
#include <wx/statusbr.h>
#include <wx/textctrl.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Reads in binary mode, so line breaks come back byte for byte as written and can be compared with
// a transcript. A file that cannot be opened gives an empty string, the same result as an empty
// file; a caller that must tell the two apart has to check for the file itself.
std::string ReadFile(const std::string& path)
{
    std::string bytes;
    wxFFile file(path, "rb");
    if (file.IsOpened())
    {
        const wxFileOffset size = file.Length();
        bytes.resize(static_cast<size_t>(size));
        file.Read(bytes.data(), bytes.size());
    }
    return bytes;
}

// wxString::FromUTF8 answers malformed input with an empty string, which is the sign used here.
// Empty input would give the same result although it is well formed, so it is let through before
// the conversion.
bool ValidUtf8(const std::string& bytes)
{
    return bytes.empty() || !wxString::FromUTF8(bytes.data(), bytes.size()).empty();
}

// A module whose answers are fixed: enough for the call layer to write its real
// records, successes and failures alike.
CK_FUNCTION_LIST StubModule()
{
    // Value-initialised, so each entry not assigned below is a null pointer. A test that needs
    // another function, or another answer, assigns the entry on its own copy before it makes the
    // call. The lambdas capture nothing, which is what lets them convert to the plain function
    // pointers of the list.
    CK_FUNCTION_LIST list{};
    // Fails whatever the arguments, which gives the tests a failed call whose call record has more
    // than one line.
    list.C_Initialize = [](CK_VOID_PTR) -> CK_RV { return CKR_ARGUMENTS_BAD; };
    list.C_GetInfo = [](CK_INFO_PTR info) -> CK_RV {
        *info = CK_INFO{};
        // PKCS#11 text fields have a fixed size and are padded with blanks, without a terminating
        // null, so the zeros left by CK_INFO{} are replaced by spaces.
        std::memset(info->manufacturerID, ' ', sizeof(info->manufacturerID));
        std::memset(info->libraryDescription, ' ', sizeof(info->libraryDescription));
        return CKR_OK;
    };
    // Answers the count and ignores the slot buffer, so it serves callers that pass a null buffer
    // to ask for the size.
    list.C_GetSlotList = [](CK_BBOOL, CK_SLOT_ID_PTR, CK_ULONG_PTR count) -> CK_RV {
        *count = 2;
        return CKR_OK;
    };
    list.C_Login = [](CK_SESSION_HANDLE, CK_USER_TYPE, CK_UTF8CHAR_PTR, CK_ULONG) -> CK_RV {
        return CKR_PIN_INCORRECT;
    };
    list.C_Logout = [](CK_SESSION_HANDLE) -> CK_RV { return CKR_OK; };
    return list;
}

// ---------------------------------------------------------------------------
// The store on its own.

TEST(LogStore, KeepsEveryRecordOnceAsValidUtf8Lines)
{
    struct Case
    {
        const char* name;
        wxString text;
        std::vector<std::string> lines;   // with the prefix "P: " on the first
    };
    // The two code points that UTF-8 cannot carry: a lone surrogate, and the first value past the
    // last Unicode code point, U+10FFFF. The store has to replace each with one U+FFFD, whose
    // UTF-8 bytes are EF BF BD.
    const wxString surrogate = wxString("label ") + wxUniChar(0xD800) + "end";
    const wxString beyond = wxString("x") + wxUniChar(0x110000) + "y";
    // The expected text of the surrogate case is written as two literals because a hex escape
    // takes every hex digit that follows: the "e" of "end" would otherwise become part of \xBD.
    // The next case needs no split, since "y" is not a hex digit.
    const Case cases[] = {
        {"plain", "C_Logout(0x00000001)", {"P: C_Logout(0x00000001)"}},
        {"ends in a line break", "C_Logout returned No error\n", {"P: C_Logout returned No error", ""}},
        {"indented block", "Output :\n\tA = 1\n\tB = 2", {"P: Output :", "\tA = 1", "\tB = 2"}},
        {"non-ASCII", wxString::FromUTF8("\xC3\x9C \xE2\x82\xAC \xF0\x9D\x84\x9E"),
         {"P: \xC3\x9C \xE2\x82\xAC \xF0\x9D\x84\x9E"}},
        {"encoded surrogate", surrogate, {"P: label \xEF\xBF\xBD" "end"}},
        {"beyond U+10FFFF", beyond, {"P: x\xEF\xBF\xBDy"}},
        {"empty", "", {"P: "}},
    };
    // One store takes all cases in turn, so the checks after the loop see the records of every
    // case together and the line numbers run on from case to case.
    LogStore store;
    std::string expected;
    std::vector<std::string> lines;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const size_t before = store.LineCount();
        store.Append("P: ", c.text);
        // A record gives one line more than it has line breaks. "C_Logout returned No error\n"
        // therefore counts two lines, the second empty, and an empty text still counts one line
        // that holds just the prefix.
        ASSERT_EQ(store.LineCount() - before, c.lines.size());
        for (size_t i = 0; i < c.lines.size(); ++i)
            EXPECT_EQ(std::string(store.Line(before + i)), c.lines[i]);
        for (const std::string& line : c.lines)
        {
            // The store ends each line with a single line break of its own. A record that already
            // ended in one thus leaves two breaks in a row in Text().
            expected += line + "\n";
            lines.push_back(line);
        }
    }
    EXPECT_EQ(store.Text(), expected);
    EXPECT_EQ(store.ByteCount(), expected.size());
    EXPECT_EQ(store.RecordCount(), std::size(cases));
    EXPECT_TRUE(ValidUtf8(store.Text()));
    std::string chunked;
    EXPECT_TRUE(store.ForEachChunk([&](const char* data, size_t size) {
        chunked.append(data, size);
        return true;
    }));
    EXPECT_EQ(chunked, expected);
    // The widest line is the prefix of 3 characters and the 26 of "C_Logout returned No error", 29
    // in all. The indented lines stay below that even with their tab widened.
    EXPECT_EQ(store.MaxColumns(), 3 + std::string("C_Logout returned No error").size());

    store.Clear();
    EXPECT_EQ(store.LineCount(), 0u);
    EXPECT_EQ(store.Text(), "");
    // Line numbers start again from zero after Clear, and an empty prefix adds nothing in front of
    // the text.
    store.Append("", "again");
    EXPECT_EQ(store.Text(), "again\n");
}

TEST(LogStore, ManyChunksKeepOrderAndLines)
{
    LogStore store;
    std::string expected;
    for (int i = 0; i < 60000; ++i)
    {
        const wxString text = wxString::Format("record %d\n\tsecond line of %d", i, i);
        store.Append("12:00:00: ", text);
        expected += "12:00:00: " + text.utf8_string() + "\n";
    }
    store.Append("", wxString(300000, 'z'));   // larger than nothing else: a chunk of its own size
    expected += std::string(300000, 'z') + "\n";
    EXPECT_EQ(store.Text(), expected);
    ASSERT_EQ(store.LineCount(), 120001u);
    EXPECT_EQ(std::string(store.Line(2 * 41234)), "12:00:00: record 41234");
    EXPECT_EQ(std::string(store.Line(2 * 59999 + 1)), "\tsecond line of 59999");
    EXPECT_EQ(store.Line(120000).size(), 300000u);
    EXPECT_EQ(store.Find("record 59999", true, LogStore::npos, true), 2u * 59999);
    EXPECT_EQ(store.Find("zzzz", true, LogStore::npos, true), 120000u);
}

// Memory for chunks and index blocks is made ready on another thread; with
// pauses that let it finish, text and index go on in the chunks made ahead.
TEST(LogStore, ChunksMadeAheadHoldEveryLine)
{
    LogStore store;
    const size_t records = 300000;   // past the first index block of 2^18 lines
    uint64_t bytes = 0;
    for (size_t i = 0; i < records; ++i)
    {
        // Pauses before records 0, 40000, 80000 and so on up to 280000: eight pauses of 100 ms
        // spread over the run, so that some fall before the index block boundary and one after it.
        if (i % 40000 == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const std::string text = "record " + std::to_string(i);
        store.AppendUtf8("12:00:00: ", text);
        // Counts the 10 bytes of the prefix "12:00:00: ", the text and the line break. Record 0
        // adds 10 + 8 + 1 = 19 bytes.
        bytes += 10 + text.size() + 1;
    }
    ASSERT_EQ(store.LineCount(), records);
    EXPECT_EQ(store.ByteCount(), bytes);
    // The third and fourth lines asked for, 262143 and 262144, are the last of the first index
    // block and the first of the second. A mistake in the step from one block to the next would
    // show there first.
    for (size_t line : {size_t(0), size_t(123456), (size_t(1) << 18) - 1, size_t(1) << 18, records - 1})
        EXPECT_EQ(std::string(store.Line(line)), "12:00:00: record " + std::to_string(line));
    const std::string text = store.Text();
    EXPECT_EQ(text.size(), bytes);
    // No record contains a zero byte, so one in the text would mean that chunk memory never
    // written to was counted as content.
    EXPECT_EQ(text.find('\0'), std::string::npos);
    EXPECT_EQ(store.Find("record 299999", true, LogStore::npos, false), records - 1);
}

TEST(LogStore, MarksFailedCallsWithTheirCallLines)
{
    LogStore store;
    // The numbers on the right are the store's line numbers, and a record that ends in a line
    // break takes two. Whether a call failed is known from its end record alone, so the store has
    // to mark the call lines above it afterwards. The C_Logout failure at 13 has no call line of
    // its own before it and must not redden the C_GetSlotList lines above. The spelling of the
    // records is that of the call layer, so correcting it here would part the test from the real
    // text.
    const char* records[] = {
        "Keystead started",                                                          // 0
        "C_GetInfo(0x0000000000001000)",                                              // 1
        "Output :\n\tManifacturer : x",                                               // 2-3
        "C_GetInfo returned No error\n",                                              // 4-5
        "C_Initialize(0x0000000000002000)\n\tmutex functions = NULL",                 // 6-7 failed
        "C_Initialize returned CKR_ARGUMENTS_BAD\n",                                  // 8-9 failed
        "C_GetSlotList(TRUE, 0x0000000000000000, 0x0000000000003000 (0))",           // 10
        "C_GetSlotList succeded. 2 slots returned\n",                                 // 11-12
        "C_Logout returned CKR_USER_NOT_LOGGED_IN\n",                                 // 13-14 failed, no call line
        "C_Login(0x00000001, CK_USER, 0x0000000000004000, 4)",                        // 15 failed
        "C_Login returned 0x80000001\n",                                              // 16-17 failed
        "C_Logout(0x00000001)",                                                       // 18
        "C_Logout returned No error\n",                                               // 19-20
    };
    for (const char* record : records)
        store.Append("t: ", record);
    const std::vector<size_t> failed = {6, 7, 8, 9, 13, 14, 15, 16, 17};
    EXPECT_EQ(store.FailureLines(), failed);
    // Asks about every line one by one, so the per-line answer and the list from FailureLines
    // cannot drift apart, and an extra mark shows as well as a lost one.
    for (size_t line = 0; line < store.LineCount(); ++line)
        EXPECT_EQ(store.IsFailure(line), std::find(failed.begin(), failed.end(), line) != failed.end()) << line;
}

// Records given as UTF-8 (the call layer's form) are kept exactly as the same
// records given as text: lines, widths, failures and bytes alike.
TEST(LogStore, Utf8RecordsAreKeptLikeTextRecords)
{
    const wxString records[] = {
        "Keystead started",
        "C_GetInfo(0x0000000000001000)",
        "Output :\n\tManifacturer : x\tDescription\t: wide\t\tcolumns",
        wxString::FromUTF8("Token Information :\n\tLabel = \xC3\x9C\xE2\x82\xAC\xF0\x9D\x84\x9E\tend"),
        "C_GetInfo returned No error\n",
        "C_Initialize(0x0000000000002000)\n\tmutex functions = NULL",
        "C_Initialize returned CKR_ARGUMENTS_BAD\n",
        "C_Logout returned CKR_USER_NOT_LOGGED_IN\n",
        "C_Login(0x00000001, CK_USER, 0x0000000000004000, 4)",
        "C_Login returned 0x80000001\n",
        "C_Logout(0x00000001)",
        "C_Logout returned No error\n",
        wxString("control ") + wxUniChar(1) + wxUniChar(0x7F) + " characters",
        wxString("a long run of printable ") + wxUniChar(0x7F) + "text, then" + wxUniChar(0x1F) + "more text" +
            wxUniChar(0xE9) + "and a tab at column sixty-two:\tthen its end",
        "",
    };
    // The same records go into both stores, and the one filled with Append is the reference for
    // the one filled with AppendUtf8. The fixed list of failure lines further down keeps the test
    // from passing when both paths are wrong in the same way.
    LogStore text, utf8;
    for (const wxString& record : records)
    {
        text.Append("12:00:00: ", record);
        utf8.AppendUtf8("12:00:00: ", record.utf8_string());
    }
    EXPECT_EQ(utf8.Text(), text.Text());
    EXPECT_EQ(utf8.LineCount(), text.LineCount());
    EXPECT_EQ(utf8.RecordCount(), text.RecordCount());
    EXPECT_EQ(utf8.MaxColumns(), text.MaxColumns());
    EXPECT_EQ(utf8.FailureLines(), text.FailureLines());
    EXPECT_EQ(utf8.FailureLines(), (std::vector<size_t>{8, 9, 10, 11, 12, 13, 14, 15, 16}));
    // The last record is empty and takes one line, so the line before it is the record with the
    // control characters. Dropping the 10 bytes of the time prefix leaves its text, which must be
    // kept unchanged, control characters included.
    EXPECT_EQ(utf8.Line(utf8.LineCount() - 2).substr(10), std::string(records[std::size(records) - 2].utf8_string()));

    // Bytes of no well-formed sequence are each kept as U+FFFD; the record's
    // other characters stay.
    struct Case
    {
        const char* name;
        std::string bytes;
        std::string kept;
    };
    const std::string r = "\xEF\xBF\xBD";
    // The replacement goes byte by byte: the three bytes ED A0 80 become three U+FFFD, and the two
    // bytes of a sequence cut short become two. This differs from Append, where a surrogate
    // arrives as one code point and leaves one U+FFFD.
    const Case cases[] = {
        {"overlong", "a\xC0\xAFz", "a" + r + r + "z"},
        {"lone continuation", "a\x80z", "a" + r + "z"},
        {"cut short", "a\xE2\x82", "a" + r + r},
        {"encoded surrogate", "a\xED\xA0\x80z", "a" + r + r + r + "z"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r},
        {"well-formed around", "\xC3\x9C\xFF\xF0\x9D\x84\x9E", "\xC3\x9C" + r + "\xF0\x9D\x84\x9E"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        LogStore store;
        store.AppendUtf8("P: ", c.bytes);
        // A second record follows at once, so that a sequence cut short at the end of the first
        // would show if it swallowed the line break or the next record's bytes.
        store.AppendUtf8("", "next");
        EXPECT_EQ(store.Text(), "P: " + c.kept + "\nnext\n");
        EXPECT_TRUE(ValidUtf8(store.Text()));
    }
}

// The UTF-8 path tests and copies printable ASCII in blocks: a character that
// ends a run is found at every place in records of every length around the
// block sizes, and the call name is read alike at every length.
TEST(LogStore, Utf8RunsEndWhereverTheirFirstOtherCharacterIs)
{
    // One of each kind that ends a run of printable ASCII: a control character, DEL, a tab, a line
    // break, and characters of two and three bytes in UTF-8.
    const wxString others[] = {wxString(wxUniChar(1)), wxString(wxUniChar(0x7F)), "\t", "\n",
                               wxString(wxUniChar(0xE9)), wxString(wxUniChar(0x20AC))};
    LogStore text, utf8;
    for (size_t length = 1; length <= 40; ++length)
        for (size_t at = 0; at < length; ++at)
            for (const wxString& other : others)
            {
                wxString record;
                // The filler walks through the 94 characters from '!' to '~' in steps of 7: '!' at
                // 0, '(' at 1, '|' at 13, then round to '%' at 14. No character repeats within 40
                // places, so a block copied to the wrong place changes the text. There is no space
                // among them, so no filler can read as a " returned " record.
                for (size_t i = 0; i < length; ++i)
                    record += i == at ? other : wxString(wxUniChar('!' + static_cast<int>((i * 7) % 94)));
                text.Append("12:00:00: ", record);
                utf8.AppendUtf8("12:00:00: ", record.utf8_string());
            }
    for (size_t length = 0; length <= 40; ++length)
    {
        // "C_" and a name of `length` letters, as a call line and as the end
        // record of a failed call; the call line turns red with it.
        const wxString name = "C_" + wxString('N', length);
        // Length 0 leaves the bare name "C_", which must still be taken as a call: the count of
        // failure lines at the end includes it.
        for (const wxString& record : {name + "(0x00000001)", name + " returned CKR_GENERAL_ERROR\n"})
        {
            text.Append("12:00:00: ", record);
            utf8.AppendUtf8("12:00:00: ", record.utf8_string());
        }
    }
    EXPECT_EQ(utf8.Text(), text.Text());
    EXPECT_EQ(utf8.LineCount(), text.LineCount());
    EXPECT_EQ(utf8.MaxColumns(), text.MaxColumns());
    EXPECT_EQ(utf8.FailureLines(), text.FailureLines());
    // 41 call lines, 41 end records with their empty line.
    EXPECT_EQ(utf8.FailureLines().size(), 41u * 3u);
}

TEST(LogStore, FindsForwardBackwardRoundTheEndAndByCase)
{
    LogStore store;
    for (const char* text : {"Alpha one", "beta", "alpha two", "gamma", "ALPHA three", "\tindented alpha"})
        store.Append("", text);
    struct Case
    {
        const char* needle;
        bool matchCase;
        size_t from;
        bool forward;
        size_t expected;
    };
    const size_t none = LogStore::npos;
    const Case cases[] = {
        {"alpha", false, none, true, 0},   {"alpha", false, 0, true, 2},     {"alpha", false, 2, true, 4},
        {"alpha", false, 5, true, 0},      {"alpha", false, none, false, 5}, {"alpha", false, 4, false, 2},
        {"alpha", false, 0, false, 5},     {"alpha", true, none, true, 2},   {"alpha", true, 2, true, 5},
        {"alpha", true, 5, true, 2},       {"ALPHA", true, 0, true, 4},      {"gamma", false, 3, true, 3},
        {"delta", false, none, true, none}, {"", false, none, true, none},   {"a\tb", false, none, true, none},
        {"Gamma", true, none, true, none},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.needle << (c.matchCase ? " case" : "") << " from " << c.from
                                        << (c.forward ? " forward" : " backward"));
        EXPECT_EQ(store.Find(c.needle, c.matchCase, c.from, c.forward), c.expected);
    }
    // The position counts the tab as one character, as stored and not as drawn: 1 for the tab, 8
    // for "indented" and 1 for the space make 10.
    EXPECT_EQ(store.FindInLine(5, "alpha", true), 10u);
    EXPECT_EQ(store.FindInLine(1, "alpha", false), LogStore::npos);
}

// ---------------------------------------------------------------------------
// The real window.

class LogWindowTest : public FrameTest
{
protected:
    // The base SetUp has to run first, because it makes the frame that the window and its view are
    // then taken from.
    void SetUp() override
    {
        FrameTest::SetUp();
        log.reset();   // the records go to the real log window
        window = frame->LogWindow();
        view = window->View();
    }

    // Takes the path of a call record: the sink is looked up from the active log target, so the
    // record lands in the log window after SetUp has dropped the capturing log. A failed assertion
    // here leaves this helper and not the test that called it.
    void Write(const wxString& text)
    {
        CallRecordSink* sink = CallRecordSink::For(wxLog::GetActiveTarget());
        ASSERT_NE(sink, nullptr);
        sink->WriteCallRecord(text);
    }

    // Sends the menu command just when the window is hidden, so tests may call this at any time.
    // The pending events are handled before the flush, so the view has its size and its rows when
    // the caller reads them.
    void ShowWindow()
    {
        if (!window->GetFrame()->IsShown())
            Menu(ID_LOG_WINDOW);
        ProcessPendingEvents();
        window->Flush();
    }

    // The item of the log frame's menu with that label (mnemonics left out).
    wxMenuItem* LogMenuItem(const wxString& label)
    {
        wxMenu* menu = window->GetFrame()->GetMenuBar()->GetMenu(0);
        for (wxMenuItem* item : menu->GetMenuItems())
            if (item->GetItemLabelText() == label)
                return item;
        return nullptr;
    }

    // Hands the command straight to the log frame, without opening the menu. The handler has
    // finished when this returns, so its effects can be checked on the next line.
    void LogMenu(const wxString& label)
    {
        wxMenuItem* item = LogMenuItem(label);
        ASSERT_NE(item, nullptr) << label;
        wxCommandEvent event(wxEVT_MENU, item->GetId());
        event.SetEventObject(window->GetFrame());
        if (item->IsCheckable())
        {
            // When a user picks a checkable item, the toolkit flips the check mark before it sends
            // the event. No menu is opened here, so the helper has to do both: flip the mark and
            // pass the new state in the event.
            item->Check(!item->IsChecked());
            event.SetInt(item->IsChecked());
        }
        window->GetFrame()->ProcessWindowEvent(event);
    }

    // The event is handed to the target's handlers directly, so neither keyboard focus nor a
    // visible window is needed. Modifiers other than Ctrl and Shift are ignored.
    void Key(wxWindow* target, wxEventType type, int key, int modifiers = wxMOD_NONE)
    {
        wxKeyEvent event(type);
        event.m_keyCode = key;
        event.m_controlDown = (modifiers & wxMOD_CONTROL) != 0;
        event.m_shiftDown = (modifiers & wxMOD_SHIFT) != 0;
        event.SetEventObject(target);
        target->ProcessWindowEvent(event);
    }

    // The view takes its keys as key-down events, whereas the shortcuts of the frame and the find
    // bar are sent as wxEVT_CHAR_HOOK through Key.
    void ViewKey(int key, int modifiers = wxMOD_NONE) { Key(view, wxEVT_KEY_DOWN, key, modifiers); }

    // The row counts from the top of what is in sight, so it equals the view's row number just
    // when the view is scrolled to the start.
    void Click(size_t visibleRow, bool shift = false)
    {
        wxMouseEvent down(wxEVT_LEFT_DOWN);
        down.m_x = 20;
        // Aims at the middle of the row, so rounding at the edges cannot hit a neighbour. With
        // rows 16 pixels high, row 2 gives 2 * 16 + 8 = 40.
        down.m_y = static_cast<int>(visibleRow) * view->RowHeight() + view->RowHeight() / 2;
        down.m_shiftDown = shift;
        down.m_leftDown = true;
        down.SetEventObject(view);
        view->ProcessWindowEvent(down);
        // The release comes at the same point as the press, which makes it a click; without it the
        // view would still be in the middle of a drag when the next event arrives.
        wxMouseEvent up(wxEVT_LEFT_UP);
        up.m_x = down.m_x;
        up.m_y = down.m_y;
        up.SetEventObject(view);
        view->ProcessWindowEvent(up);
    }

    std::vector<wxString> Rows()
    {
        std::vector<wxString> rows;
        for (size_t row = 0; row < view->RowCount(); ++row)
            rows.push_back(view->RowText(row));
        return rows;
    }

    // The dialog's answer has to be queued before the command, because the command asks for it
    // while it runs. When the file already exists, the caller must also have queued a yes or no
    // answer for the question that follows.
    std::string SaveAs(const std::string& name)
    {
        const std::string path = configDir + "/" + name;
        prompts().fileAnswers.push_back({true, path});
        LogMenu("Save As...");
        return path;
    }

    // Borrowed from the frame and not deleted here; SetUp fetches both again for each test.
    MyLogWindow* window = nullptr;
    LogView* view = nullptr;
};

// The window first opens wide and tall enough for whole call lines, not at
// the toolkit's 400x250.
TEST_F(LogWindowTest, OpensAtLeast800By500)
{
    ShowWindow();
    const wxSize size = window->GetFrame()->GetSize();
    EXPECT_GE(size.x, 800);
    EXPECT_GE(size.y, 500);
    const wxSize client = window->GetFrame()->GetClientSize();
    // Leaves 20 pixels of the 800 for the frame's borders.
    EXPECT_GE(client.x, 780);
}

// Failed calls stay readable whatever the theme's background: light, dark or
// mid-grey, and the selected line's when the view has no focus.
TEST_F(LogWindowTest, FailureLinesReadOnLightDarkAndGreyBackgrounds)
{
    // Declared before the layer, so it is destroyed after it; the layer is given its address.
    // C_Logout is made to fail to get one failed call with a short record.
    CK_FUNCTION_LIST module = StubModule();
    module.C_Logout = [](CK_SESSION_HANDLE) -> CK_RV { return CKR_USER_NOT_LOGGED_IN; };
    CCryptoki layer;
    layer.SetFunctionList(&module);
    layer.C_Logout(1);
    window->Flush();
    ShowWindow();
    ASSERT_GT(view->RowCount(), 1u);
    // The row count stands for "not found", as no row has that number; the assertion after the
    // loop relies on it.
    size_t failed = view->RowCount();
    for (size_t row = 0; row < view->RowCount(); ++row)
        if (view->RowText(row).Contains("C_Logout returned CKR_USER_NOT_LOGGED_IN"))
            failed = row;
    ASSERT_LT(failed, view->RowCount());
    // The first row is not a failure. Its colour is read once, before the background changes, for
    // the comparison inside the loop.
    const wxColour normal = view->RowColour(0);

    for (const wxColour& background : {wxColour(255, 255, 255), wxColour(0x2D, 0x2D, 0x2D), wxColour(0x80, 0x80, 0x80)})
    {
        SCOPED_TRACE(background.GetAsString(wxC2S_HTML_SYNTAX).ToStdString());
        view->SetBackgroundColour(background);
        EXPECT_EQ(view->Background(), background);
        const wxColour colour = view->RowColour(failed);
        // 4.5 is the WCAG minimum for normal text. The mid-grey is the hard case: by the WCAG
        // formula white on it reaches about 3.9 and black about 5.3, so merely lightening the red
        // as for a dark background would not do there.
        EXPECT_GE(ContrastRatio(colour, background), 4.5) << colour.GetAsString(wxC2S_HTML_SYNTAX);
        EXPECT_NE(colour, normal);
    }
    view->SelectRows(failed, failed);
    view->SetBackgroundColour(wxColour(0x2D, 0x2D, 0x2D));
    // Without focus the selected row is painted on the button shadow colour, so the contrast is
    // measured against that and not against the view's background. With focus the row takes the
    // system's highlight text colour, and this check does not apply.
    if (!view->HasFocus())
    {
        EXPECT_GE(ContrastRatio(view->RowColour(failed), wxSystemSettings::GetColour(wxSYS_COLOUR_BTNSHADOW)), 4.5);
    }
}

TEST_F(LogWindowTest, MenuTitleAndHiddenTextControl)
{
    EXPECT_EQ(window->GetFrame()->GetTitle(), "Keystead Log Window");
    wxMenuBar* bar = window->GetFrame()->GetMenuBar();
    ASSERT_EQ(bar->GetMenuCount(), 1u);
    EXPECT_EQ(bar->GetMenuLabelText(0), "Log");
    std::vector<wxString> labels;
    // GetItemLabel keeps the "&" of the mnemonics, so the list checks the access keys as well as
    // the wording; a separator has no label and is written as "-".
    for (wxMenuItem* item : bar->GetMenu(0)->GetMenuItems())
        labels.push_back(item->IsSeparator() ? wxString("-") : item->GetItemLabel());
    const std::vector<wxString> expected = {"Save &As...", "C&lear", "&Failures only", "-", "&Close"};
    EXPECT_EQ(labels, expected);
    EXPECT_TRUE(LogMenuItem("Failures only")->IsCheckable());
    EXPECT_FALSE(LogMenuItem("Failures only")->IsChecked());
    // The toolkit's text control never receives the records.
    for (wxWindow* child : window->GetFrame()->GetChildren())
        if (auto* text = dynamic_cast<wxTextCtrl*>(child); text && text->GetParent() == window->GetFrame())
        {
            EXPECT_FALSE(text->IsShown());
            EXPECT_TRUE(text->IsEmpty());
        }
}

TEST_F(LogWindowTest, BadForeignAndHiddenBatchRecordsAllShownAndSaved)
{
    // The records below must arrive while nothing is on display, as the later steps measure and
    // check the first opening.
    ASSERT_FALSE(window->GetFrame()->IsShown());
    const wxString foreign = wxString::FromUTF8("Label = J\xC3\xB6rg \xE2\x82\xAC \xE4\xB8\xAD \xF0\x9D\x84\x9E");
    // A failed conversion would give an empty string, and the later comparisons would then pass
    // without testing any foreign text.
    ASSERT_FALSE(foreign.empty());
    const wxString surrogate = wxString("Label = bad") + wxUniChar(0xD800) + "text";
    const wxString beyond = wxString("Label = beyond") + wxUniChar(0x110000);
    Write("before");
    Write("Token Information :\n\t" + surrogate);
    // This record goes through ordinary logging and not through the sink, so both ways into the
    // window are covered, and it must keep its place between the two sink records around it.
    wxLogVerbose("%s", beyond);
    Write("Token Information :\n\t" + foreign);
    const int batch = 200000;
    for (int i = 0; i < batch; ++i)
        Write(wxString::Format("C_GetAttributeValue(Session = 0x00000001, hObject = 0x%08X, count = 1)", i));
    Write("after\n");

    // The clock starts after the batch is written, so the limit applies to opening the window and
    // not to storing 200000 records.
    const auto start = std::chrono::steady_clock::now();
    ShowWindow();
    const double openSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(openSeconds, 5.0);   // generous: opening draws only the lines in sight

    // Every record is there, in order; the invalid code points show as U+FFFD.
    const wxString transcript = window->GetTranscript();
    ASSERT_FALSE(transcript.empty());
    // The '\0' switches off wxSplit's escape character, a backslash by default, so that a
    // backslash in a record is not taken for an escape.
    wxArrayString lines = wxSplit(transcript, '\n', '\0');
    lines.RemoveAt(lines.size() - 1);   // after the last line break
    ASSERT_EQ(lines.size(), view->RowCount());
    // Gives the first row that contains the text. The return type is deduced from both return
    // statements, so LogView::npos has to have the same type as the row number.
    const auto rowWith = [&](const wxString& text) {
        for (size_t row = 0; row < view->RowCount(); ++row)
            if (view->RowText(row).Contains(text))
                return row;
        return LogView::npos;
    };
    // The rows are counted from this one, as other records may stand before it: +1 and +4 are the
    // "Token Information" headings, +2 the surrogate, +3 the verbose record, +5 the foreign text
    // and +6 the first of the batch.
    const size_t before = rowWith(": before");
    ASSERT_NE(before, LogView::npos);
    // A row is the text as drawn, with the leading tab widened to eight blanks, while the
    // transcript keeps the tab itself.
    EXPECT_EQ(view->RowText(before + 2), "        Label = bad" + wxString(wxUniChar(0xFFFD)) + "text");
    EXPECT_TRUE(view->RowText(before + 3).EndsWith(": Label = beyond" + wxString(wxUniChar(0xFFFD))));
    EXPECT_EQ(view->RowText(before + 5), "        " + foreign);
    EXPECT_EQ(lines[before + 5], "\t" + foreign);
    EXPECT_TRUE(view->RowText(before + 6).EndsWith("hObject = 0x00000000, count = 1)"));
    // Counted from the end: the last row is the empty one left by the line break in "after\n", the
    // one before it is "after", and the third from the end is the last of the batch, number 199999
    // or 0x00030D3F.
    EXPECT_TRUE(view->RowText(view->RowCount() - 3).EndsWith(wxString::Format("0x%08X, count = 1)", batch - 1)));
    EXPECT_TRUE(view->RowText(view->RowCount() - 2).EndsWith(": after"));
    EXPECT_EQ(view->RowText(view->RowCount() - 1), "");
    // The window opened at the tail.
    EXPECT_TRUE(view->LastRowVisible());

    // Save As writes exactly what the window holds, as valid UTF-8.
    const std::string path = SaveAs("log.txt");
    ASSERT_EQ(prompts().fileRequests.size(), 1u);
    EXPECT_EQ(prompts().fileRequests[0].message, "Save log file");
    EXPECT_EQ(prompts().fileRequests[0].defaultFile, "log.txt");
    EXPECT_TRUE(prompts().fileRequests[0].style & wxFD_SAVE);
    const std::string saved = ReadFile(path);
    EXPECT_TRUE(ValidUtf8(saved));
    // The transcript was read before the save, so this also shows that the save put no record of
    // its own into what it wrote.
    EXPECT_EQ(saved, transcript.utf8_string());
    ASSERT_NE(window->GetFrame()->GetStatusBar(), nullptr);
    EXPECT_EQ(window->GetFrame()->GetStatusBar()->GetStatusText(), "Log saved to the file '" + path + "'.");
}

TEST_F(LogWindowTest, SaveAsAppendsOrOverwritesAndClearEmpties)
{
    ShowWindow();
    // No flush follows, so the save and the transcript must both hold a record that the view has
    // not yet taken up.
    Write("first");
    const std::string path = SaveAs("saved.txt");
    const std::string once = ReadFile(path);
    EXPECT_EQ(once, window->GetTranscript().utf8_string());
    EXPECT_TRUE(wxString::FromUTF8(once).Contains(": first\n"));

    // An existing file: Yes appends, No overwrites.
    prompts().yesNoAnswers.push_back(true);
    SaveAs("saved.txt");
    ASSERT_EQ(prompts().questions.size(), 1u);
    EXPECT_EQ(prompts().questions[0].caption, "Question");
    EXPECT_EQ(prompts().questions[0].text, "Append log to file '" + path + "' (choosing [No] will overwrite it)?");
    // Appending writes the whole transcript again and not just what is new. Nothing was logged
    // between the two saves, so the file holds the same bytes twice.
    EXPECT_EQ(ReadFile(path), once + once);
    prompts().yesNoAnswers.push_back(false);
    Write("second");
    SaveAs("saved.txt");
    EXPECT_EQ(ReadFile(path), window->GetTranscript().utf8_string());

    // Cancelling the file dialog writes nothing.
    prompts().fileAnswers.push_back({false, wxString()});
    // The prompts add up over the test, so the count is compared with the one before. The helper
    // SaveAs is of no use here, because it queues an accepted answer.
    const size_t asked = prompts().fileRequests.size();
    LogMenu("Save As...");
    EXPECT_EQ(prompts().fileRequests.size(), asked + 1);
    EXPECT_EQ(ReadFile(path), window->GetTranscript().utf8_string());

    // A file that cannot be written: an error record, no message box.
    prompts().fileAnswers.push_back({true, configDir + "/no/such/folder/log.txt"});
    LogMenu("Save As...");
    // The failure is reported as a record of the log itself, with the "Error: " that ordinary
    // logging puts in front.
    EXPECT_TRUE(window->GetTranscript().Contains("Error: Can't save log contents to file.\n"));
    EXPECT_TRUE(prompts().messages.empty());

    LogMenu("Clear");
    window->Flush();
    EXPECT_EQ(window->GetTranscript(), "");
    EXPECT_EQ(view->RowCount(), 0u);
    Write("after clearing");
    window->Flush();
    ASSERT_EQ(view->RowCount(), 1u);
    EXPECT_TRUE(view->RowText(0).EndsWith(": after clearing"));
}

TEST_F(LogWindowTest, FollowsTheTailUntilTheUserScrollsUp)
{
    ShowWindow();
    // Far more rows than fit in the view, so there is something to scroll.
    for (int i = 0; i < 500; ++i)
        Write(wxString::Format("record %d", i));
    window->Flush();
    const size_t visible = view->VisibleRows();
    ASSERT_GT(visible, 3u);
    ASSERT_GT(view->RowCount(), visible);
    // Following the tail puts the last row at the bottom: with 500 rows and 30 in sight the first
    // visible row would be 470.
    EXPECT_EQ(view->FirstVisibleRow(), view->RowCount() - visible);

    // Scrolled up (Home, then the mouse wheel from the end), the view stays put.
    ViewKey(WXK_HOME);
    EXPECT_EQ(view->FirstVisibleRow(), 0u);
    Write("while scrolled up");
    window->Flush();
    EXPECT_EQ(view->FirstVisibleRow(), 0u);
    EXPECT_TRUE(view->RowText(view->RowCount() - 1).EndsWith(": while scrolled up"));

    ViewKey(WXK_END);
    EXPECT_TRUE(view->LastRowVisible());
    // One notch away from the user: a rotation of 120 over a delta of 120 is one step, and a step
    // is three lines. The view therefore has to move three rows up from the end.
    wxMouseEvent wheel(wxEVT_MOUSEWHEEL);
    wheel.m_wheelRotation = 120;
    wheel.m_wheelDelta = 120;
    wheel.m_linesPerAction = 3;
    wheel.SetEventObject(view);
    view->ProcessWindowEvent(wheel);
    const size_t scrolled = view->FirstVisibleRow();
    EXPECT_EQ(scrolled, view->RowCount() - visible - 3);
    Write("still scrolled up");
    window->Flush();
    EXPECT_EQ(view->FirstVisibleRow(), scrolled);

    // Back at the end, it follows again.
    ViewKey(WXK_PAGEDOWN);
    // The view was four rows short of the end, three from the wheel and one from the record
    // written since, so a single page reaches it. Reaching the end is what turns following on
    // again.
    EXPECT_TRUE(view->LastRowVisible());
    for (int i = 0; i < 50; ++i)
        Write(wxString::Format("more %d", i));
    window->Flush();
    EXPECT_EQ(view->FirstVisibleRow(), view->RowCount() - visible);
    EXPECT_TRUE(view->RowText(view->RowCount() - 1).EndsWith(": more 49"));

    // The find bar takes room from the view; the tail stays in sight.
    Key(window->GetFrame(), wxEVT_CHAR_HOOK, 'F', wxMOD_CONTROL);
    // The find bar's new layout has to be in force before the view's size is read.
    ProcessPendingEvents();
    ASSERT_TRUE(window->FindBar()->IsShown());
    EXPECT_LT(view->VisibleRows(), visible);
    EXPECT_TRUE(view->LastRowVisible());

    // Long lines scroll sideways with the keys.
    Write(wxString('x', 400) + " far right");
    window->Flush();
    EXPECT_EQ(view->HorizontalOffset(), 0);
    ViewKey(WXK_RIGHT);
    ViewKey(WXK_RIGHT);
    // Two steps right and one back left must end between zero and this offset, whatever the size
    // of a step.
    const int right = view->HorizontalOffset();
    EXPECT_GT(right, 0);
    ViewKey(WXK_LEFT);
    EXPECT_GT(view->HorizontalOffset(), 0);
    EXPECT_LT(view->HorizontalOffset(), right);
    // Half the estimated width of the 400 characters is asked for, so the check does not depend on
    // the exact width of an "x" in the font.
    EXPECT_GT(view->GetScrollRange(wxHORIZONTAL), 400 * view->GetCharWidth() / 2);

    // The scroll bar's thumb moves the view.
    wxScrollWinEvent thumb(wxEVT_SCROLLWIN_THUMBTRACK, 10, wxVERTICAL);
    // The position is in rows and not in pixels: 10 makes row 10 the first in sight, and the
    // scroll range equals the row count.
    thumb.SetEventObject(view);
    view->ProcessWindowEvent(thumb);
    EXPECT_EQ(view->FirstVisibleRow(), 10u);
    EXPECT_EQ(view->GetScrollPos(wxVERTICAL), 10);
    EXPECT_EQ(view->GetScrollRange(wxVERTICAL), static_cast<int>(view->RowCount()));
}

TEST_F(LogWindowTest, SelectsLinesWithMouseShiftAndKeysAndCopiesThem)
{
    // Emptied first, so that row n holds "line n" and the row numbers in the clicks below can be
    // read as such. The Home key after the writes scrolls to the start, which the row numbers of
    // Click depend on.
    window->Clear();
    ShowWindow();
    for (int i = 0; i < 40; ++i)
        Write(wxString::Format("line %d", i));
    window->Flush();
    ViewKey(WXK_HOME);
    // The text a copy should give: each row followed by a line break, the last one included. These
    // records have no tabs, so the drawn rows and the stored lines are alike.
    const auto rowsText = [&](size_t first, size_t last) {
        wxString text;
        for (size_t row = first; row <= last; ++row)
            text += view->RowText(row) + "\n";
        return text;
    };

    Click(2);
    EXPECT_EQ(view->SelectedText(), rowsText(2, 2));
    EXPECT_TRUE(view->SelectedText().EndsWith(": line 2\n"));
    EXPECT_TRUE(view->HasFocus());
    // The highlight colour is used for a selected row while the view has the focus, which the
    // click has just given it.
    EXPECT_EQ(view->RowColour(2), wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHTTEXT));
    // The plain click set the anchor at row 2. A shifted click or key moves the other end and
    // leaves the anchor, so the selection grows to rows 2 to 5 and then, with Shift+Down, to 6.
    Click(5, true);
    EXPECT_EQ(view->SelectedText(), rowsText(2, 5));
    ViewKey(WXK_DOWN, wxMOD_SHIFT);
    EXPECT_EQ(view->SelectedText(), rowsText(2, 6));
    // Without Shift the moving end goes from 6 up to 5, and the selection shrinks to that row,
    // which also becomes the new anchor. The shifted click on row 1 then selects upward from it,
    // rows 1 to 5.
    ViewKey(WXK_UP);
    EXPECT_EQ(view->SelectedText(), rowsText(5, 5));
    Click(1, true);
    EXPECT_EQ(view->SelectedText(), rowsText(1, 5));

    // Ctrl+C puts the selected lines on the clipboard, Ctrl+A selects them all.
    ViewKey('C', wxMOD_CONTROL);
    // The locker closes the clipboard again when the lambda returns. A clipboard that cannot be
    // opened or holds no text gives a wording that no row has, so the comparison fails with a
    // readable message.
    const auto clipboard = [] {
        wxTextDataObject data;
        wxClipboardLocker lock;
        if (!lock || !wxTheClipboard->GetData(data))
            return wxString("<no text on the clipboard>");
        return data.GetText();
    };
    EXPECT_EQ(clipboard(), rowsText(1, 5));
    ViewKey('A', wxMOD_CONTROL);
    EXPECT_EQ(view->SelectedText(), window->GetTranscript());
    ViewKey('C', wxMOD_CONTROL);
    EXPECT_EQ(clipboard(), window->GetTranscript());

    // Escape drops the selection; the keys then scroll.
    ViewKey(WXK_ESCAPE);
    EXPECT_FALSE(view->HasSelection());
    EXPECT_EQ(view->SelectedText(), "");
}

TEST_F(LogWindowTest, FindBarFindsNextPreviousAndMatchesCase)
{
    window->Clear();
    ShowWindow();
    for (const char* text : {"Alpha one", "beta", "alpha two", "gamma", "ALPHA three"})
        Write(text);
    window->Flush();
    LogFindBar* bar = window->FindBar();
    EXPECT_FALSE(bar->IsShown());
    Key(window->GetFrame(), wxEVT_CHAR_HOOK, 'F', wxMOD_CONTROL);
    EXPECT_TRUE(bar->IsShown());

    // Sends the button's event without the mouse. A command event travels up from the button to
    // its parents, so the handler is reached wherever it is bound.
    const auto press = [](wxButton* button) {
        wxCommandEvent event(wxEVT_BUTTON, button->GetId());
        event.SetEventObject(button);
        button->ProcessWindowEvent(event);
    };
    const auto selected = [&] { return view->SelectedText(); };
    // ChangeValue sends no text event, so it is the press of a button that starts the search.
    bar->Field()->ChangeValue("alpha");
    // Nothing is selected yet, so the search begins at the first row. From here each hit is the
    // selected row and the start of the next search: rows 0, 2 and 4 ignoring case, then round the
    // end to 0, and back to 4 with Previous.
    press(bar->NextButton());
    EXPECT_TRUE(selected().EndsWith(": Alpha one\n")) << selected();
    press(bar->NextButton());
    EXPECT_TRUE(selected().EndsWith(": alpha two\n")) << selected();
    Key(window->GetFrame(), wxEVT_CHAR_HOOK, WXK_F3);
    EXPECT_TRUE(selected().EndsWith(": ALPHA three\n")) << selected();
    press(bar->NextButton());   // round the end
    EXPECT_TRUE(selected().EndsWith(": Alpha one\n")) << selected();
    press(bar->PreviousButton());
    EXPECT_TRUE(selected().EndsWith(": ALPHA three\n")) << selected();

    bar->MatchCase()->SetValue(true);
    press(bar->NextButton());
    // With case matched, row 2 is the one hit left. The search from row 4 goes round the end to
    // it, and the next one goes all the way round and finds the same row again, which counts as
    // found: the result text stays empty.
    EXPECT_TRUE(selected().EndsWith(": alpha two\n")) << selected();
    press(bar->NextButton());
    EXPECT_TRUE(selected().EndsWith(": alpha two\n")) << selected();
    EXPECT_EQ(bar->Result(), "");

    bar->Field()->ChangeValue("delta");
    press(bar->NextButton());
    EXPECT_EQ(bar->Result(), "Not found");
    // A search without a hit leaves the selection where it was, so the user keeps the place.
    EXPECT_TRUE(selected().EndsWith(": alpha two\n"));

    Key(bar->Field(), wxEVT_CHAR_HOOK, WXK_ESCAPE);
    EXPECT_FALSE(bar->IsShown());
}

// The call layer hands its records to the window in UTF-8 and to any other log
// target as text: both hold the same records, non-ASCII module text included.
TEST_F(LogWindowTest, CallRecordsMatchThoseOfAnyLogTarget)
{
    CK_FUNCTION_LIST module = StubModule();
    module.C_GetInfo = [](CK_INFO_PTR info) -> CK_RV {
        *info = CK_INFO{};
        std::memset(info->manufacturerID, ' ', sizeof(info->manufacturerID));
        std::memset(info->libraryDescription, ' ', sizeof(info->libraryDescription));
        // 15 bytes of the 32 in the field; the "- 1" leaves out the literal's terminating null, so
        // the blanks set before follow directly. The text ends in a tab to show that a tab before
        // the padding survives too.
        const char maker[] = "J\xC3\xB6rg \xE2\x82\xAC \xF0\x9D\x84\x9E\t";
        std::memcpy(info->manufacturerID, maker, sizeof(maker) - 1);
        const char odd[] = "bad \xC0\xAF";   // not UTF-8: shown empty
        std::memcpy(info->libraryDescription, odd, sizeof(odd) - 1);
        info->cryptokiVersion = {2, 40};
        return CKR_OK;
    };
    CCryptoki layer;
    layer.SetFunctionList(&module);
    CK_C_INITIALIZE_ARGS args{};
    CK_INFO info;
    CK_ULONG count = 0;
    CK_UTF8CHAR pin[] = "1234";
    const auto calls = [&] {
        // The calls run twice and their records print addresses and the count passed in. The same
        // objects serve both runs, and the count goes back to 0 because C_GetSlotList leaves 2 in
        // it; otherwise the two transcripts would differ.
        count = 0;
        layer.C_GetInfo(&info);
        layer.C_Initialize(&args);
        layer.C_GetSlotList(CK_TRUE, nullptr, &count);
        layer.C_Login(1, CKU_USER, pin, 4);
        layer.C_Logout(1);
    };
    window->Clear();
    calls();
    wxString other;
    {
        // The capture takes the records while it lives, so the second run of the calls does not
        // reach the window.
        LogCapture capture;
        calls();
        other = capture.Transcript();
    }
    ASSERT_TRUE(other.Contains(wxString::FromUTF8("Manifacturer : J\xC3\xB6rg \xE2\x82\xAC \xF0\x9D\x84\x9E\t ")));
    ASSERT_TRUE(other.Contains("\n\tDescription : \n"));
    // The window's lines less the time stamps that begin each record.
    wxString shown;
    // A line that begins with a digit is taken to carry a stamp, and the text starts after its
    // first ": ". In "12:00:00: C_Logout(0x00000001)" that is found at 8, so the text starts at
    // 10. Continuation lines begin with a tab and stay whole.
    for (const wxString& line : wxSplit(window->GetTranscript(), '\n', '\0'))
        shown << (!line.empty() && wxIsdigit(line[0]) ? line.Mid(line.Find(": ") + 2) : line) << "\n";
    // The transcript ends in a line break, so the split gives an empty last item, and the loop
    // adds one break too many: "a\n" becomes "a\n\n" before this step.
    shown.RemoveLast();
    EXPECT_EQ(shown, other);
    // Five calls with a call record and an end record each, and the output record of C_GetInfo,
    // make 11. The failed lines are four of C_Initialize, whose call record has two lines, and
    // three of C_Login.
    EXPECT_EQ(window->Store().RecordCount(), 11u);
    EXPECT_EQ(window->Store().FailureLines().size(), 7u);
}

// The call layer's records wait in a burst between module calls; a record
// from elsewhere, a reader and a new second each find them in place first.
TEST_F(LogWindowTest, CallRecordsOfABurstKeepTheirPlaceAndStamps)
{
    CK_FUNCTION_LIST module = StubModule();
    module.C_Logout = [](CK_SESSION_HANDLE) -> CK_RV { return CKR_USER_NOT_LOGGED_IN; };
    CCryptoki layer;
    layer.SetFunctionList(&module);
    window->Clear();
    layer.C_Logout(1);
    wxLogError("between the calls");
    layer.C_Logout(2);
    // Read without a flush, so the transcript itself has to bring in the records still waiting.
    // Its 8 items are three lines for each call, the error between them and the empty item after
    // the last line break.
    const wxString transcript = window->GetTranscript();
    const wxArrayString lines = wxSplit(transcript, '\n', '\0');
    // End records end with a line break of their own.
    ASSERT_EQ(lines.size(), 8u) << transcript;
    EXPECT_TRUE(lines[0].EndsWith(": C_Logout(0x00000001)"));
    EXPECT_TRUE(lines[1].EndsWith(": C_Logout returned CKR_USER_NOT_LOGGED_IN"));
    EXPECT_TRUE(lines[3].EndsWith(": Error: between the calls"));
    EXPECT_TRUE(lines[4].EndsWith(": C_Logout(0x00000002)"));
    EXPECT_TRUE(lines[5].EndsWith(": C_Logout returned CKR_USER_NOT_LOGGED_IN"));
    EXPECT_EQ(window->Store().FailureLines(), (std::vector<size_t>{0, 1, 2, 4, 5, 6}));

    // Records of two seconds carry the stamp of each.
    window->Clear();
    // A time well in the past, so a stamp taken from the clock at the moment of storing could not
    // match the one expected.
    const time_t second = time(nullptr) - 100;
    window->StageCallRecordUtf8("first", second);
    window->StageCallRecordUtf8("second", second + 1);
    const LogStore& store = window->Store();
    ASSERT_EQ(store.RecordCount(), 2u);
    // TimeStamp formats as the log does and includes the ": " that separates the stamp from the
    // text, so the record's text is joined to it directly.
    wxString stamp;
    wxLog::TimeStamp(&stamp, second);
    EXPECT_EQ(store.Line(0), (stamp + "first").utf8_string());
    wxLog::TimeStamp(&stamp, second + 1);
    EXPECT_EQ(store.Line(1), (stamp + "second").utf8_string());

    // Staged records reach a shown view with the next flush; Clear drops them.
    ShowWindow();
    layer.C_Logout(3);
    window->Flush();
    EXPECT_TRUE(view->RowText(view->RowCount() - 2).EndsWith(": C_Logout returned CKR_USER_NOT_LOGGED_IN"));
    // The two records of this call may still be waiting when Clear runs. If Clear emptied just the
    // store, they would turn up at the next read.
    layer.C_Logout(4);
    window->Clear();
    EXPECT_EQ(window->Store().RecordCount(), 0u);
}

TEST_F(LogWindowTest, FailedCallsAreRedAndShownAloneOnRequest)
{
    window->Clear();
    ShowWindow();
    CK_FUNCTION_LIST module = StubModule();
    CCryptoki layer;
    layer.SetFunctionList(&module);
    CK_C_INITIALIZE_ARGS args{};
    CK_INFO info;
    CK_ULONG count = 0;
    CK_UTF8CHAR pin[] = "1234";
    layer.C_GetInfo(&info);
    layer.C_Initialize(&args);
    layer.C_GetSlotList(CK_TRUE, nullptr, &count);
    layer.C_Login(1, CKU_USER, pin, 4);
    layer.C_Logout(1);
    window->Flush();

    // Tests the channels and not one exact colour, because the red used depends on the background
    // it has to stand out from.
    const auto isRed = [](const wxColour& c) { return c.Red() >= 0x90 && c.Green() < 0x50 && c.Blue() < 0x50; };
    // A row without its time stamp (continuation lines have none).
    const auto unstamped = [](const wxString& row) {
        // Indented rows are passed over before the search for ": ", since an output line such as "
        // Manifacturer : x" contains one of its own and would lose its beginning.
        return row.empty() || row[0] == ' ' || row.Find(": ") == wxNOT_FOUND ? row : row.Mid(row.Find(": ") + 2);
    };
    std::vector<wxString> failedRows;
    for (size_t row = 0; row < view->RowCount(); ++row)
        if (isRed(view->RowColour(row)))
            failedRows.push_back(unstamped(view->RowText(row)));
    // Seven rows, in the order of the calls: the call lines, the continuation line of
    // C_Initialize, the end records, and the empty row that the line break of each end record
    // leaves.
    const std::vector<wxString> expected = {
        "C_Initialize(" + PointerText(&args) + ")",
        "        mutex functions = NULL",
        "C_Initialize returned CKR_ARGUMENTS_BAD",
        "",
        "C_Login(0x00000001, CK_USER, " + PointerText(pin) + ", 4)",
        "C_Login returned CKR_PIN_INCORRECT",
        "",
    };
    EXPECT_EQ(failedRows, expected);
    EXPECT_FALSE(isRed(view->RowColour(0)));
    const size_t allRows = view->RowCount();

    LogMenu("Failures only");
    EXPECT_TRUE(LogMenuItem("Failures only")->IsChecked());
    ASSERT_EQ(view->RowCount(), expected.size());
    for (size_t row = 0; row < view->RowCount(); ++row)
    {
        EXPECT_TRUE(isRed(view->RowColour(row))) << row;
        EXPECT_EQ(unstamped(view->RowText(row)), expected[row]);
    }
    // Later failures join the rows, successes do not.
    layer.C_Logout(1);
    layer.C_Login(1, CKU_SO, pin, 4);
    window->Flush();
    // The failed login adds its call line, its end record and the empty row. The logout succeeds
    // and adds nothing to the rows shown, although its three lines are in the store.
    EXPECT_EQ(view->RowCount(), expected.size() + 3);
    // Find and copy work on the rows shown.
    EXPECT_TRUE(view->Find("returned", true, true));
    EXPECT_TRUE(view->SelectedText().EndsWith("C_Initialize returned CKR_ARGUMENTS_BAD\n"));
    ViewKey('A', wxMOD_CONTROL);
    // Each of the 10 rows ends in a line break, so the split gives one more item than there are
    // rows, the last one empty.
    EXPECT_EQ(wxSplit(view->SelectedText(), '\n', '\0').size(), view->RowCount() + 1);
    EXPECT_FALSE(view->SelectedText().Contains("No error"));

    // Save As writes the whole transcript all the same.
    const std::string saved = ReadFile(SaveAs("failures.txt"));
    EXPECT_EQ(saved, window->GetTranscript().utf8_string());
    EXPECT_TRUE(wxString::FromUTF8(saved).Contains("C_GetInfo returned No error\n"));

    LogMenu("Failures only");
    EXPECT_FALSE(view->FailuresOnly());
    // With the filter off, both later calls count, three lines each for the logout and the login.
    EXPECT_EQ(view->RowCount(), allRows + 6);
}

// A module whose text fields are not valid UTF-8, through the frame's own
// commands: every record of every call stays in the window and in what it saves.
TEST_F(LogWindowTest, OddModuleTextCostsNoOtherRecord)
{
    SoftHsmEnv env;
    CK_SLOT_ID slot = 0;
    std::string output;
    ASSERT_TRUE(env.InitToken("Odd text", "12345678", "1234", &slot, &output)) << output;
    TestModule tm;
    ASSERT_TRUE(tm.IsLoaded()) << tm.Error();
    ShowWindow();
    Menu(ID_DISABLE_WAIT_THREAD);
    LoadAndInitialize(TestModulePath());
    for (int kind : {KTM_ODD_SURROGATE, KTM_ODD_BEYOND_UNICODE, KTM_ODD_INVALID})
    {
        SCOPED_TRACE(kind);
        // The kind of text is chosen while the module is finalized, so the initialization that
        // follows reads all its texts in the new form.
        Menu(ID_FINALIZE);
        tm.oddText(kind);
        // Clearing after the finalize drops its records, so the transcript of each round runs from
        // C_Initialize to the C_Finalize below.
        window->Clear();
        Menu(ID_INITIALIZE);
        ASSERT_TRUE(moduleInitialized()) << prompts().Last();
        Menu(ID_FINALIZE);
        window->Flush();
        const wxString transcript = window->GetTranscript();
        for (const char* record : {"C_Initialize returned No error\n", "Output :\n\tManifacturer : ",
                                   "Token Information :\n\tLabel = ", "C_GetTokenInfo succeded\n",
                                   "C_Finalize returned No error\n"})
            EXPECT_TRUE(transcript.Contains(record)) << record << "\n" << transcript;
        EXPECT_EQ(view->RowCount(), window->Store().LineCount());
        // Every line in the transcript ends in a line break, so the breaks count the lines; a
        // record lost in the view or in the text would make the numbers differ.
        EXPECT_EQ(view->RowCount(), static_cast<size_t>(transcript.Freq('\n')));
        EXPECT_TRUE(view->RowText(view->RowCount() - 2).EndsWith(": C_Finalize returned No error"));
        // The first round finds no file and is asked nothing. An answer queued then would be left
        // over, so one is queued just when the question will come.
        if (wxFileExists(configDir + "/odd.txt"))
            prompts().yesNoAnswers.push_back(false);   // overwrite
        const std::string saved = ReadFile(SaveAs("odd.txt"));
        EXPECT_TRUE(ValidUtf8(saved));
        EXPECT_EQ(saved, transcript.utf8_string());
    }
}

// A record written on another thread reaches the window through the toolkit's
// hand-over to the GUI thread, never directly.
TEST_F(LogWindowTest, RecordsOfOtherThreadsArriveOnTheGuiThread)
{
    ShowWindow();
    const size_t records = window->Store().RecordCount();
    // Uses the sink of the window itself, so the record is addressed to this window whatever the
    // active log target is.
    std::thread writer([this] { CallRecordSink::For(window)->WriteCallRecord("written on another thread"); });
    writer.join();
    // The join guarantees that the write has returned, yet the count is unchanged: no events have
    // been handled in between, so the record is still on its way. A higher count would mean that
    // the other thread had touched the store itself.
    EXPECT_EQ(window->Store().RecordCount(), records);
    EXPECT_TRUE(WaitUntil([&] { return window->Store().RecordCount() == records + 1; }));
    window->Flush();
    EXPECT_TRUE(view->RowText(view->RowCount() - 1).EndsWith(": written on another thread"));
}

} // namespace
