/*
 * Keeps secret bytes in one owned buffer and overwrites them before they are freed or cut off.
 * Append and Resize get room through Reserve, which copies the tail but leaves m_size to its
 * caller; Assign replaces the content itself. New memory is obtained before the old is touched, so
 * a failed allocation changes nothing.
 */
#include "keydev/ByteArray.h"

#include <cstring>
#include <new>

#include <mbedtls/platform_util.h>

namespace keydev {

void WipeBytes(void* data, uint32_t size)
{
    if (data && size)
        mbedtls_platform_zeroize(data, size);
}

bool CByteArray::Reserve(uint32_t capacity, const uint8_t* tail, uint32_t tailSize)
{
    if (capacity <= m_capacity) {
        // memmove, since the tail may be part of this same array.
        if (tailSize)
            std::memmove(m_data + m_size, tail, tailSize);
        return true;
    }
    // Grow geometrically, so appending reply after reply stays linear.
    uint32_t grownCapacity = m_capacity > UINT32_MAX / 2 ? UINT32_MAX : m_capacity * 2;
    // Doubling 16 gives 32, but a request for 100 gets 100. An empty array starts at exactly the
    // size asked for.
    if (grownCapacity < capacity)
        grownCapacity = capacity;
    uint8_t* grown = new (std::nothrow) uint8_t[grownCapacity];
    if (!grown)
        return false;
    if (m_size)
        std::memcpy(grown, m_data, m_size);
    if (tailSize) // copied before the old buffer goes: the tail may lie inside it
        std::memcpy(grown + m_size, tail, tailSize);
    // The whole capacity is wiped, not just m_size bytes.
    WipeBytes(m_data, m_capacity);
    delete[] m_data;
    m_data = grown;
    m_capacity = grownCapacity;
    return true;
}

bool CByteArray::Assign(const uint8_t* data, uint32_t size)
{
    if (size && !data)
        return false;
    if (size > m_capacity) {
        uint8_t* fresh = new (std::nothrow) uint8_t[size];
        if (!fresh)
            return false;
        // Copied before Clear, because data may point into the old buffer.
        std::memcpy(fresh, data, size);
        Clear();
        m_data = fresh;
        m_capacity = size;
    } else {
        if (size)
            std::memmove(m_data, data, size);
        // A shorter value leaves the end of the former one behind it: 10 bytes replaced by 4 wipes
        // the last 6.
        if (m_size > size)
            WipeBytes(m_data + size, m_size - size);
    }
    m_size = size;
    return true;
}

bool CByteArray::Append(const uint8_t* data, uint32_t size)
{
    if (size == 0)
        return true;
    // Tested by subtraction, as m_size + size could wrap around and pass as a small capacity.
    if (!data || size > UINT32_MAX - m_size)
        return false;
    if (!Reserve(m_size + size, data, size))
        return false;
    m_size += size;
    return true;
}

bool CByteArray::Resize(uint32_t size)
{
    if (size > m_size) {
        if (!Reserve(size, nullptr, 0))
            return false;
        std::memset(m_data + m_size, 0, size - m_size);
    } else {
        WipeBytes(m_data + size, m_size - size);
    }
    m_size = size;
    return true;
}

void CByteArray::Clear()
{
    WipeBytes(m_data, m_capacity);
    delete[] m_data;
    m_data = nullptr;
    m_size = 0;
    m_capacity = 0;
}

} // namespace keydev
