#include "cryptoki/CryptokiObject.h"

#include "cryptoki/CallRecordSink.h"
#include "vocab/Names.h"
#include "vocab/Utf8Text.h"

#include <wx/log.h>

namespace
{
// One log record under construction. Numbers are written straight into the
// text without printf-style formatting: this layer sits on every module call.
class Record
{
public:
    explicit Record(const wchar_t* head)
    {
        m_text.reserve(200);
        m_text.append(head);
    }

    Record& operator<<(const wchar_t* literal)
    {
        m_text.append(literal);
        return *this;
    }

    Record& operator<<(const wxString& text)
    {
        m_text.append(text);
        return *this;
    }

    // "0x%.8X": at least eight upper-case digits, all digits of a wider value.
    Record& Hex(CK_ULONG v)
    {
        AppendHex8(m_text, v);
        return *this;
    }

    // "%d": the value as a signed number of its full width (all ones is -1).
    Record& Dec(CK_ULONG v)
    {
        AppendSignedDec(m_text, v);
        return *this;
    }

    // "%.2d" (zero-filled) or "%2d" (blank-filled) of a byte.
    Record& Byte(CK_BYTE v, wchar_t fill = 0)
    {
        if (fill != 0 && v < 10)
            m_text.append(1, fill);
        return Dec(v);
    }

    // "0x%p": "0x" and the pointer as 16 upper-case hexadecimal digits, zero-filled.
    Record& Ptr(const void* pointer)
    {
        auto v = reinterpret_cast<unsigned long long>(pointer);
        wchar_t buf[18];
        buf[0] = L'0';
        buf[1] = L'x';
        for (int i = 17; i >= 2; --i, v >>= 4)
            buf[i] = kDigits[v & 0xF];
        m_text.append(buf, 18);
        return *this;
    }

    // A module's fixed-width text field decoded as UTF-8 from its full width; bytes
    // that are not well-formed UTF-8 give an empty text. Trimming removes trailing blanks.
    Record& Field(const CK_UTF8CHAR* field, size_t width, bool trim)
    {
        if (trim)
            while (width > 0 && field[width - 1] == ' ')
                --width;
        m_text.append(StrictUtf8(reinterpret_cast<const char*>(field), width));
        return *this;
    }

    void Emit() const
    {
        if (CallRecordSink* sink = CallRecordSink::For(wxLog::GetActiveTarget()))
        {
            sink->WriteCallRecord(m_text);
            return;
        }
        wxLog::OnLog(wxLOG_Info, m_text,
                     wxLogRecordInfo(__FILE__, __LINE__, "CCryptoki", wxLOG_COMPONENT));
    }

    wxString& Text() { return m_text; }

private:
    static constexpr const wchar_t* kDigits = L"0123456789ABCDEF";
    wxString m_text;
};

// ReturnCodeText of the last code seen: nearly every call ends with the same
// code, and the name lookup costs more than the rest of the end record.
const wxString& CachedReturnCodeText(CK_RV rv)
{
    thread_local bool valid = false;
    thread_local CK_RV lastRv = CKR_OK;
    thread_local wxString lastText;
    if (!valid || rv != lastRv)
    {
        lastText = ReturnCodeText(rv);
        lastRv = rv;
        valid = true;
    }
    return lastText;
}

// "<name> returned %s\n"
void EmitReturned(const wchar_t* name, CK_RV rv)
{
    Record r(name);
    r << L" returned " << CachedReturnCodeText(rv) << L"\n";
    r.Emit();
}

// "<name> succeded\n" on CKR_OK, else "<name> returned %s\n"
void EmitSucceededOrReturned(const wchar_t* name, CK_RV rv)
{
    if (rv == CKR_OK)
    {
        Record r(name);
        r << L" succeded\n";
        r.Emit();
    }
    else
        EmitReturned(name, rv);
}

// Either "Mechanism = <name>" or "pMechanism = NULL".
void AppendMechanism(Record& r, const CK_MECHANISM* pMechanism)
{
    if (pMechanism != nullptr)
        r << L"Mechanism = " << MechanismName(pMechanism->mechanism);
    else
        r << L"pMechanism = NULL";
}

void AppendSlotFlags(wxString& text, CK_FLAGS flags)
{
    if (flags & CKF_HW_SLOT)
        text.append(L"CKF_HW_SLOT ");
    if (flags & CKF_REMOVABLE_DEVICE)
        text.append(L"CKF_REMOVABLE_DEVICE ");
    if (flags & CKF_TOKEN_PRESENT)
        text.append(L"CKF_TOKEN_PRESENT ");
    const CK_FLAGS rest = flags & ~(CKF_HW_SLOT | CKF_REMOVABLE_DEVICE | CKF_TOKEN_PRESENT);
    if (rest != 0)
        text.append(Hex8(rest));
}

void AppendSessionFlags(wxString& text, CK_FLAGS flags)
{
    if (flags & CKF_SERIAL_SESSION)
        text.append(L"CKF_SERIAL_SESSION ");
    if (flags & CKF_RW_SESSION)
        text.append(L"CKF_RW_SESSION ");
    const CK_FLAGS rest = flags & ~(CKF_SERIAL_SESSION | CKF_RW_SESSION);
    if (rest != 0)
        text.append(L"Unknown (").append(Hex8(rest)).append(L")");
}

void AppendSessionState(wxString& text, CK_STATE state)
{
    switch (state)
    {
    case CKS_RO_PUBLIC_SESSION: text.append(L"CKS_RO_PUBLIC_SESSION"); break;
    case CKS_RO_USER_FUNCTIONS: text.append(L"CKS_RO_USER_FUNCTIONS"); break;
    case CKS_RW_PUBLIC_SESSION: text.append(L"CKS_RW_PUBLIC_SESSION"); break;
    case CKS_RW_USER_FUNCTIONS: text.append(L"CKS_RW_USER_FUNCTIONS"); break;
    case CKS_RW_SO_FUNCTIONS: text.append(L"CKS_RW_SO_FUNCTIONS"); break;
    default: text.append(L"Unknown (").append(Hex8(state)).append(L")"); break;
    }
}

struct FlagName
{
    CK_FLAGS bit;
    const wchar_t* name;
};

const FlagName kMechanismFlags[] = {
    {0x1, L" CKF_HW"},
    {0x100, L" CKF_ENCRYPT"},
    {0x200, L" CKF_DECRYPT"},
    {0x400, L" CKF_DIGEST"},
    {0x800, L" CKF_SIGN"},
    {0x1000, L" CKF_SIGN_RECOVER"},
    {0x2000, L" CKF_VERIFY"},
    {0x4000, L" CKF_VERIFY_RECOVER"},
    {0x8000, L" CKF_GENERATE"},
    {0x10000, L" CKF_GENERATE_KEY_PAIR"},
    {0x20000, L" CKF_WRAP"},
    {0x40000, L" CKF_UNWRAP"},
    {0x80000, L" CKF_DERIVE"},
    {0x100000, L" CKF_EC_F_P"},
    {0x200000, L" CKF_EC_F_2M"},
    {0x400000, L" CKF_EC_ECPARAMETERS"},
    {0x800000, L" CKF_EC_NAMEDCURVE"},
    {0x1000000, L" CKF_EC_UNCOMPRESS"},
    {0x2000000, L" CKF_EC_COMPRESS"},
    {0x80000000, L" CKF_EXTENSION"},
};

void AppendMechanismFlags(wxString& text, CK_FLAGS flags)
{
    if (flags == 0)
    {
        text.append(L" 0");
        return;
    }
    for (const FlagName& f : kMechanismFlags)
        if (flags & f.bit)
            text.append(f.name);
}

void AppendUserType(wxString& text, CK_USER_TYPE userType)
{
    switch (userType)
    {
    case CKU_USER: text.append(L"CK_USER"); break;
    case CKU_SO: text.append(L"CK_SO"); break;
    case CKU_CONTEXT_SPECIFIC: text.append(L"CKU_CONTEXT_SPECIFIC"); break;
    default: text.append(L"unknown user(").append(Hex8(userType)).append(L")"); break;
    }
}

const wxString kEmptyComponent;
} // namespace

