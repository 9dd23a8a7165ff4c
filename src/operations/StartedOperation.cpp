/*
 * Tracks, from the return codes its caller reports, whether a session still has a signature,
 * encryption, decryption or digest pending, and ends it if so. Initialized must come first, since
 * it alone sets the flag; Updated and Answered can only clear it. End tries InitWithoutMechanism
 * where the version allows and falls back on Finish.
 */
#include "operations/StartedOperation.h"

#include "cryptoki/CryptokiObject.h"
#include "vocab/SecureBytes.h"

#include <new>

void StartedOperation::Initialized(CK_RV rv)
{
    active = rv == CKR_OK;
    updated = false;
}

void StartedOperation::Updated(CK_RV rv)
{
    updated = true;
    if (rv != CKR_OK)
        active = false;
}

void StartedOperation::Answered(CK_RV rv, bool query)
{
    const bool kept = rv == CKR_BUFFER_TOO_SMALL || (query && rv == CKR_OK);
    if (!kept)
        active = false;
}

void StartedOperation::End()
{
    if (!active)
        return;
    // Cleared before the calls, so a later End, such as the destructor's, does nothing.
    active = false;
    CK_INFO info = {};
    if (cryptoki.C_GetInfo(&info) == CKR_OK && info.cryptokiVersion.major >= 3 &&
        InitWithoutMechanism() == CKR_OK)
        return;
    Finish();
}

CK_RV StartedOperation::InitWithoutMechanism()
{
    switch (kind)
    {
    case Signature: return cryptoki.C_SignInit(session, nullptr, CK_INVALID_HANDLE);
    case Encryption: return cryptoki.C_EncryptInit(session, nullptr, CK_INVALID_HANDLE);
    case Decryption: return cryptoki.C_DecryptInit(session, nullptr, CK_INVALID_HANDLE);
    case Digest: return cryptoki.C_DigestInit(session, nullptr);
    }
    return CKR_GENERAL_ERROR;
}

void StartedOperation::Finish()
{
    SecureBytes room;
    try
    {
        // For 256 bytes of data the buffer is 256 + 65536 = 65792 bytes.
        room = SecureBytes(static_cast<size_t>(length) + kFinishingRoom);
    }
    catch (const std::bad_alloc&)
    {
        // End also runs from the destructor, where an escaping exception would terminate the
        // program, so a failed allocation leaves the operation with the module.
        return;
    }
    CK_ULONG roomLength = static_cast<CK_ULONG>(room.size());
    CK_BYTE_PTR input = const_cast<CK_BYTE_PTR>(data);
    switch (kind)
    {
    case Signature:
        if (updated)
            cryptoki.C_SignFinal(session, room.data(), &roomLength);
        else
            cryptoki.C_Sign(session, input, length, room.data(), &roomLength);
        break;
    case Encryption: cryptoki.C_Encrypt(session, input, length, room.data(), &roomLength); break;
    case Decryption: cryptoki.C_Decrypt(session, input, length, room.data(), &roomLength); break;
    case Digest: cryptoki.C_Digest(session, input, length, room.data(), &roomLength); break;
    }
}
