#include "cryptoki/InitArgs.h"

#include <wx/thread.h>

#include <atomic>
#include <cstring>

namespace
{
// A wxMutex of the default kind with its owner recorded. The toolkit refuses a
// second lock by the owner, but unlocking a default-kind mutex that the caller
// does not hold is undefined for the underlying pthread mutex (it may silently
// release another thread's lock), so the owner check is made here first.
struct CallbackMutex
{
    wxMutex mutex;
    std::atomic<wxThreadIdType> owner{0};
};
} // namespace

CK_RV CreateMutexCallback(CK_VOID_PTR_PTR ppMutex)
{
    if (ppMutex == nullptr)
        return CKR_FUNCTION_FAILED;
    *ppMutex = new CallbackMutex();
    return CKR_OK;
}

CK_RV DestroyMutexCallback(CK_VOID_PTR pMutex)
{
    if (pMutex == nullptr)
        return CKR_FUNCTION_FAILED;
    delete static_cast<CallbackMutex*>(pMutex);
    return CKR_OK;
}

CK_RV LockMutexCallback(CK_VOID_PTR pMutex)
{
    if (pMutex == nullptr)
        return CKR_FUNCTION_FAILED;
    auto* m = static_cast<CallbackMutex*>(pMutex);
    const wxThreadIdType self = wxThread::GetCurrentId();
    if (m->owner.load() == self) // only this thread ever stores its own id
        return CKR_CANT_LOCK;
    if (m->mutex.Lock() != wxMUTEX_NO_ERROR)
        return CKR_CANT_LOCK;
    m->owner.store(self);
    return CKR_OK;
}

CK_RV UnlockMutexCallback(CK_VOID_PTR pMutex)
{
    if (pMutex == nullptr)
        return CKR_FUNCTION_FAILED;
    auto* m = static_cast<CallbackMutex*>(pMutex);
    if (m->owner.load() != wxThread::GetCurrentId())
        return CKR_MUTEX_NOT_LOCKED;
    m->owner.store(0);
    if (m->mutex.Unlock() != wxMUTEX_NO_ERROR)
        return CKR_MUTEX_NOT_LOCKED;
    return CKR_OK;
}

wxString BuildNssParameters(const wxString& configDir, const wxString& certPrefix,
                            const wxString& keyPrefix, const wxString& secmod, bool readOnly)
{
    wxString text;
    text << "configDir='" << configDir << "' certPrefix='" << certPrefix << "' keyPrefix='"
         << keyPrefix << "' secmod='" << secmod << "'";
    if (readOnly)
        text << " flags='readOnly'";
    text.Replace("\\", "/");
    return text;
}

void FillInitializeArgs(InitializeArgs& args, bool useMutexes, bool osLockingOk,
                        bool cantCreateThreads, const char* paramsUtf8)
{
    std::memset(&args, 0, sizeof args);
    if (useMutexes)
    {
        args.CreateMutex = CreateMutexCallback;
        args.DestroyMutex = DestroyMutexCallback;
        args.LockMutex = LockMutexCallback;
        args.UnlockMutex = UnlockMutexCallback;
    }
    if (osLockingOk)
        args.flags |= CKF_OS_LOCKING_OK;
    if (cantCreateThreads)
        args.flags |= CKF_LIBRARY_CANT_CREATE_OS_THREADS;
    args.libraryParameters = reinterpret_cast<CK_CHAR_PTR>(const_cast<char*>(paramsUtf8));
}
