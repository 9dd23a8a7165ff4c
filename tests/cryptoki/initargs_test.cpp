// The C_Initialize argument record, the mutex callbacks and the NSS parameter text,
// with NSS's soft token as the module that reads them.
#include "core/LoadedModule.h"
#include "core/LogCapture.h"
#include "core/SoftHsmEnv.h"
#include "cryptoki/CryptokiObject.h"
#include "cryptoki/InitArgs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace
{
// Each row fills a fresh record and compares every field with the row's choices. The expected
// flags are bit sums: CKF_OS_LOCKING_OK is 0x2 and CKF_LIBRARY_CANT_CREATE_OS_THREADS is 0x1, so
// the third row, which asks for both, expects 0x3.
TEST(InitializeArgs, FilledFromTheChoices)
{
    const struct
    {
        bool mutexes, osLocking, cantCreateThreads;
        const char* params;
        CK_FLAGS flags;
    } cases[] = {
        {true, true, false, nullptr, 0x2},
        {false, false, false, nullptr, 0x0},
        {true, true, true, "configDir='x'", 0x3},
        {false, false, true, "", 0x1},
    };
    for (const auto& c : cases)
    {
        InitializeArgs args;
        std::memset(&args, 0xA5, sizeof args); // every byte must be set again
        FillInitializeArgs(args, c.mutexes, c.osLocking, c.cantCreateThreads, c.params);
        EXPECT_EQ(args.CreateMutex, c.mutexes ? &CreateMutexCallback : nullptr);
        EXPECT_EQ(args.DestroyMutex, c.mutexes ? &DestroyMutexCallback : nullptr);
        EXPECT_EQ(args.LockMutex, c.mutexes ? &LockMutexCallback : nullptr);
        EXPECT_EQ(args.UnlockMutex, c.mutexes ? &UnlockMutexCallback : nullptr);
        EXPECT_EQ(args.flags, c.flags);
        // This compares two addresses, not two texts. The record must carry the caller's own
        // pointer, so the caller has to keep the parameter text alive for as long as the record
        // may be read.
        EXPECT_EQ(reinterpret_cast<const char*>(args.libraryParameters), c.params);
        EXPECT_EQ(args.pReserved, nullptr);
        // Read through the standard's record, as a module that knows only it does.
        const auto* standard = reinterpret_cast<const CK_C_INITIALIZE_ARGS*>(&args);
        EXPECT_EQ(standard->flags, c.flags);
        // Reading the same values through both types holds only while the fields they share sit at
        // the same offsets. Reordering InitializeArgs would break it.
        EXPECT_EQ(standard->CreateMutex, args.CreateMutex);
    }
}

TEST(NssParameters, TextFromTheFiveValues)
{
    // The rows show the rules of the text. Backslashes turn into slashes, in a prefix as well as
    // in the directory: a\b gives a/b. Empty values still appear as a key with empty quotes. The
    // flags part is added only for readOnly.
    const struct
    {
        const char *configDir, *certPrefix, *keyPrefix, *secmod;
        bool readOnly;
        const char* expected;
    } cases[] = {
        {"C:\\nss\\db", "", "", "secmod.db", true,
         "configDir='C:/nss/db' certPrefix='' keyPrefix='' secmod='secmod.db' flags='readOnly'"},
        {"/home/u/.pki/nssdb", "c-", "k-", "pkcs11.txt", false,
         "configDir='/home/u/.pki/nssdb' certPrefix='c-' keyPrefix='k-' secmod='pkcs11.txt'"},
        {"sql:dir", "a\\b", "it's", "", false,
         "configDir='sql:dir' certPrefix='a/b' keyPrefix='it's' secmod=''"},
        {"", "", "", "", false, "configDir='' certPrefix='' keyPrefix='' secmod=''"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BuildNssParameters(c.configDir, c.certPrefix, c.keyPrefix, c.secmod, c.readOnly),
                  c.expected);
}

// Gives each test one freshly created mutex. A failed SetUp skips the test's body but TearDown
// still runs, and it then destroys a null pointer, which the callback answers with an error code.
// The tests leave the mutex unlocked when they end.
class MutexCallbacks : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_EQ(CreateMutexCallback(&mutex), CKR_OK); }
    void TearDown() override { EXPECT_EQ(DestroyMutexCallback(mutex), CKR_OK); }
    void* mutex = nullptr;
};

