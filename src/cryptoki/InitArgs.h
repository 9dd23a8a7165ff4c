// The argument record handed to C_Initialize, the four mutex callbacks offered to
// the module, and the NSS-style library parameter text.
#pragma once

#include <p11-kit/pkcs11.h>
#include <wx/string.h>

#include <cstddef>

// Starts like the standard's CK_C_INITIALIZE_ARGS and adds the NSS extension
// (libraryParameters before pReserved). Naturally aligned: NSS softokn reads
// exactly this layout.
struct InitializeArgs
{
    CK_CREATEMUTEX CreateMutex;
    CK_DESTROYMUTEX DestroyMutex;
    CK_LOCKMUTEX LockMutex;
    CK_UNLOCKMUTEX UnlockMutex;
    CK_FLAGS flags;
    CK_CHAR_PTR libraryParameters; // NUL-terminated UTF-8, or null
    CK_VOID_PTR pReserved;         // always null
};

static_assert(offsetof(InitializeArgs, CreateMutex) == 0, "callbacks take bytes 0-31");
static_assert(offsetof(InitializeArgs, DestroyMutex) == 8, "callbacks take bytes 0-31");
static_assert(offsetof(InitializeArgs, LockMutex) == 16, "callbacks take bytes 0-31");
static_assert(offsetof(InitializeArgs, UnlockMutex) == 24, "callbacks take bytes 0-31");
static_assert(offsetof(InitializeArgs, flags) == 32, "flags at byte 32");
static_assert(offsetof(InitializeArgs, libraryParameters) == 40, "libraryParameters at byte 40");
static_assert(offsetof(InitializeArgs, pReserved) == 48, "pReserved at byte 48");
static_assert(sizeof(InitializeArgs) == 56, "56 bytes in all");
static_assert(offsetof(InitializeArgs, flags) == offsetof(CK_C_INITIALIZE_ARGS, flags),
              "flags where the standard's record has them");

// Mutex callbacks backed by a non-recursive wxMutex (default kind) that also
// records its owner. Each answers CKR_FUNCTION_FAILED for a null pointer.
CK_RV CreateMutexCallback(CK_VOID_PTR_PTR ppMutex);
CK_RV DestroyMutexCallback(CK_VOID_PTR pMutex);
// CKR_CANT_LOCK when the toolkit reports an error (e.g. the caller already holds it).
CK_RV LockMutexCallback(CK_VOID_PTR pMutex);
// CKR_MUTEX_NOT_LOCKED when the caller does not hold it (or the toolkit reports an error).
CK_RV UnlockMutexCallback(CK_VOID_PTR pMutex);

// configDir='..' certPrefix='..' keyPrefix='..' secmod='..'[ flags='readOnly'],
// values inserted as typed, every backslash turned into a forward slash.
wxString BuildNssParameters(const wxString& configDir, const wxString& certPrefix,
                            const wxString& keyPrefix, const wxString& secmod, bool readOnly);

// Zeroes the record, then sets the callbacks (when useMutexes), the two flags and
// the parameter text (paramsUtf8 may be null; it must outlive the record's use).
void FillInitializeArgs(InitializeArgs& args, bool useMutexes, bool osLockingOk,
                        bool cantCreateThreads, const char* paramsUtf8);