wxString SlotFlagsText(CK_FLAGS flags)
{
    wxString text;
    AppendSlotFlags(text, flags);
    return text;
}

wxString SessionFlagsText(CK_FLAGS flags)
{
    wxString text;
    AppendSessionFlags(text, flags);
    return text;
}

wxString SessionStateText(CK_STATE state)
{
    wxString text;
    AppendSessionState(text, state);
    return text;
}

wxString MechanismFlagsText(CK_FLAGS flags)
{
    wxString text;
    AppendMechanismFlags(text, flags);
    return text;
}

wxString UserTypeText(CK_USER_TYPE userType)
{
    wxString text;
    AppendUserType(text, userType);
    return text;
}

bool CCryptoki::IsLogging()
{
    // The static verbose switch first: it is the cheap test.
    return wxLog::GetVerbose() && wxLog::IsLevelEnabled(wxLOG_Info, kEmptyComponent);
}

// Calls a function-list entry; an entry the module left empty (or no list at
// all) is not called and answers CKR_FUNCTION_NOT_SUPPORTED.
#define KS_CALL(name, ...)                                                                      \
    ((m_functionList != nullptr && m_functionList->name != nullptr)                            \
         ? m_functionList->name(__VA_ARGS__)                                                    \
         : static_cast<CK_RV>(CKR_FUNCTION_NOT_SUPPORTED))

CK_RV CCryptoki::C_Initialize(CK_VOID_PTR pInitArgs)
{
    const bool log = IsLogging();
    if (log)
    {
        Record r(L"C_Initialize(");
        r.Ptr(pInitArgs) << L")";
        if (pInitArgs != nullptr)
        {
            // The system's record and the standard's begin alike with CreateMutex.
            const auto* args = static_cast<const CK_C_INITIALIZE_ARGS*>(pInitArgs);
            r << (args->CreateMutex != nullptr ? L"\n\tmutex functions = builtin"
                                               : L"\n\tmutex functions = NULL");
        }
        r.Emit();
    }
    const CK_RV rv = KS_CALL(C_Initialize, pInitArgs);
    if (log)
        EmitReturned(L"C_Initialize", rv);
    return rv;
}

CK_RV CCryptoki::C_Finalize(CK_VOID_PTR pReserved)
{
    const bool log = IsLogging();
    if (log)
    {
        Record r(L"C_Finalize(");
        r.Ptr(pReserved) << L")";
        r.Emit();
    }
    const CK_RV rv = KS_CALL(C_Finalize, pReserved);
    if (log)
        EmitReturned(L"C_Finalize", rv);
    return rv;
}

