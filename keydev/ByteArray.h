// The library's growable byte array. It carries keys, commands and replies, so every byte
// it gives up (on reallocation, Clear, Assign and destruction) is wiped first.
#pragma once

#include <cstdint>

namespace keydev {

class CByteArray {
  public:
    CByteArray() = default;
    ~CByteArray() { Clear(); }
    CByteArray(const CByteArray&) = delete;
    CByteArray& operator=(const CByteArray&) = delete;

    // Each returns false, leaving the array as it was, when memory runs out.
    bool Assign(const uint8_t* data, uint32_t size);
    bool Append(const uint8_t* data, uint32_t size);
    bool Resize(uint32_t size); // new bytes are zero
    void Clear();

    uint8_t* Data() { return m_data; }
    const uint8_t* Data() const { return m_data; }
    uint32_t Size() const { return m_size; }
    bool IsEmpty() const { return m_size == 0; }

  private:
    // Makes room for capacity bytes and puts tailSize bytes of tail behind the current ones.
    bool Reserve(uint32_t capacity, const uint8_t* tail, uint32_t tailSize);

    uint8_t* m_data = nullptr;
    uint32_t m_size = 0;
    uint32_t m_capacity = 0;
};

// Overwrites memory in a way the compiler does not drop.
void WipeBytes(void* data, uint32_t size);

// A fixed buffer local to one call (a command or reply on its way), wiped when the call
// ends on any path.
template <uint32_t N> class CWipedBuffer {
  public:
    CWipedBuffer() = default;
    ~CWipedBuffer() { WipeBytes(m_data, N); }
    CWipedBuffer(const CWipedBuffer&) = delete;
    CWipedBuffer& operator=(const CWipedBuffer&) = delete;

    uint8_t* Data() { return m_data; }
    static constexpr uint32_t Size() { return N; }

  private:
    uint8_t m_data[N];
};

} // namespace keydev