TEST_F(MutexCallbacks, NullPointersFail)
{
    EXPECT_EQ(CreateMutexCallback(nullptr), CKR_FUNCTION_FAILED);
    EXPECT_EQ(DestroyMutexCallback(nullptr), CKR_FUNCTION_FAILED);
    EXPECT_EQ(LockMutexCallback(nullptr), CKR_FUNCTION_FAILED);
    EXPECT_EQ(UnlockMutexCallback(nullptr), CKR_FUNCTION_FAILED);
}

TEST_F(MutexCallbacks, MisuseIsReported)
{
    EXPECT_EQ(UnlockMutexCallback(mutex), CKR_MUTEX_NOT_LOCKED);
    ASSERT_EQ(LockMutexCallback(mutex), CKR_OK);
    EXPECT_EQ(LockMutexCallback(mutex), CKR_CANT_LOCK); // same thread: not recursive
    CK_RV otherThread = CKR_OK;
    // The join comes before the result is read, so the write to otherThread through the captured
    // reference is finished and visible by then.
    std::thread([&] { otherThread = UnlockMutexCallback(mutex); }).join();
    EXPECT_EQ(otherThread, CKR_MUTEX_NOT_LOCKED); // only the owner may unlock
    // Succeeds only because the other thread's refused unlock left the owner's lock in place.
    EXPECT_EQ(UnlockMutexCallback(mutex), CKR_OK);
    EXPECT_EQ(UnlockMutexCallback(mutex), CKR_MUTEX_NOT_LOCKED);
}

TEST_F(MutexCallbacks, ExcludeEachOtherAcrossThreads)
{
    // Four threads bump a counter with a non-atomic read-pause-write under the
    // mutex; any overlap would lose increments or be seen by the inside flag.
    const int kThreads = 4, kRounds = 2000;
    // Deliberately not atomic: the mutex alone protects it, so a mutex that lets two threads in
    // can show up as a total that is too low.
    long counter = 0;
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0}, failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i)
            {
                if (LockMutexCallback(mutex) != CKR_OK)
                {
                    ++failures;
                    // Without the lock the round must neither touch the counter nor unlock, so it
                    // is given up. The missing increment then fails the final total as well.
                    continue;
                }
                // fetch_add returns the value before the addition, so anything but 0 means another
                // thread is between its lock and its unlock.
                if (inside.fetch_add(1) != 0)
                    ++overlaps;
                const long seen = counter;
                // Giving up the processor between the read and the write widens the window for a
                // lost update. It happens at i = 0, 64, up to 1984, which is 32 times per thread
                // and keeps the test quick.
                if (i % 64 == 0)
                    std::this_thread::yield();
                counter = seen + 1;
                // Must come before the unlock. Afterwards the next thread could enter while the
                // count is still 1 and report an overlap that never happened.
                inside.fetch_sub(1);
                if (UnlockMutexCallback(mutex) != CKR_OK)
                    ++failures;
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(counter, kThreads * kRounds);
}

// SoftHSM2 given the callbacks without CKF_OS_LOCKING_OK locks through them,
// from several threads at once.
std::atomic<long> gLocks{0}, gCallbackFailures{0};
// Stands in for LockMutexCallback and passes its result on unchanged, so the module behaves as
// with the plain callback. The callback receives nothing but the mutex, which is why the counts
// are global, and several threads raise them, which is why they are atomic.
CK_RV CountingLock(CK_VOID_PTR m)
{
    ++gLocks;
    const CK_RV rv = LockMutexCallback(m);
    if (rv != CKR_OK)
        ++gCallbackFailures;
    return rv;
}
CK_RV CountingUnlock(CK_VOID_PTR m)
{
    const CK_RV rv = UnlockMutexCallback(m);
    if (rv != CKR_OK)
        ++gCallbackFailures;
    return rv;
}

