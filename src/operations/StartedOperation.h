// An operation a command started on a session with its Init call, ended by the
// command when it gives up on it while the module still holds it.
//
// A module keeps an operation active after a successful length query (no output
// buffer) and after CKR_BUFFER_TOO_SMALL; every other answer of the one-call or
// final function ends it, and so does a failed update. A command that stops at
// such a point (an output length it cannot allocate, a buffer the module calls
// too small) would leave the session unusable for every other operation and
// search (CKR_OPERATION_ACTIVE) until it is closed.
//
// How the operation is ended depends on the module's Cryptoki version
// (C_GetInfo):
// - 3.0 and later: the operation's Init function with a null mechanism, which
//   ends the active operation without producing anything.
// - before 3.0 there is no such call (SoftHSM2 2.6 answers CKR_ARGUMENTS_BAD and
//   keeps the operation), and a failed call of the operation ends it only where
//   the module honours that (SoftHSM2 keeps it after CKR_ARGUMENTS_BAD too):
//   the operation is finished instead with the very call the module waits for
//   (the one-call function with the same data, or the final call after an
//   update), into a buffer with room for any output the data can give. The
//   output is overwritten and dropped. Only a module whose real output exceeds
//   that room still holds the operation afterwards; nothing portable ends it.
// The version-3 call is also followed by the finishing call when the module
// refuses it.
// Verification needs none of this: it has no output, so each of its calls after
// the Init ends the operation whatever it answers.
#pragma once

#include <p11-kit/pkcs11.h>

#include <cstddef>

class CCryptoki;

class StartedOperation
{
public:
    enum Kind
    {
        Signature,
        Encryption,
        Decryption,
        Digest,
    };

    // `data` and `length` are what the command gives the operation; they must
    // stay valid while this object lives.
    StartedOperation(CCryptoki& cryptoki, CK_SESSION_HANDLE session, Kind kind, const CK_BYTE* data,
                     CK_ULONG length)
        : cryptoki(cryptoki), session(session), kind(kind), data(data), length(length)
    {
    }
    // Ends the operation if the module still holds it.
    ~StartedOperation() { End(); }

    StartedOperation(const StartedOperation&) = delete;
    StartedOperation& operator=(const StartedOperation&) = delete;

    // The Init call answered rv.
    void Initialized(CK_RV rv);
    // The signature update answered rv: the final call finishes the operation now.
    void Updated(CK_RV rv);
    // The one-call or final function answered rv; `query` when it was called
    // without an output buffer.
    void Answered(CK_RV rv, bool query);

    // True while the module holds the operation, as far as its answers tell.
    bool Active() const { return active; }

    // Ends the operation now if the module still holds it.
    void End();

    // Room given to the finishing call beyond the data's own length: more than
    // any signature, padding or tag of the mechanisms in use.
    static constexpr size_t kFinishingRoom = 64 * 1024;

private:
    CK_RV InitWithoutMechanism();
    void Finish();

    CCryptoki& cryptoki;
    const CK_SESSION_HANDLE session;
    const Kind kind;
    const CK_BYTE* const data;
    const CK_ULONG length;
    bool active = false;
    bool updated = false;
};