CK_RV CCryptoki::C_GetInfo(CK_INFO_PTR pInfo)
{
    const bool log = IsLogging();
    if (log)
    {
        Record r(L"C_GetInfo(");
        r.Ptr(pInfo) << L")";
        r.Emit();
    }
    const CK_RV rv = KS_CALL(C_GetInfo, pInfo);
    if (log)
    {
        if (rv == CKR_OK && pInfo != nullptr)
        {
            Record r(L"Output :\n\tManifacturer : ");
            r.Field(pInfo->manufacturerID, sizeof pInfo->manufacturerID, false)
                << L"\n\tDescription : ";
            r.Field(pInfo->libraryDescription, sizeof pInfo->libraryDescription, false)
                << L"\n\tCryptoki version = ";
            r.Byte(pInfo->cryptokiVersion.major) << L".";
            r.Byte(pInfo->cryptokiVersion.minor, L'0') << L"\n\tLibrary version = ";
            r.Byte(pInfo->libraryVersion.major) << L".";
            r.Byte(pInfo->libraryVersion.minor, L'0');
            r.Emit();
        }
        EmitReturned(L"C_GetInfo", rv);
    }
    return rv;
}

CK_RV CCryptoki::C_GetSlotList(CK_BBOOL tokenPresent, CK_SLOT_ID_PTR pSlotList,
                               CK_ULONG_PTR pulCount)
{
    const bool log = IsLogging();
    if (log)
    {
        Record r(L"C_GetSlotList(");
        r << (tokenPresent ? L"TRUE" : L"FALSE") << L", ";
        r.Ptr(pSlotList) << L", ";
        r.Ptr(pulCount);
        if (pulCount != nullptr)
        {
            r << L" (";
            r.Dec(*pulCount) << L")";
        }
        r << L")";
        r.Emit();
    }
    const CK_RV rv = KS_CALL(C_GetSlotList, tokenPresent, pSlotList, pulCount);
    if (log)
    {
        if (rv == CKR_OK && pulCount != nullptr)
        {
            Record r(L"C_GetSlotList succeded. ");
            r.Dec(*pulCount) << L" slots returned\n";
            r.Emit();
        }
        else
            EmitReturned(L"C_GetSlotList", rv);
    }
    return rv;
}

CK_RV CCryptoki::C_GetSlotInfo(CK_SLOT_ID slotID, CK_SLOT_INFO_PTR pInfo)
{
    const bool log = IsLogging();
    if (log)
    {
        Record r(L"C_GetSlotInfo( ");
        r.Dec(slotID) << L", ";
        r.Ptr(pInfo) << L")";
        r.Emit();
    }
    const CK_RV rv = KS_CALL(C_GetSlotInfo, slotID, pInfo);
    if (log)
    {
        if (rv == CKR_OK && pInfo != nullptr)
        {
            Record r(L"Slot Information :\n\tID = ");
            r.Dec(slotID) << L"\n\tManufacturer = ";
            r.Field(pInfo->manufacturerID, sizeof pInfo->manufacturerID, false)
                << L"\n\tHardware Version = ";
            r.Byte(pInfo->hardwareVersion.major) << L".";
            r.Byte(pInfo->hardwareVersion.minor, L'0') << L"\n\tFirmware Version = ";
            r.Byte(pInfo->firmwareVersion.major) << L".";
            r.Byte(pInfo->firmwareVersion.minor, L' ') << L"\n\tFlags = ";
            AppendSlotFlags(r.Text(), pInfo->flags);
            r.Emit();
        }
        EmitSucceededOrReturned(L"C_GetSlotInfo", rv);
    }
    return rv;
}

CK_RV CCryptoki::C_GetTokenInfo(CK_SLOT_ID slotID, CK_TOKEN_INFO_PTR pInfo)
{
    const bool log = IsLogging();
    if (log)
    {
        Record r(L"C_GetTokenInfo(");
        r.Dec(slotID) << L", ";
        r.Ptr(pInfo) << L")";
        r.Emit();
    }
    const CK_RV rv = KS_CALL(C_GetTokenInfo, slotID, pInfo);
    if (log)
    {
        if (rv == CKR_OK && pInfo != nullptr)
        {
            const CK_TOKEN_INFO& t = *pInfo;
            Record r(L"Token Information :\n\tLabel = ");
            r.Field(t.label, sizeof t.label, true) << L"\n\tManufacturer = ";
            r.Field(t.manufacturerID, sizeof t.manufacturerID, true) << L"\n\tModel = ";
            r.Field(t.model, sizeof t.model, true) << L"\n\tSerial = ";
            r.Field(t.serialNumber, sizeof t.serialNumber, true) << L"\n\tFlags = "
                                                                 << TokenFlagsText(t.flags);
            r << L"\n\tMax sessions count = ";
            r.Dec(t.ulMaxSessionCount) << L"\n\tSessions count = ";
            r.Dec(t.ulSessionCount) << L"\n\tMax RW sessions count = ";
            r.Dec(t.ulMaxRwSessionCount) << L"\n\tRW sessions count = ";
            r.Dec(t.ulRwSessionCount) << L"\n\tMax PIN Length = ";
            r.Dec(t.ulMaxPinLen) << L"\n\tMin PIN Length = ";
            r.Dec(t.ulMinPinLen);
            const struct
            {
                const wchar_t* label;
                CK_ULONG size;
            } memory[] = {
                {L"\n\tTotal Public Memory = ", t.ulTotalPublicMemory},
                {L"\n\tFree Public Memory = ", t.ulFreePublicMemory},
                {L"\n\tTotal Private Memory = ", t.ulTotalPrivateMemory},
                {L"\n\tFree Private Memory = ", t.ulFreePrivateMemory},
            };
            for (const auto& m : memory)
            {
                r << m.label;
                r.Dec(m.size) << L" Bytes (";
                r.Dec(m.size >> 10) << L" KB)";
            }
            r << L"\n\tHardware Version = ";
            r.Byte(t.hardwareVersion.major) << L".";
            r.Byte(t.hardwareVersion.minor, L'0') << L"\n\tFirmware Version = ";
            r.Byte(t.firmwareVersion.major) << L".";
            r.Byte(t.firmwareVersion.minor, L'0');
            r.Emit();
        }
        EmitSucceededOrReturned(L"C_GetTokenInfo", rv);
    }
    return rv;
}

