// A byte buffer that overwrites its content with random bytes before it is
// released: used for key components, mechanism parameters and operation output.
#pragma once

#include <p11-kit/pkcs11.h>

#include <cstddef>

class SecureBytes
{
public:
    SecureBytes() = default;
    // A zero-filled buffer of `size` bytes; throws std::bad_alloc when it
    // cannot be allocated.
    explicit SecureBytes(size_t size);
    SecureBytes(const CK_BYTE* data, size_t size);
    ~SecureBytes();

    SecureBytes(SecureBytes&& other) noexcept;
    SecureBytes& operator=(SecureBytes&& other) noexcept;
    SecureBytes(const SecureBytes&) = delete;
    SecureBytes& operator=(const SecureBytes&) = delete;

    CK_BYTE* data() { return m_data; }
    const CK_BYTE* data() const { return m_data; }
    size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }

    // Shortens the visible length; the whole allocation is still overwritten
    // on release.
    void Truncate(size_t size);
    // Overwrites and frees the buffer now.
    void Release();

private:
    CK_BYTE* m_data = nullptr;
    size_t m_size = 0;
    size_t m_capacity = 0;
};

// Fills a buffer with random bytes (zeros if the generator fails).
void OverwriteWithRandom(void* data, size_t size);

// Values kept one after another in one buffer, overwritten like SecureBytes
// when they are dropped, when the buffer moves and when it goes. Readers of
// many values (an object search) take room here instead of one allocation each.
class SecureArena
{
public:
    const CK_BYTE* data() const { return m_buffer.data(); }
    size_t size() const { return m_used; }

    // Appends `size` zero bytes and returns where they begin (valid until the
    // next Append); throws std::bad_alloc when they cannot be allocated.
    CK_BYTE* Append(size_t size);
    // Drops the bytes from `size` on.
    void Truncate(size_t size);
    // Drops every value; the room stays for the next ones.
    void Clear() { Truncate(0); }

private:
    SecureBytes m_buffer;   // its size is the room
    size_t m_used = 0;
    size_t m_clean = 0;     // the room from here on is still zero
};

