#include "cryptoki/InitArgs.h"

#include <wx/thread.h>

#include <cstring>

CK_RV CreateMutexCallback(CK_VOID_PTR_PTR ppMutex)
{
    if (ppMutex == nullptr)
        return CKR_FUNCTION_FAILED;
    *ppMutex = new wxMutex();
    return CKR_OK;
}

CK_RV DestroyMutexCallback(CK_VOID_PTR pMutex)
{
    if (pMutex == nullptr)
        return CKR_FUNCTION_FAILED;
    delete static_cast<wxMutex*>(pMutex);
    return CKR_OK;
}

CK_RV LockMutexCallback(CK_VOID_PTR pMutex)
{
    if (pMutex == nullptr)
        return CKR_FUNCTION_FAILED;
    return static_cast<wxMutex*>(pMutex)->Lock() == wxMUTEX_NO_ERROR ? CKR_OK : CKR_CANT_LOCK;
}

CK_RV UnlockMutexCallback(CK_VOID_PTR pMutex)
{
    if (pMutex == nullptr)
        return CKR_FUNCTION_FAILED;
    return static_cast<wxMutex*>(pMutex)->Unlock() == wxMUTEX_NO_ERROR ? CKR_OK
                                                                       : CKR_MUTEX_NOT_LOCKED;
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
