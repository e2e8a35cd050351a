// Session ciphers: they wrap the commands and unwrap the replies of a device under secure
// messaging, keyed with the session key that the device's set-up recovers.
//
// Buffer convention of every operation with an out buffer: outLen holds the capacity on
// entry and receives the output length; out null asks for the length (result 1); a short
// buffer gets the needed length and result 0; a failure writes nothing to out. Results
// are 1 for success and 0 for failure.
//
// The key and every work buffer are wiped when they are given up. Each operation builds
// its key schedules locally, so a cipher carries no chaining state between calls.
#pragma once

#include <cstdint>

#include "keydev/ByteArray.h"

namespace keydev {

const uint32_t kCipherBlockSize = 8;
const uint32_t kDesKeySize = 8;
const uint32_t kDes3KeySize = 24;
const uint32_t kMacSize = 4;

// dst[i] ^= src[i] for i below len.
void XorBytes(uint8_t* dst, const uint8_t* src, uint32_t len);

class CSessionCipher {
  public:
    explicit CSessionCipher(uint32_t blockSize);
    virtual ~CSessionCipher();
    CSessionCipher(const CSessionCipher&) = delete;
    CSessionCipher& operator=(const CSessionCipher&) = delete;

    virtual int Encrypt(const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t* outLen) = 0;
    virtual int Decrypt(const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t* outLen) = 0;
    virtual int Mac(const uint8_t* iv, uint32_t ivLen, const uint8_t* data, uint32_t dataLen, uint8_t* mac,
                    uint32_t* macLen) = 0;
    virtual int EncryptEcb(const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t* outLen) = 0;
    virtual int DecryptRaw(const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t* outLen) = 0;
    // Stores a copy of any non-empty key; the classes accept only their key length, and a
    // wrong length leaves the old key in place.
    virtual int SetKey(const uint8_t* key, uint32_t keyLen);
    // Nonzero while the cipher cannot be used (no key of the class's length).
    virtual int IsKeyInvalid();

    // The key byte at offset, or null.
    const uint8_t* GetKeyData(uint32_t offset) const;
    // 0x80 and zero bytes up to the next multiple of 8 (1 to 8 bytes are always added).
    int PadIso(const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t* outLen);

  protected:
    uint32_t KeySize() const { return m_key.Size(); }

    uint32_t m_blockSize;

  private:
    CByteArray m_key;
};

// Single DES in ECB mode with a key that changes from block to block: K0 is the session
// key, K(i+1) = C(i) XOR the session key. 0x80 padding; replies are cut at the last 0x80.
class CDesSessionCipher : public CSessionCipher {
  public:
    CDesSessionCipher();

    int Encrypt(const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t* outLen) override;
    int Decrypt(const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t* outLen) override;
    // ISO/IEC 9797-1 MAC algorithm 1, padding method 2, single DES, first 4 bytes.
    int Mac(const uint8_t* iv, uint32_t ivLen, const uint8_t* data, uint32_t dataLen, uint8_t* mac,
            uint32_t* macLen) override;
    // Plain DES-ECB under the session key; unaligned input gets 0x80 padding first.
    int EncryptEcb(const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t* outLen) override;
    int DecryptRaw(const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t* outLen) override;
    int SetKey(const uint8_t* key, uint32_t keyLen) override;
    int IsKeyInvalid() override;

    virtual int Pad(const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t* outLen);
    // Writes the length without padding to outLen; the data is not moved.
    virtual int Unpad(const uint8_t* data, uint32_t len, uint32_t* outLen);
    // len is a multiple of 8; src and dst may be the same buffer.
    virtual void KeyChainEncrypt(const uint8_t* src, uint8_t* dst, const uint8_t* key, uint32_t len);
    virtual void KeyChainDecrypt(const uint8_t* src, uint8_t* dst, const uint8_t* key, uint32_t len);

  protected:
    // Whole blocks as they are, other input with 0x80 padding; the caller checks in and outLen.
    int PadUnaligned(const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t* outLen);
};

// The key chain on whole blocks: only unaligned input is padded, and nothing is removed.
class CDesBlockCipher : public CDesSessionCipher {
  public:
    int Pad(const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t* outLen) override;
    int Unpad(const uint8_t* data, uint32_t len, uint32_t* outLen) override;
};

// Three-key triple DES in ECB mode; padding of n bytes of value n.
class CDes3Cipher : public CSessionCipher {
  public:
    CDes3Cipher();

    int Encrypt(const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t* outLen) override;
    // Removes padding only when the last byte v is 1 to 7, and then at most v bytes of v.
    int Decrypt(const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t* outLen) override;
    int Mac(const uint8_t* iv, uint32_t ivLen, const uint8_t* data, uint32_t dataLen, uint8_t* mac,
            uint32_t* macLen) override;
    int EncryptEcb(const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t* outLen) override;
    // Triple-DES ECB, nothing removed.
    int DecryptRaw(const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t* outLen) override;
    int SetKey(const uint8_t* key, uint32_t keyLen) override;
    int IsKeyInvalid() override;

    virtual int Pad(const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t* outLen);
    virtual int Unpad(const uint8_t* data, uint32_t len, uint32_t* outLen);

  private:
    bool Crypt(bool encrypt, const uint8_t* in, uint8_t* out, uint32_t len);
};

// Triple DES with 0x80 padding.
class CDes3CipherIsoPad : public CDes3Cipher {
  public:
    int Pad(const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t* outLen) override;
};

} // namespace keydev