CK_RV CCryptoki::C_GetMechanismList(CK_SLOT_ID slotID, CK_MECHANISM_TYPE_PTR pMechanismList,
                                    CK_ULONG_PTR pulCount)
{
    const bool log = IsLogging();
    if (log)
    {
        Record r(L"C_GetMechanismList(Slot = ");
        r.Dec(slotID) << L", pMechanismList = ";
        r.Ptr(pMechanismList) << L", pulCount = ";
        r.Ptr(pulCount) << L")";
        r.Emit();
    }
    const CK_RV rv = KS_CALL(C_GetMechanismList, slotID, pMechanismList, pulCount);
    if (log)
        EmitReturned(L"C_GetMechanismList", rv);
    return rv;
}

CK_RV CCryptoki::C_GetMechanismInfo(CK_SLOT_ID slotID, CK_MECHANISM_TYPE type,
                                    CK_MECHANISM_INFO_PTR pInfo)
{
    const bool log = IsLogging();
    if (log)
    {
        Record r(L"C_GetMechanismInfo(slot = ");
        r.Dec(slotID) << L", " << MechanismName(type) << L", pInfo = ";
        r.Ptr(pInfo) << L")";
        r.Emit();
    }
    const CK_RV rv = KS_CALL(C_GetMechanismInfo, slotID, type, pInfo);
    if (log)
    {
        if (rv == CKR_OK && pInfo != nullptr)
        {
            Record r(L"Mechanism Information : \n\tMin Key Size = ");
            r.Dec(pInfo->ulMinKeySize) << L"\n\tMax Key Size = ";
            r.Dec(pInfo->ulMaxKeySize) << L"\n\tFlags =";
            AppendMechanismFlags(r.Text(), pInfo->flags);
            r.Emit();
        }
        EmitReturned(L"C_GetMechanismInfo", rv);
    }
    return rv;
}

CK_RV CCryptoki::C_InitToken(CK_SLOT_ID slotID, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen,
                             CK_UTF8CHAR_PTR pLabel)
{
    const bool log = IsLogging();
    if (log)
    {
        Record r(L"C_InitToken(");
        r.Dec(slotID) << L", ";
        r.Ptr(pPin) << L", ";
        r.Dec(ulPinLen) << L", ";
        r.Ptr(pLabel) << L")";
        r.Emit();
    }
    const CK_RV rv = KS_CALL(C_InitToken, slotID, pPin, ulPinLen, pLabel);
    if (log)
        EmitSucceededOrReturned(L"C_InitToken", rv);
    return rv;
}

CK_RV CCryptoki::C_InitPIN(CK_SESSION_HANDLE hSession, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen)
{
    const bool log = IsLogging();
    if (log)
    {
        Record r(L"C_InitPIN(Session = ");
        r.Hex(hSession) << L", pPin = ";
        r.Ptr(pPin) << L", ulPinLen = ";
        r.Dec(ulPinLen) << L")";
        r.Emit();
    }
    const CK_RV rv = KS_CALL(C_InitPIN, hSession, pPin, ulPinLen);
    if (log)
        EmitReturned(L"C_InitPIN", rv);
    return rv;
}

CK_RV CCryptoki::C_SetPIN(CK_SESSION_HANDLE hSession, CK_UTF8CHAR_PTR pOldPin, CK_ULONG ulOldLen,
                          CK_UTF8CHAR_PTR pNewPin, CK_ULONG ulNewLen)
{
    const bool log = IsLogging();
    if (log)
    {
        Record r(L"C_SetPIN(Session = ");
        r.Hex(hSession) << L", pOldPin = ";
        r.Ptr(pOldPin) << L", ulOldPin = ";
        r.Dec(ulOldLen) << L", pNewPin = ";
        r.Ptr(pNewPin) << L", ulNewLen = ";
        r.Dec(ulNewLen) << L")";
        r.Emit();
    }
    const CK_RV rv = KS_CALL(C_SetPIN, hSession, pOldPin, ulOldLen, pNewPin, ulNewLen);
    if (log)
        EmitReturned(L"C_SetPIN", rv);
    return rv;
}

CK_RV CCryptoki::C_OpenSession(CK_SLOT_ID slotID, CK_FLAGS flags, CK_VOID_PTR pApplication,
                               CK_NOTIFY Notify, CK_SESSION_HANDLE_PTR phSession)
{
    const bool log = IsLogging();
    if (log)
    {
        Record r(L"C_OpenSession(");
        r.Dec(slotID) << L", ";
        r.Hex(flags) << L", ";
        r.Ptr(pApplication) << L", ";
        r.Ptr(reinterpret_cast<const void*>(Notify)) << L", ";
        r.Ptr(phSession) << L")";
        r.Emit();
    }
    const CK_RV rv = KS_CALL(C_OpenSession, slotID, flags, pApplication, Notify, phSession);
    if (log)
    {
        if (rv == CKR_OK && phSession != nullptr)
        {
            Record r(L"hSession returned : ");
            r.Hex(*phSession);
            r.Emit();
        }
        EmitSucceededOrReturned(L"C_OpenSession", rv);
    }
    return rv;
}

