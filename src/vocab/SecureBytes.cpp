#include "vocab/SecureBytes.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace {
// Random bytes drawn from the generator in blocks: one request to it costs about
// as much as a cheap module call, and a search releases one buffer per
// attribute it reads. Each byte of the block is handed out once.
constexpr size_t kPoolSize = 4096;
constexpr size_t kPooledMax = 256;

struct RandomPool
{
    unsigned char bytes[kPoolSize];
    size_t next = kPoolSize;   // first byte not yet handed out

    ~RandomPool() { OPENSSL_cleanse(bytes, sizeof bytes); }

    // Points at `size` unused random bytes, or null when the generator fails.
    const unsigned char* Take(size_t size)
    {
        if (kPoolSize - next < size)
        {
            if (RAND_bytes(bytes, static_cast<int>(kPoolSize)) != 1)
            {
                next = kPoolSize;
                return nullptr;
            }
            next = 0;
        }
        const unsigned char* taken = bytes + next;
        next += size;
        return taken;
    }
};
} // namespace

void OverwriteWithRandom(void* data, size_t size)
{
    auto* p = static_cast<unsigned char*>(data);
    if (size <= kPooledMax)
    {
        thread_local RandomPool pool;
        if (const unsigned char* random = pool.Take(size))
            std::memcpy(p, random, size);
        else
            OPENSSL_cleanse(p, size);
        return;
    }
    while (size > 0)
    {
        const size_t chunk = size > static_cast<size_t>(INT_MAX) ? static_cast<size_t>(INT_MAX) : size;
        if (RAND_bytes(p, static_cast<int>(chunk)) != 1)
            OPENSSL_cleanse(p, chunk);
        p += chunk;
        size -= chunk;
    }
}

SecureBytes::SecureBytes(size_t size)
{
    if (size == 0)
        return;
    // calloc leaves large blocks to the system's zero pages instead of touching them.
    m_data = static_cast<CK_BYTE*>(std::calloc(size, 1));
    if (m_data == nullptr)
        throw std::bad_alloc();
    m_size = m_capacity = size;
}

SecureBytes::SecureBytes(const CK_BYTE* data, size_t size) : SecureBytes(size)
{
    if (size > 0)
        std::memcpy(m_data, data, size);
}

SecureBytes::~SecureBytes()
{
    Release();
}

SecureBytes::SecureBytes(SecureBytes&& other) noexcept
    : m_data(std::exchange(other.m_data, nullptr)),
      m_size(std::exchange(other.m_size, 0)),
      m_capacity(std::exchange(other.m_capacity, 0))
{
}

SecureBytes& SecureBytes::operator=(SecureBytes&& other) noexcept
{
    if (this != &other)
    {
        Release();
        m_data = std::exchange(other.m_data, nullptr);
        m_size = std::exchange(other.m_size, 0);
        m_capacity = std::exchange(other.m_capacity, 0);
    }
    return *this;
}

void SecureBytes::Truncate(size_t size)
{
    if (size < m_size)
        m_size = size;
}

void SecureBytes::Release()
{
    if (m_data != nullptr)
    {
        OverwriteWithRandom(m_data, m_capacity);
        std::free(m_data);
    }
    m_data = nullptr;
    m_size = m_capacity = 0;
}

CK_BYTE* SecureArena::Append(size_t size)
{
    const size_t room = m_buffer.size();
    if (size > room - m_used)
    {
        if (size > SIZE_MAX - m_used)
            throw std::bad_alloc();
        const size_t needed = m_used + size;
        SecureBytes bigger(std::max(needed, room <= SIZE_MAX / 2 ? 2 * room : needed));
        if (m_used > 0)
            std::memcpy(bigger.data(), m_buffer.data(), m_used);
        m_buffer = std::move(bigger);
        m_clean = m_used;
    }
    CK_BYTE* const start = m_buffer.data() + m_used;
    // Dropped values were overwritten with random bytes: zero them again.
    if (m_clean > m_used)
        std::memset(start, 0, std::min(size, m_clean - m_used));
    m_used += size;
    m_clean = std::max(m_clean, m_used);
    return start;
}

void SecureArena::Truncate(size_t size)
{
    if (size >= m_used)
        return;
    OverwriteWithRandom(m_buffer.data() + size, m_used - size);
    m_used = size;
}