TEST(MutexCallbacksInModule, SoftHsmRunsOnTheCallbacks)
{
    SoftHsmEnv env;
    CK_SLOT_ID slot = 0;
    ASSERT_TRUE(env.InitToken("Mutex", "12345678", "1234", &slot));
    LoadedModule module(SoftHsmEnv::ModulePath());
    ASSERT_NE(module.List(), nullptr) << module.Error();
    CK_FUNCTION_LIST_PTR f = module.List();
    InitializeArgs args;
    // With mutexes on and OS locking off, the record has four callbacks and flags 0, which tells
    // the module to lock through the callbacks and not through the system.
    FillInitializeArgs(args, true, false, false, nullptr);
    // The replacements go in after FillInitializeArgs, which sets all four pointers, and before
    // C_Initialize, which hands them to the module.
    args.LockMutex = CountingLock;
    args.UnlockMutex = CountingUnlock;
    gLocks = 0;
    gCallbackFailures = 0;
    ASSERT_EQ(f->C_Initialize(&args), CKR_OK);
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i)
            {
                CK_SESSION_HANDLE h;
                // If opening fails, the || stops there and the unset handle is never passed to
                // C_CloseSession. The four threads make 4 * 50 = 200 such pairs.
                if (f->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &h) != CKR_OK ||
                    f->C_CloseSession(h) != CKR_OK)
                    ++failures;
            }
        });
    for (std::thread& t : threads)
        t.join();
    // Comes after the joins, so no thread is still inside the module when it is finalized.
    EXPECT_EQ(f->C_Finalize(nullptr), CKR_OK);
    EXPECT_EQ(failures.load(), 0);
    // Shows that the module really called the callbacks. Without this check, zero callback
    // failures would also be the result of a module that ignored them.
    EXPECT_GT(gLocks.load(), 0);
    EXPECT_EQ(gCallbackFailures.load(), 0);
}

// Prepares a new NSS database with an empty password in a temporary directory, since the soft
// token needs one to open. The library is looked up first; if it is missing, dir stays empty and
// TearDown has nothing to remove.
class NssSoftToken : public ::testing::Test
{
protected:
    void SetUp() override
    {
        path = NssSoftokenPath();
        ASSERT_FALSE(path.empty()) << "libsoftokn3.so not found (package libnss3)";
        dir = MakeTempDir("keystead-nss-");
        std::string output;
        ASSERT_EQ(RunCommand("certutil -N --empty-password -d sql:" + ShellQuote(dir), &output), 0)
            << output;
    }
    void TearDown() override
    {
        if (!dir.empty())
            RemoveTree(dir);
    }
    std::string path, dir;
};

TEST_F(NssSoftToken, InitializesWithTheParameterText)
{
    LoadedModule module(path);
    ASSERT_NE(module.List(), nullptr) << module.Error();
    CCryptoki ck;
    // The wrapper calls through the module's own list. It is declared after the module and so
    // destroyed before the library object goes.
    ck.SetFunctionList(module.List());

    LogCapture log;
    EXPECT_EQ(ck.C_Initialize(nullptr), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(log.Records().back(), "C_Initialize returned CKR_ARGUMENTS_BAD\n");

    const wxString params = BuildNssParameters("sql:" + wxString::FromUTF8(dir.c_str()), "", "",
                                               "pkcs11.txt", false);
    // Held in a named variable because args keeps only the pointer. A temporary buffer would be
    // gone before C_Initialize reads the text.
    const wxScopedCharBuffer utf8 = params.utf8_str();
    InitializeArgs args;
    FillInitializeArgs(args, true, true, false, utf8.data());
    // Drops the records of the refused call, so that records 0 and 1 below are the call line and
    // the result of this one.
    log.Clear();
    ASSERT_EQ(ck.C_Initialize(&args), CKR_OK);
    ASSERT_EQ(log.Records().size(), 2u);
    EXPECT_EQ(log.Records()[0],
              "C_Initialize(" + PointerText(&args) + ")\n\tmutex functions = builtin");
    EXPECT_EQ(log.Records()[1], "C_Initialize returned No error\n");

    CK_ULONG count = 0;
    ASSERT_EQ(ck.C_GetSlotList(CK_FALSE, nullptr, &count), CKR_OK);
    EXPECT_GE(count, 2u); // the crypto services slot and the database slot
    // The first call asked only for the number of slots. The second one reads count as the room in
    // the buffer, so the vector must have exactly that size or more.
    std::vector<CK_SLOT_ID> slots(count);
    ASSERT_EQ(ck.C_GetSlotList(CK_FALSE, slots.data(), &count), CKR_OK);
    CK_TOKEN_INFO token;
    EXPECT_EQ(ck.C_GetTokenInfo(slots[0], &token), CKR_OK);
    EXPECT_EQ(ck.C_Finalize(nullptr), CKR_OK);
}
} // namespace