CK_RV CCryptoki::C_CloseSession(CK_SESSION_HANDLE hSession)
{
    const bool log = IsLogging();
    if (log)
    {
        Record r(L"C_CloseSession(");
        r.Hex(hSession) << L")";
        r.Emit();
    }
    const CK_RV rv = KS_CALL(C_CloseSession, hSession);
    if (log)
        EmitReturned(L"C_CloseSession", rv);
    return rv;
}

CK_RV CCryptoki::C_CloseAllSessions(CK_SLOT_ID slotID)
{
    const bool log = IsLogging();
    if (log)
    {
        Record r(L"C_CloseAllSessions(");
        r.Dec(slotID) << L")";
        r.Emit();
    }
    const CK_RV rv = KS_CALL(C_CloseAllSessions, slotID);
    if (log)
        EmitReturned(L"C_CloseAllSessions", rv);
    return rv;
}

CK_RV CCryptoki::C_GetSessionInfo(CK_SESSION_HANDLE hSession, CK_SESSION_INFO_PTR pInfo)
{
    const bool log = IsLogging();
    if (log)
    {
        Record r(L"C_GetSessionInfo(");
        r.Hex(hSession) << L", ";
        r.Ptr(pInfo) << L")";
        r.Emit();
    }
    const CK_RV rv = KS_CALL(C_GetSessionInfo, hSession, pInfo);
    if (log)
    {
        if (rv == CKR_OK && pInfo != nullptr)
        {
            Record r(L"Session Information :\n\tID = ");
            r.Dec(pInfo->slotID) << L"\n\tDevice Error = ";
            r.Hex(pInfo->ulDeviceError) << L"\n\tState = ";
            AppendSessionState(r.Text(), pInfo->state);
            r << L"\n\tFlags = ";
            AppendSessionFlags(r.Text(), pInfo->flags);
            r.Emit();
        }
        EmitSucceededOrReturned(L"C_GetSessionInfo", rv);
    }
    return rv;
}

CK_RV CCryptoki::C_Login(CK_SESSION_HANDLE hSession, CK_USER_TYPE userType, CK_UTF8CHAR_PTR pPin,
                         CK_ULONG ulPinLen)
{
    const bool log = IsLogging();
    if (log)
    {
        Record r(L"C_Login(");
        r.Hex(hSession) << L", ";
        AppendUserType(r.Text(), userType);
        r << L", ";
        r.Ptr(pPin) << L", ";
        r.Dec(ulPinLen) << L")";
        r.Emit();
    }
    const CK_RV rv = KS_CALL(C_Login, hSession, userType, pPin, ulPinLen);
    if (log)
        EmitReturned(L"C_Login", rv);
    return rv;
}

CK_RV CCryptoki::C_Logout(CK_SESSION_HANDLE hSession)
{
    const bool log = IsLogging();
    if (log)
    {
        Record r(L"C_Logout(");
        r.Hex(hSession) << L")";
        r.Emit();
    }
    const CK_RV rv = KS_CALL(C_Logout, hSession);
    if (log)
        EmitReturned(L"C_Logout", rv);
    return rv;
}

CK_RV CCryptoki::C_CreateObject(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate,
                                CK_ULONG ulCount, CK_OBJECT_HANDLE_PTR phObject)
{
    const bool log = IsLogging();
    if (log)
    {
        Record r(L"C_CreateObject(Session = ");
        r.Hex(hSession) << L", pTemplate = ";
        r.Ptr(pTemplate) << L", ";
        r.Dec(ulCount) << L", phObject = ";
        r.Ptr(phObject) << L")";
        r.Emit();
    }
    const CK_RV rv = KS_CALL(C_CreateObject, hSession, pTemplate, ulCount, phObject);
    if (log)
    {
        if (rv == CKR_OK && phObject != nullptr)
        {
            Record r(L"Handle of created object = ");
            r.Hex(*phObject);
            r.Emit();
        }
        EmitReturned(L"C_CreateObject", rv);
    }
    return rv;
}

CK_RV CCryptoki::C_DestroyObject(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject)
{
    const bool log = IsLogging();
    if (log)
    {
        Record r(L"C_DestroyObject(Session = ");
        r.Hex(hSession) << L", handle = ";
        r.Hex(hObject) << L")";
        r.Emit();
    }
    const CK_RV rv = KS_CALL(C_DestroyObject, hSession, hObject);
    if (log)
        EmitReturned(L"C_DestroyObject", rv);
    return rv;
}

CK_RV CCryptoki::C_GetAttributeValue(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject,
                                     CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount)
{
    const bool log = IsLogging();
    if (log)
    {
        Record r(L"C_GetAttributeValue(Session = ");
        r.Hex(hSession) << L", hObject = ";
        r.Hex(hObject) << L", pTemplate = ";
        r.Ptr(pTemplate) << L", count = ";
        r.Dec(ulCount) << L")";
        r.Emit();
    }
    const CK_RV rv = KS_CALL(C_GetAttributeValue, hSession, hObject, pTemplate, ulCount);
    if (log)
        EmitReturned(L"C_GetAttributeValue", rv);
    return rv;
}

CK_RV CCryptoki::C_SetAttributeValue(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject,
                                     CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount)
{
    const bool log = IsLogging();
    if (log)
    {
        Record r(L"C_SetAttributeValue(Session = ");
        r.Hex(hSession) << L", hObject = ";
        r.Hex(hObject) << L", pTemplate = ";
        r.Ptr(pTemplate) << L", ulCount = ";
        r.Dec(ulCount) << L")";
        r.Emit();
    }
    const CK_RV rv = KS_CALL(C_SetAttributeValue, hSession, hObject, pTemplate, ulCount);
    if (log)
        EmitReturned(L"C_SetAttributeValue", rv);
    return rv;
}

