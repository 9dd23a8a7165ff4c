// CCryptoki: the logged call layer. One operation per module function, named and
// typed as the PKCS#11 function. Each writes its call line, an output record on
// success and an end record to the toolkit's log at verbose level, counts the
// call in the module's call statistics (CallStatistics::Module) and returns the
// module's CK_RV unchanged.
#pragma once

#include "cryptoki/ModuleThread.h"

#include <p11-kit/pkcs11.h>
#include <wx/string.h>

#include <memory>

class CCryptoki;
// A group of calls on its way (see CCryptoki::StartGroup).
struct GroupRun;

// Several calls made as one hand-over to the module's thread (a search's run
// of objects, a refresh's reads): Run makes them through `direct`, which calls
// the module on the thread it runs on. A group is held by the module's thread
// while it runs, so it must keep whatever it reads in its own members: an
// abandoned group runs on by itself, its calls answering
// CKR_FUNCTION_CANCELED without reaching the module, and nothing of it
// reaches the caller.
class CallGroup
{
public:
    virtual ~CallGroup() = default;
    virtual CK_RV Run(CCryptoki& direct) = 0;
};

class CCryptoki
{
public:
    CCryptoki() = default;

    void SetFunctionList(CK_FUNCTION_LIST_PTR functionList) { m_functionList = functionList; }
    CK_FUNCTION_LIST_PTR GetFunctionList() const { return m_functionList; }
    // The thread that runs the calls of the thread that made it; null: every
    // call runs on its caller's thread.
    void SetModuleThread(ModuleThread* thread) { m_thread = thread; }
    ModuleThread* GetModuleThread() const { return m_thread; }

    // True when verbose records reach the log (verbose mode on and info level
    // admitted); asked at the start of each call, it also notes where the
    // call's records go.
    static bool IsLogging();

    // Runs group->Run on the module's thread with one hand-over (on this
    // thread when there is no module thread). Its records reach the log in
    // the order made, once it ends, as if its calls had been made one by one
    // from here. Answers what Run answers, or CKR_FUNCTION_CANCELED when the
    // module was abandoned in it. `name`: what the wait is for until its first
    // call.
    CK_RV RunGroup(const char* name, const std::shared_ptr<CallGroup>& group);
    // The same in two steps: StartGroup hands the group over and returns at
    // once, so that the caller can take in what an earlier group read while
    // this one runs; FinishGroup waits for it and answers as RunGroup. No
    // other call may be made in between.
    std::shared_ptr<GroupRun> StartGroup(const char* name, const std::shared_ptr<CallGroup>& group);
    CK_RV FinishGroup(const std::shared_ptr<GroupRun>& started);
    // While waiting for a group: its records made so far go to the log now.
    static void SettleRunningGroup();
    // While on, each call's end record ends with the module call's duration
    // (" (12.3 µs)"); off by default, the records as always.
    static void SetShowDurations(bool on);
    static bool ShowDurations();

