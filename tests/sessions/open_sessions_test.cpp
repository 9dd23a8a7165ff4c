// The open-session model: which session is current after each change.
#include "sessions/OpenSessions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The mechanism table stays empty because these tests look at slots and handles alone.
CSessionsListItemData Session(CK_SLOT_ID slot, CK_SESSION_HANDLE handle)
{
    return CSessionsListItemData(slot, handle, CMechanismTable());
}

// Reads the sessions through At in index order, so a comparison with this list checks which
// sessions are left and also their order.
std::vector<CK_SESSION_HANDLE> Handles(const OpenSessions& open)
{
    std::vector<CK_SESSION_HANDLE> handles;
    for (size_t i = 0; i < open.Count(); ++i)
        handles.push_back(open.At(static_cast<int>(i))->sessionHandle);
    return handles;
}

// Having no current session maps to CK_INVALID_HANDLE, so a test that expects a real handle fails
// with a readable difference and does not dereference null.
CK_SESSION_HANDLE CurrentHandle(const OpenSessions& open)
{
    return open.Current() ? open.Current()->sessionHandle : CK_INVALID_HANDLE;
}

} // namespace

TEST(OpenSessions, AddedSessionBecomesCurrentOnlyWhenOneWasSelected)
{
    OpenSessions open;
    EXPECT_EQ(open.Current(), nullptr);
    open.Add(Session(0, 11));
    EXPECT_EQ(CurrentHandle(open), 11u);
    open.Add(Session(1, 12));
    EXPECT_EQ(CurrentHandle(open), 12u);

    // With nothing selected the first session becomes current, not the new one.
    open.Select(OpenSessions::NoEntry);
    open.Add(Session(1, 13));
    EXPECT_EQ(open.Selected(), 0);
    EXPECT_EQ(CurrentHandle(open), 11u);
    EXPECT_EQ(Handles(open), (std::vector<CK_SESSION_HANDLE>{11, 12, 13}));
    EXPECT_TRUE(open.IsOpen(13));
    EXPECT_FALSE(open.IsOpen(14));
}

TEST(OpenSessions, RemovalsKeepTheCurrentSessionOrFallBackToTheFirst)
{
    // selected is an index and current is a handle. In the first case index 2 is handle 3; once
    // slot 1 has lost handles 2 and 4, handle 3 sits at index 1 and must still be current, so the
    // model has to move its index along.
    struct Case
    {
        std::string name;
        int selected;               // before the removal
        bool removeCurrent;         // otherwise every session of slot 1
        std::vector<CK_SESSION_HANDLE> left;
        CK_SESSION_HANDLE current;  // after it
    };
    // Sessions 1 and 3 on slot 0, 2 and 4 on slot 1.
    const std::vector<Case> cases = {
        {"slot's removal keeps a current session of another slot", 2, false, {1, 3}, 3},
        {"slot's removal takes the current session", 1, false, {1, 3}, 1},
        {"slot's removal with nothing selected", OpenSessions::NoEntry, false, {1, 3}, 1},
        {"slot's removal with an entry past the sessions selected", 7, false, {1, 3}, 1},
        {"current removed", 2, true, {1, 2, 4}, 1},
        {"last current removed", 3, true, {1, 2, 3}, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        OpenSessions open;
        // Odd handles go to slot 0 and even ones to slot 1, which puts handle n at index n - 1 and
        // interleaves the two slots.
        for (CK_SESSION_HANDLE handle : {1, 2, 3, 4})
            open.Add(Session(handle % 2 ? 0 : 1, handle));
        open.Select(c.selected);
        if (c.removeCurrent)
            EXPECT_TRUE(open.RemoveCurrent());
        else
            EXPECT_EQ(open.RemoveSlot(1), 2u);
        EXPECT_EQ(Handles(open), c.left);
        EXPECT_EQ(CurrentHandle(open), c.current);
    }
}

TEST(OpenSessions, NothingSelectedOnceTheLastSessionGoes)
{
    OpenSessions open;
    open.Add(Session(0, 1));
    open.Add(Session(0, 2));
    EXPECT_EQ(open.RemoveSlot(0), 2u);
    EXPECT_EQ(open.Selected(), OpenSessions::NoEntry);
    EXPECT_TRUE(open.Empty());

    // The model must be usable again after it was emptied: with nothing selected, the added
    // session becomes current as the first one.
    open.Add(Session(0, 3));
    EXPECT_TRUE(open.RemoveCurrent());
    EXPECT_EQ(open.Selected(), OpenSessions::NoEntry);
    EXPECT_FALSE(open.RemoveCurrent());

    // An entry past the sessions stands for none: nothing to remove.
    open.Add(Session(0, 4));
    open.Select(1);
    EXPECT_EQ(open.Current(), nullptr);
    // Select stores the index as given, even one past the end. Current is then null although
    // Selected is not NoEntry, so code that needs a session has to test Current.
    EXPECT_NE(open.Selected(), OpenSessions::NoEntry);
    EXPECT_FALSE(open.RemoveCurrent());
    EXPECT_EQ(Handles(open), std::vector<CK_SESSION_HANDLE>{4});
}