CK_RV CCryptoki::C_FindObjectsInit(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate,
                                   CK_ULONG ulCount)
{
    const bool log = IsLogging();
    if (log)
    {
        Record r(L"C_FindObjectsInit(Session = ");
        r.Hex(hSession) << L", pTemplate = ";
        r.Ptr(pTemplate) << L", Count = ";
        r.Dec(ulCount) << L")";
        r.Emit();
    }
    const CK_RV rv = KS_CALL(C_FindObjectsInit, hSession, pTemplate, ulCount);
    if (log)
        EmitReturned(L"C_FindObjectsInit", rv);
    return rv;
}

CK_RV CCryptoki::C_FindObjects(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE_PTR phObject,
                               CK_ULONG ulMaxObjectCount, CK_ULONG_PTR pulObjectCount)
{
    const bool log = IsLogging();
    if (log)
    {
        Record r(L"C_FindObjects(Session = ");
        r.Hex(hSession) << L", phObject = ";
        r.Ptr(phObject) << L", ulMaxObjectCount = ";
        r.Dec(ulMaxObjectCount) << L", pulObjectCount = ";
        r.Ptr(pulObjectCount) << L")";
        r.Emit();
    }
    const CK_RV rv = KS_CALL(C_FindObjects, hSession, phObject, ulMaxObjectCount, pulObjectCount);
    if (log)
    {
        if (rv == CKR_OK && pulObjectCount != nullptr)
        {
            Record r(L"Number of objects returned = ");
            r.Dec(*pulObjectCount);
            r.Emit();
        }
        EmitReturned(L"C_FindObjects", rv);
    }
    return rv;
}

CK_RV CCryptoki::C_FindObjectsFinal(CK_SESSION_HANDLE hSession)
{
    const bool log = IsLogging();
    if (log)
    {
        Record r(L"C_FindObjectsFinal(Session = ");
        r.Hex(hSession) << L")";
        r.Emit();
    }
    const CK_RV rv = KS_CALL(C_FindObjectsFinal, hSession);
    if (log)
        EmitReturned(L"C_FindObjectsFinal", rv);
    return rv;
}

namespace
{
// "<name>(Session = 0x%.8X, Mechanism = %s<keyLabel>0x%.8X)" for the *Init calls.
void EmitInitLine(const wchar_t* head, CK_SESSION_HANDLE hSession, const CK_MECHANISM* pMechanism,
                  const wchar_t* keyLabel, CK_OBJECT_HANDLE hKey)
{
    Record r(head);
    r << L"(Session = ";
    r.Hex(hSession) << L", ";
    AppendMechanism(r, pMechanism);
    if (keyLabel != nullptr)
    {
        r << keyLabel;
        r.Hex(hKey);
    }
    r << L")";
    r.Emit();
}

// "<name>(Session = 0x%.8X, <in> = 0x%p, <inLen> = %d, <out> = 0x%p, <outLen> = 0x%p)"
void EmitInOutLine(const wchar_t* head, CK_SESSION_HANDLE hSession, const wchar_t* inName,
                   const void* in, const wchar_t* inLenName, CK_ULONG inLen,
                   const wchar_t* outName, const void* out, const wchar_t* outLenName,
                   const void* pOutLen)
{
    Record r(head);
    r << L"(Session = ";
    r.Hex(hSession) << L", " << inName;
    r.Ptr(in) << L", " << inLenName;
    r.Dec(inLen) << L", " << outName;
    r.Ptr(out) << L", " << outLenName;
    r.Ptr(pOutLen) << L")";
    r.Emit();
}

// The output record of an operation that writes back a length, then the end record.
void EmitLengthAndEnd(const wchar_t* outputLabel, const wchar_t* name, CK_RV rv,
                      const CK_ULONG* pLength)
{
    if (rv == CKR_OK && pLength != nullptr)
    {
        Record r(outputLabel);
        r.Dec(*pLength);
        r.Emit();
    }
    EmitReturned(name, rv);
}
} // namespace

CK_RV CCryptoki::C_EncryptInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
                               CK_OBJECT_HANDLE hKey)
{
    const bool log = IsLogging();
    if (log)
        EmitInitLine(L"C_EncryptInit", hSession, pMechanism, L", hKey = ", hKey);
    const CK_RV rv = KS_CALL(C_EncryptInit, hSession, pMechanism, hKey);
    if (log)
        EmitReturned(L"C_EncryptInit", rv);
    return rv;
}

CK_RV CCryptoki::C_Encrypt(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen,
                           CK_BYTE_PTR pEncryptedData, CK_ULONG_PTR pulEncryptedDataLen)
{
    const bool log = IsLogging();
    if (log)
        EmitInOutLine(L"C_Encrypt", hSession, L"pData = ", pData, L"ulDataLen = ", ulDataLen,
                      L"pEncryptedData = ", pEncryptedData, L"pulEncryptedDataLen = ",
                      pulEncryptedDataLen);
    const CK_RV rv =
        KS_CALL(C_Encrypt, hSession, pData, ulDataLen, pEncryptedData, pulEncryptedDataLen);
    if (log)
        EmitLengthAndEnd(L"Encrypted Data Length = ", L"C_Encrypt", rv, pulEncryptedDataLen);
    return rv;
}

CK_RV CCryptoki::C_DecryptInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
                               CK_OBJECT_HANDLE hKey)
{
    const bool log = IsLogging();
    if (log)
        EmitInitLine(L"C_DecryptInit", hSession, pMechanism, L", hKey = ", hKey);
    const CK_RV rv = KS_CALL(C_DecryptInit, hSession, pMechanism, hKey);
    if (log)
        EmitReturned(L"C_DecryptInit", rv);
    return rv;
}