    CK_RV C_Initialize(CK_VOID_PTR pInitArgs);
    CK_RV C_Finalize(CK_VOID_PTR pReserved);
    CK_RV C_GetInfo(CK_INFO_PTR pInfo);
    CK_RV C_GetSlotList(CK_BBOOL tokenPresent, CK_SLOT_ID_PTR pSlotList, CK_ULONG_PTR pulCount);
    CK_RV C_GetSlotInfo(CK_SLOT_ID slotID, CK_SLOT_INFO_PTR pInfo);
    CK_RV C_GetTokenInfo(CK_SLOT_ID slotID, CK_TOKEN_INFO_PTR pInfo);
    CK_RV C_GetMechanismList(CK_SLOT_ID slotID, CK_MECHANISM_TYPE_PTR pMechanismList,
                             CK_ULONG_PTR pulCount);
    CK_RV C_GetMechanismInfo(CK_SLOT_ID slotID, CK_MECHANISM_TYPE type,
                             CK_MECHANISM_INFO_PTR pInfo);
    CK_RV C_InitToken(CK_SLOT_ID slotID, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen,
                      CK_UTF8CHAR_PTR pLabel);
    CK_RV C_InitPIN(CK_SESSION_HANDLE hSession, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen);
    CK_RV C_SetPIN(CK_SESSION_HANDLE hSession, CK_UTF8CHAR_PTR pOldPin, CK_ULONG ulOldLen,
                   CK_UTF8CHAR_PTR pNewPin, CK_ULONG ulNewLen);
    CK_RV C_OpenSession(CK_SLOT_ID slotID, CK_FLAGS flags, CK_VOID_PTR pApplication,
                        CK_NOTIFY Notify, CK_SESSION_HANDLE_PTR phSession);
    CK_RV C_CloseSession(CK_SESSION_HANDLE hSession);
    CK_RV C_CloseAllSessions(CK_SLOT_ID slotID);
    CK_RV C_GetSessionInfo(CK_SESSION_HANDLE hSession, CK_SESSION_INFO_PTR pInfo);
    CK_RV C_Login(CK_SESSION_HANDLE hSession, CK_USER_TYPE userType, CK_UTF8CHAR_PTR pPin,
                  CK_ULONG ulPinLen);
    CK_RV C_Logout(CK_SESSION_HANDLE hSession);
    CK_RV C_CreateObject(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate,
                         CK_ULONG ulCount, CK_OBJECT_HANDLE_PTR phObject);
    CK_RV C_DestroyObject(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject);
    CK_RV C_GetAttributeValue(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject,
                              CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount);
    CK_RV C_SetAttributeValue(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject,
                              CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount);
    CK_RV C_FindObjectsInit(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate,
                            CK_ULONG ulCount);
    CK_RV C_FindObjects(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE_PTR phObject,
                        CK_ULONG ulMaxObjectCount, CK_ULONG_PTR pulObjectCount);
    CK_RV C_FindObjectsFinal(CK_SESSION_HANDLE hSession);
    CK_RV C_EncryptInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
                        CK_OBJECT_HANDLE hKey);
    CK_RV C_Encrypt(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen,
                    CK_BYTE_PTR pEncryptedData, CK_ULONG_PTR pulEncryptedDataLen);
    CK_RV C_DecryptInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
                        CK_OBJECT_HANDLE hKey);
    CK_RV C_Decrypt(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedData,
                    CK_ULONG ulEncryptedDataLen, CK_BYTE_PTR pData, CK_ULONG_PTR pulDataLen);
    CK_RV C_DigestInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism);
    CK_RV C_Digest(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen,
                   CK_BYTE_PTR pDigest, CK_ULONG_PTR pulDigestLen);
    CK_RV C_SignInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
                     CK_OBJECT_HANDLE hKey);
    CK_RV C_Sign(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen,
                 CK_BYTE_PTR pSignature, CK_ULONG_PTR pulSignatureLen);
    CK_RV C_SignUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen);
    CK_RV C_SignFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature,
                      CK_ULONG_PTR pulSignatureLen);
    CK_RV C_VerifyInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
                       CK_OBJECT_HANDLE hKey);
    CK_RV C_Verify(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen,
                   CK_BYTE_PTR pSignature, CK_ULONG ulSignatureLen);
    CK_RV C_VerifyUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen);
    CK_RV C_VerifyFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature,
                        CK_ULONG ulSignatureLen);
    CK_RV C_GenerateKey(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
                        CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount, CK_OBJECT_HANDLE_PTR phKey);
    CK_RV C_GenerateKeyPair(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
                            CK_ATTRIBUTE_PTR pPublicKeyTemplate,
                            CK_ULONG ulPublicKeyAttributeCount,
                            CK_ATTRIBUTE_PTR pPrivateKeyTemplate,
                            CK_ULONG ulPrivateKeyAttributeCount,
                            CK_OBJECT_HANDLE_PTR phPublicKey, CK_OBJECT_HANDLE_PTR phPrivateKey);
    CK_RV C_DeriveKey(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hBaseKey,
                      CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulAttributeCount, CK_OBJECT_HANDLE_PTR phKey);
    CK_RV C_SeedRandom(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSeed, CK_ULONG ulSeedLen);
    CK_RV C_GenerateRandom(CK_SESSION_HANDLE hSession, CK_BYTE_PTR RandomData,
                           CK_ULONG ulRandomLen);

private:
    // Runs one function-list call, on the module's thread when there is one.
    // A call the module was abandoned in gets a record of its own.
    template <class Call>
    CK_RV RunCall(const char* function, Call&& call)
    {
        if (m_thread == nullptr)
        {
            if (InGroup())
            {
                if (ModuleThread::JobAbandoned())
                    return CKR_FUNCTION_CANCELED;
                ModuleThread::NoteFunction(function);
            }
            return call();
        }
        const bool wasAbandoned = m_thread->Abandoned();
        const CK_RV rv = m_thread->Run(function, call);
        if (!wasAbandoned && m_thread->Abandoned())
            RecordAbandoned(function);
        return rv;
    }
    static void RecordAbandoned(const char* function);
    // This thread runs a group.
    static bool InGroup();

    CK_FUNCTION_LIST_PTR m_functionList = nullptr;
    ModuleThread* m_thread = nullptr;
};

// Texts used inside the records: flags, session state and user type.
wxString SessionFlagsText(CK_FLAGS flags);
wxString SessionStateText(CK_STATE state);
wxString MechanismFlagsText(CK_FLAGS flags);
wxString SlotFlagsText(CK_FLAGS flags);
wxString UserTypeText(CK_USER_TYPE userType);