CK_RV CCryptoki::C_Decrypt(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedData,
                           CK_ULONG ulEncryptedDataLen, CK_BYTE_PTR pData, CK_ULONG_PTR pulDataLen)
{
    const bool log = IsLogging();
    if (log)
        EmitInOutLine(L"C_Decrypt", hSession, L"pEncryptedData = ", pEncryptedData,
                      L"ulEncryptedDataLen = ", ulEncryptedDataLen, L"pData = ", pData,
                      L"pulDataLen = ", pulDataLen);
    const CK_RV rv =
        KS_CALL(C_Decrypt, hSession, pEncryptedData, ulEncryptedDataLen, pData, pulDataLen);
    if (log)
        EmitLengthAndEnd(L"Plain Data Length = ", L"C_Decrypt", rv, pulDataLen);
    return rv;
}

CK_RV CCryptoki::C_DigestInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism)
{
    const bool log = IsLogging();
    if (log)
        EmitInitLine(L"C_DigestInit", hSession, pMechanism, nullptr, 0);
    const CK_RV rv = KS_CALL(C_DigestInit, hSession, pMechanism);
    if (log)
        EmitReturned(L"C_DigestInit", rv);
    return rv;
}

CK_RV CCryptoki::C_Digest(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen,
                          CK_BYTE_PTR pDigest, CK_ULONG_PTR pulDigestLen)
{
    const bool log = IsLogging();
    if (log)
        EmitInOutLine(L"C_Digest", hSession, L"pData = ", pData, L"ulDataLen = ", ulDataLen,
                      L"pDigest = ", pDigest, L"pulDigestLen = ", pulDigestLen);
    const CK_RV rv = KS_CALL(C_Digest, hSession, pData, ulDataLen, pDigest, pulDigestLen);
    if (log)
        EmitLengthAndEnd(L"Digest Length = ", L"C_Digest", rv, pulDigestLen);
    return rv;
}

CK_RV CCryptoki::C_SignInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
                            CK_OBJECT_HANDLE hKey)
{
    const bool log = IsLogging();
    if (log)
        EmitInitLine(L"C_SignInit", hSession, pMechanism, L", hKey = ", hKey);
    const CK_RV rv = KS_CALL(C_SignInit, hSession, pMechanism, hKey);
    if (log)
        EmitReturned(L"C_SignInit", rv);
    return rv;
}

CK_RV CCryptoki::C_Sign(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen,
                        CK_BYTE_PTR pSignature, CK_ULONG_PTR pulSignatureLen)
{
    const bool log = IsLogging();
    if (log)
        EmitInOutLine(L"C_Sign", hSession, L"pData = ", pData, L"ulDataLen = ", ulDataLen,
                      L"pSignature = ", pSignature, L"pulSignatureLen = ", pulSignatureLen);
    const CK_RV rv = KS_CALL(C_Sign, hSession, pData, ulDataLen, pSignature, pulSignatureLen);
    if (log)
        EmitLengthAndEnd(L"Signature Length = ", L"C_Sign", rv, pulSignatureLen);
    return rv;
}

CK_RV CCryptoki::C_SignUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen)
{
    const bool log = IsLogging();
    if (log)
    {
        Record r(L"C_SignUpdate(Session = ");
        r.Hex(hSession) << L", pPart = ";
        r.Ptr(pPart) << L", ulPartLen = ";
        r.Dec(ulPartLen) << L")";
        r.Emit();
    }
    const CK_RV rv = KS_CALL(C_SignUpdate, hSession, pPart, ulPartLen);
    if (log)
        EmitReturned(L"C_SignUpdate", rv);
    return rv;
}

CK_RV CCryptoki::C_SignFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature,
                             CK_ULONG_PTR pulSignatureLen)
{
    const bool log = IsLogging();
    if (log)
    {
        Record r(L"C_SignFinal(Session = ");
        r.Hex(hSession) << L", pSignature = ";
        r.Ptr(pSignature) << L", pulSignatureLen = ";
        r.Ptr(pulSignatureLen) << L")";
        r.Emit();
    }
    const CK_RV rv = KS_CALL(C_SignFinal, hSession, pSignature, pulSignatureLen);
    if (log)
        EmitLengthAndEnd(L"Signature Length = ", L"C_SignFinal", rv, pulSignatureLen);
    return rv;
}

CK_RV CCryptoki::C_VerifyInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
                              CK_OBJECT_HANDLE hKey)
{
    const bool log = IsLogging();
    if (log)
        EmitInitLine(L"C_VerifyInit", hSession, pMechanism, L", hKey  = ", hKey);
    const CK_RV rv = KS_CALL(C_VerifyInit, hSession, pMechanism, hKey);
    if (log)
        EmitReturned(L"C_VerifyInit", rv);
    return rv;
}

CK_RV CCryptoki::C_Verify(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen,
                          CK_BYTE_PTR pSignature, CK_ULONG ulSignatureLen)
{
    const bool log = IsLogging();
    if (log)
    {
        Record r(L"C_Verify(Session = ");
        r.Hex(hSession) << L", pData = ";
        r.Ptr(pData) << L", ulDataLen  = ";
        r.Dec(ulDataLen) << L", pSignature = ";
        r.Ptr(pSignature) << L", ulSignatureLen = ";
        r.Dec(ulSignatureLen) << L")";
        r.Emit();
    }
    const CK_RV rv = KS_CALL(C_Verify, hSession, pData, ulDataLen, pSignature, ulSignatureLen);
    if (log)
        EmitReturned(L"C_Verify", rv);
    return rv;
}

CK_RV CCryptoki::C_VerifyUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen)
{
    const bool log = IsLogging();
    if (log)
    {
        Record r(L"C_VerifyUpdate(Session = ");
        r.Hex(hSession) << L", pData = ";
        r.Ptr(pPart) << L", ulDataLen  = ";
        r.Dec(ulPartLen) << L")";
        r.Emit();
    }
    const CK_RV rv = KS_CALL(C_VerifyUpdate, hSession, pPart, ulPartLen);
    if (log)
        EmitReturned(L"C_VerifyUpdate", rv);
    return rv;
}

CK_RV CCryptoki::C_VerifyFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature,
                               CK_ULONG ulSignatureLen)
{
    const bool log = IsLogging();
    if (log)
    {
        Record r(L"C_VerifyFinal(Session = ");
        r.Hex(hSession) << L", pSignature = ";
        r.Ptr(pSignature) << L", ulSignatureLen = ";
        r.Dec(ulSignatureLen) << L")";
        r.Emit();
    }
    const CK_RV rv = KS_CALL(C_VerifyFinal, hSession, pSignature, ulSignatureLen);
    if (log)
        EmitReturned(L"C_VerifyFinal", rv);
    return rv;
}

CK_RV CCryptoki::C_GenerateKey(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
                               CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount,
                               CK_OBJECT_HANDLE_PTR phKey)
{
    const bool log = IsLogging();
    if (log)
    {
        Record r(L"C_GenerateKey(Session = ");
        r.Hex(hSession) << L", ";
        AppendMechanism(r, pMechanism);
        r << L", pTemplate  = ";
        r.Ptr(pTemplate) << L", ulCount = ";
        r.Dec(ulCount) << L", phKey = ";
        r.Ptr(phKey) << L")";
        r.Emit();
    }
    const CK_RV rv = KS_CALL(C_GenerateKey, hSession, pMechanism, pTemplate, ulCount, phKey);
    if (log)
    {
        if (rv == CKR_OK && phKey != nullptr)
        {
            Record r(L"Handle on new key = ");
            r.Hex(*phKey);
            r.Emit();
        }
        EmitReturned(L"C_GenerateKey", rv);
    }
    return rv;
}

CK_RV CCryptoki::C_GenerateKeyPair(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
                                   CK_ATTRIBUTE_PTR pPublicKeyTemplate,
                                   CK_ULONG ulPublicKeyAttributeCount,
                                   CK_ATTRIBUTE_PTR pPrivateKeyTemplate,
                                   CK_ULONG ulPrivateKeyAttributeCount,
                                   CK_OBJECT_HANDLE_PTR phPublicKey,
                                   CK_OBJECT_HANDLE_PTR phPrivateKey)
{
    const bool log = IsLogging();
    if (log)
    {
        Record r(L"C_GenerateKeyPair(Session = ");
        r.Hex(hSession) << L", ";
        AppendMechanism(r, pMechanism);
        r << L", pPublicKeyTemplate = ";
        r.Ptr(pPublicKeyTemplate) << L", ulPublicKeyAttributeCount = ";
        r.Dec(ulPublicKeyAttributeCount) << L",\n\tpPrivateKeyTemplate = ";
        r.Ptr(pPrivateKeyTemplate) << L", ulPrivateKeyAttributeCount = ";
        r.Dec(ulPrivateKeyAttributeCount) << L", phPublicKey = ";
        r.Ptr(phPublicKey) << L", phPrivateKey = ";
        r.Ptr(phPrivateKey) << L")";
        r.Emit();
    }
    const CK_RV rv = KS_CALL(C_GenerateKeyPair, hSession, pMechanism, pPublicKeyTemplate,
                             ulPublicKeyAttributeCount, pPrivateKeyTemplate,
                             ulPrivateKeyAttributeCount, phPublicKey, phPrivateKey);
    if (log)
    {
        if (rv == CKR_OK && pMechanism != nullptr && phPublicKey != nullptr &&
            phPrivateKey != nullptr)
        {
            Record r(L"Public key handle = ");
            r.Hex(*phPublicKey) << L"\n\tPrivate key handle = ";
            r.Hex(*phPrivateKey);
            r.Emit();
        }
        EmitReturned(L"C_GenerateKeyPair", rv);
    }
    return rv;
}

CK_RV CCryptoki::C_SeedRandom(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSeed, CK_ULONG ulSeedLen)
{
    const bool log = IsLogging();
    if (log)
    {
        Record r(L"C_SeedRandom(Session = ");
        r.Hex(hSession) << L", pSeed = ";
        r.Ptr(pSeed) << L", ulSeedLen  = ";
        r.Dec(ulSeedLen) << L")";
        r.Emit();
    }
    const CK_RV rv = KS_CALL(C_SeedRandom, hSession, pSeed, ulSeedLen);
    if (log)
        EmitReturned(L"C_SeedRandom", rv);
    return rv;
}

CK_RV CCryptoki::C_GenerateRandom(CK_SESSION_HANDLE hSession, CK_BYTE_PTR RandomData,
                                  CK_ULONG ulRandomLen)
{
    const bool log = IsLogging();
    if (log)
    {
        Record r(L"C_GenerateRandom(Session = ");
        r.Hex(hSession) << L", RandomData = ";
        r.Ptr(RandomData) << L", ulRandomLen  = ";
        r.Dec(ulRandomLen) << L")";
        r.Emit();
    }
    const CK_RV rv = KS_CALL(C_GenerateRandom, hSession, RandomData, ulRandomLen);
    if (log)
        EmitReturned(L"C_GenerateRandom", rv);
    return rv;
}
