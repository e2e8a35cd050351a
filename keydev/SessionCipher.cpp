/*
 * Pads, encrypts, decrypts and authenticates messages under a stored session key, with single DES
 * or three-key triple DES. Encryption goes through PadAndEncrypt, which sizes the output with a
 * dry run of the padding, then pads and encrypts in a private work buffer. Decryption also works
 * in such a buffer and copies out only a complete result, so a failure part way leaves the
 * caller's buffer untouched. SetKey must have succeeded first: the operations test IsKeyInvalid
 * before they use the key bytes.
 */
#include "keydev/SessionCipher.h"

#include <cstring>

#include <mbedtls/des.h>

#include "keydev/OutBuffer.h"

namespace keydev {

namespace {

const uint8_t kIsoPadByte = 0x80;

// (len / 8 + 1) * 8: false when that does not fit 32 bits.
bool PaddedLength(uint32_t len, uint32_t* padded)
{
    // The result is larger than len by up to 8, so lengths above UINT32_MAX - 8 are refused before
    // the sum can wrap. Length 5 gives 8, and 8 gives 16: aligned input still grows by a block.
    if (len > UINT32_MAX - kCipherBlockSize)
        return false;
    *padded = (len / kCipherBlockSize + 1) * kCipherBlockSize;
    return true;
}

// The buffer convention's outcome as a cipher result: a length query succeeds, a short
// buffer fails.
int CipherResult(OutFit fit)
{
    return fit == OutFit::TooSmall ? 0 : 1;
}

bool IsAligned(uint32_t len)
{
    return len % kCipherBlockSize == 0;
}

// Builds the schedule anew for one block, because the key chain uses a different key for each
// block.
void DesBlock(bool encrypt, const uint8_t* key, const uint8_t* in, uint8_t* out)
{
    mbedtls_des_context ctx;
    mbedtls_des_init(&ctx);
    if (encrypt)
        mbedtls_des_setkey_enc(&ctx, key);
    else
        mbedtls_des_setkey_dec(&ctx, key);
    mbedtls_des_crypt_ecb(&ctx, in, out);
    mbedtls_des_free(&ctx); // wipes the key schedule
}

// Hands the first n bytes of work out by the buffer convention.
int HandOut(const CByteArray& work, uint32_t n, uint8_t* out, uint32_t* outLen)
{
    return CipherResult(PutOut(work.Data(), n, out, outLen));
}

// Encrypt of both families and the DES plain ECB: a padding into a work buffer, then a
// block encryption over it in place.
template <class Cipher, class EncryptInPlace>
int PadAndEncrypt(Cipher& cipher, int (Cipher::*pad)(const uint8_t*, uint32_t, uint8_t*, uint32_t*),
                  const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t* outLen, EncryptInPlace encrypt)
{
    // The key test comes first, so the encrypt callbacks can take GetKeyData(0) as a full key.
    if (cipher.IsKeyInvalid() || !in || inLen == 0 || !outLen)
        return 0;
    uint32_t needed = 0;
    // Dry run: a null output makes the padding report its length only. The call goes through a
    // member pointer, so a virtual Pad reaches the override of the cipher's real class.
    if (!(cipher.*pad)(in, inLen, nullptr, &needed) || needed == 0 || !IsAligned(needed))
        return 0;
    // Length queries and short buffers are settled here, before anything is allocated or
    // encrypted.
    const OutFit fit = FitOut(out, outLen, needed);
    if (fit != OutFit::Fits)
        return CipherResult(fit);
    CByteArray work;
    uint32_t padded = needed;
    // The second run must give the length of the first, since the work buffer was sized by it.
    if (!work.Resize(needed) || !(cipher.*pad)(in, inLen, work.Data(), &padded) || padded != needed ||
        !encrypt(work.Data(), needed))
        return 0;
    return HandOut(work, needed, out, outLen);
}

} // namespace

void XorBytes(uint8_t* dst, const uint8_t* src, uint32_t len)
{
    for (uint32_t i = 0; i < len; ++i)
        dst[i] ^= src[i];
}

// ---- CSessionCipher

CSessionCipher::CSessionCipher(uint32_t blockSize) : m_blockSize(blockSize) {}

CSessionCipher::~CSessionCipher() = default;

int CSessionCipher::SetKey(const uint8_t* key, uint32_t keyLen)
{
    if (!key || keyLen == 0)
        return 0;
    return m_key.Assign(key, keyLen) ? 1 : 0;
}

int CSessionCipher::IsKeyInvalid()
{
    return 1;
}

const uint8_t* CSessionCipher::GetKeyData(uint32_t offset) const
{
    // An offset equal to the key size is already outside, so an empty key gives null even for
    // offset 0.
    return offset < m_key.Size() ? m_key.Data() + offset : nullptr;
}

int CSessionCipher::PadIso(const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t* outLen)
{
    uint32_t needed;
    // Null input is accepted when its length is 0; the result is then one block of 80 and seven
    // zero bytes.
    if (!outLen || (!in && inLen) || !PaddedLength(inLen, &needed))
        return 0;
    const OutFit fit = FitOut(out, outLen, needed);
    if (fit != OutFit::Fits)
        return CipherResult(fit);
    if (inLen)
        std::memcpy(out, in, inLen);
    // needed exceeds inLen by 1 to 8, so the marker always has room. With 5 bytes of input, 80
    // goes to index 5 and zeros to 6 and 7; with 8 bytes, 80 goes to index 8 and seven zeros
    // follow.
    out[inLen] = kIsoPadByte;
    std::memset(out + inLen + 1, 0, needed - inLen - 1);
    *outLen = needed;
    return 1;
}

// ---- CDesSessionCipher

CDesSessionCipher::CDesSessionCipher() : CSessionCipher(kCipherBlockSize) {}

int CDesSessionCipher::SetKey(const uint8_t* key, uint32_t keyLen)
{
    // The base class takes any non-empty key. This check is what lets the key chain copy 8 bytes
    // from the stored key without looking at its size.
    if (keyLen != kDesKeySize)
        return 0;
    return CSessionCipher::SetKey(key, keyLen);
}

int CDesSessionCipher::IsKeyInvalid()
{
    return KeySize() != kDesKeySize;
}

int CDesSessionCipher::Pad(const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t* outLen)
{
    if (!in || inLen == 0 || !outLen)
        return 0;
    return PadIso(in, inLen, out, outLen);
}

int CDesSessionCipher::PadUnaligned(const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t* outLen)
{
    // 13 bytes become 16, while 16 stay 16. Length 0 counts as aligned, so callers rule it out
    // beforehand.
    if (!IsAligned(inLen))
        return PadIso(in, inLen, out, outLen);
    const OutFit fit = FitOut(out, outLen, inLen);
    if (fit != OutFit::Fits)
        return CipherResult(fit);
    std::memcpy(out, in, inLen);
    *outLen = inLen;
    return 1;
}

int CDesSessionCipher::Unpad(const uint8_t* data, uint32_t len, uint32_t* outLen)
{
    if (!data || !outLen || len == 0)
        return 0;
    // Without an 80 byte the whole length stands. Searching from the end keeps earlier 80 bytes as
    // data: 80 01 90 00 80 00 00 00 gives length 4.
    uint32_t n = len;
    for (uint32_t i = len; i > 0; --i) {
        if (data[i - 1] == kIsoPadByte) {
            n = i - 1;
            break;
        }
    }
    *outLen = n;
    return 1;
}

void CDesSessionCipher::KeyChainEncrypt(const uint8_t* src, uint8_t* dst, const uint8_t* key, uint32_t len)
{
    uint8_t chainKey[kDesKeySize];
    std::memcpy(chainKey, key, kDesKeySize);
    for (uint32_t off = 0; off + kCipherBlockSize <= len; off += kCipherBlockSize) {
        DesBlock(true, chainKey, src + off, dst + off);
        // The next key is the cipher block just written XOR the session key, not XOR the previous
        // chain key. Reading it from dst keeps this right when src and dst are the same buffer.
        std::memcpy(chainKey, dst + off, kDesKeySize);
        XorBytes(chainKey, key, kDesKeySize);
    }
    WipeBytes(chainKey, sizeof(chainKey));
}

void CDesSessionCipher::KeyChainDecrypt(const uint8_t* src, uint8_t* dst, const uint8_t* key, uint32_t len)
{
    uint8_t chainKey[kDesKeySize];
    uint8_t cipherBlock[kCipherBlockSize];
    std::memcpy(chainKey, key, kDesKeySize);
    for (uint32_t off = 0; off + kCipherBlockSize <= len; off += kCipherBlockSize) {
        // The next key comes from the cipher block, which dst may overwrite.
        std::memcpy(cipherBlock, src + off, kCipherBlockSize);
        DesBlock(false, chainKey, cipherBlock, dst + off);
        std::memcpy(chainKey, cipherBlock, kDesKeySize);
        XorBytes(chainKey, key, kDesKeySize);
    }
    WipeBytes(chainKey, sizeof(chainKey));
    WipeBytes(cipherBlock, sizeof(cipherBlock));
}

int CDesSessionCipher::Encrypt(const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t* outLen)
{
    return PadAndEncrypt(*this, &CDesSessionCipher::Pad, in, inLen, out, outLen,
                         [this](uint8_t* data, uint32_t len) {
                             KeyChainEncrypt(data, data, GetKeyData(0), len);
                             return true;
                         });
}

int CDesSessionCipher::Decrypt(const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t* outLen)
{
    if (IsKeyInvalid() || !in || inLen == 0 || !IsAligned(inLen) || !outLen)
        return 0;
    CByteArray work;
    if (!work.Resize(inLen))
        return 0;
    // Decrypted aside because the output may be shorter than the input: out needs room only for
    // the unpadded length. That length is known only after decryption, so a length query does the
    // full work too.
    KeyChainDecrypt(in, work.Data(), GetKeyData(0), inLen);
    uint32_t n = 0;
    // A reply that is empty once its padding is removed counts as a failure.
    if (!Unpad(work.Data(), inLen, &n) || n == 0 || n > inLen)
        return 0;
    return HandOut(work, n, out, outLen);
}

int CDesSessionCipher::Mac(const uint8_t* iv, uint32_t ivLen, const uint8_t* data, uint32_t dataLen,
                           uint8_t* mac, uint32_t* macLen)
{
    if (IsKeyInvalid() || !iv || ivLen < m_blockSize || !data || dataLen == 0 || !mac || !macLen ||
        *macLen < kMacSize)
        return 0;
    // The message is always padded here with PadIso, whatever the class's own Pad does: 8 bytes of
    // data become 16, and the MAC is then taken from bytes 8 to 11.
    uint32_t padded;
    CByteArray work;
    if (!PaddedLength(dataLen, &padded) || !work.Resize(padded) ||
        !PadIso(data, dataLen, work.Data(), &padded))
        return 0;
    uint8_t chain[kCipherBlockSize];
    // The CBC call updates its IV in place, so it works on a copy and the caller's IV stays as it
    // was.
    std::memcpy(chain, iv, kCipherBlockSize);
    mbedtls_des_context ctx;
    mbedtls_des_init(&ctx);
    int rc = mbedtls_des_setkey_enc(&ctx, GetKeyData(0));
    if (rc == 0)
        rc = mbedtls_des_crypt_cbc(&ctx, MBEDTLS_DES_ENCRYPT, padded, chain, work.Data(), work.Data());
    mbedtls_des_free(&ctx);
    WipeBytes(chain, sizeof(chain));
    if (rc != 0)
        return 0;
    // In CBC the last cipher block depends on all the blocks before it; its first 4 bytes are the
    // MAC.
    std::memcpy(mac, work.Data() + padded - kCipherBlockSize, kMacSize);
    *macLen = kMacSize;
    return 1;
}

int CDesSessionCipher::EncryptEcb(const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t* outLen)
{
    // Names PadUnaligned rather than the virtual Pad, so whole blocks keep their length here even
    // though Encrypt of this class adds a block to them.
    return PadAndEncrypt(*this, &CDesSessionCipher::PadUnaligned, in, inLen, out, outLen,
                         [this](uint8_t* data, uint32_t len) {
                             mbedtls_des_context ctx;
                             mbedtls_des_init(&ctx);
                             int rc = mbedtls_des_setkey_enc(&ctx, GetKeyData(0));
                             for (uint32_t off = 0; rc == 0 && off < len; off += kCipherBlockSize)
                                 rc = mbedtls_des_crypt_ecb(&ctx, data + off, data + off);
                             mbedtls_des_free(&ctx);
                             return rc == 0;
                         });
}

int CDesSessionCipher::DecryptRaw(const uint8_t*, uint32_t, uint8_t*, uint32_t*)
{
    // Not offered for the DES family: the call fails and leaves outLen alone.
    return 0;
}

// ---- CDesBlockCipher

int CDesBlockCipher::Pad(const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t* outLen)
{
    if (!in || inLen == 0 || !outLen)
        return 0;
    // Also decides the length for the inherited Encrypt: 16 bytes in give 16 bytes out.
    return PadUnaligned(in, inLen, out, outLen);
}

int CDesBlockCipher::Unpad(const uint8_t* data, uint32_t len, uint32_t* outLen)
{
    if (!data || !outLen || len == 0)
        return 0;
    *outLen = len;
    return 1;
}

// ---- CDes3Cipher

CDes3Cipher::CDes3Cipher() : CSessionCipher(kCipherBlockSize) {}

int CDes3Cipher::SetKey(const uint8_t* key, uint32_t keyLen)
{
    if (keyLen != kDes3KeySize)
        return 0;
    return CSessionCipher::SetKey(key, keyLen);
}

int CDes3Cipher::IsKeyInvalid()
{
    return KeySize() != kDes3KeySize;
}

// Blocks are independent, so in and out may be the same buffer; len must be a multiple of 8. An
// error stops the loop with earlier blocks already written, so callers pass a work buffer.
bool CDes3Cipher::Crypt(bool encrypt, const uint8_t* in, uint8_t* out, uint32_t len)
{
    mbedtls_des3_context ctx;
    mbedtls_des3_init(&ctx);
    int rc = encrypt ? mbedtls_des3_set3key_enc(&ctx, GetKeyData(0))
                     : mbedtls_des3_set3key_dec(&ctx, GetKeyData(0));
    for (uint32_t off = 0; rc == 0 && off < len; off += kCipherBlockSize)
        rc = mbedtls_des3_crypt_ecb(&ctx, in + off, out + off);
    mbedtls_des3_free(&ctx);
    return rc == 0;
}

int CDes3Cipher::Pad(const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t* outLen)
{
    uint32_t needed;
    if (!in || inLen == 0 || !outLen || !PaddedLength(inLen, &needed))
        return 0;
    const OutFit fit = FitOut(out, outLen, needed);
    if (fit != OutFit::Fits)
        return CipherResult(fit);
    // 1 to 8: five bytes of input get three bytes of 03.
    const uint8_t count = static_cast<uint8_t>(needed - inLen);
    std::memcpy(out, in, inLen);
    std::memset(out + inLen, count, count);
    *outLen = needed;
    return 1;
}

int CDes3Cipher::Unpad(const uint8_t* data, uint32_t len, uint32_t* outLen)
{
    if (!data || !outLen || len == 0 || !IsAligned(len))
        return 0;
    const uint8_t v = data[len - 1];
    if (v < 1 || v > 7)
        return 0;
    // No more than the pad value says: a status word ending in that value stays.
    uint32_t removed = 0;
    // v is at most 7 and len at least 8, so the index cannot pass the start. A tail of 05 03 03 03
    // loses three bytes; a tail of 05 03 03 loses two, as the run ends before v is reached.
    while (removed < v && data[len - 1 - removed] == v)
        ++removed;
    *outLen = len - removed;
    return 1;
}

int CDes3Cipher::Encrypt(const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t* outLen)
{
    return PadAndEncrypt(*this, &CDes3Cipher::Pad, in, inLen, out, outLen,
                         [this](uint8_t* data, uint32_t len) { return Crypt(true, data, data, len); });
}

int CDes3Cipher::Decrypt(const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t* outLen)
{
    if (IsKeyInvalid() || !in || inLen == 0 || !IsAligned(inLen) || !outLen)
        return 0;
    CByteArray work;
    if (!work.Resize(inLen) || !Crypt(false, in, work.Data(), inLen))
        return 0;
    uint32_t n = inLen;
    const uint8_t last = work.Data()[inLen - 1];
    // Unpad rejects a last byte outside 1 to 7, so it is asked only inside that range; otherwise n
    // keeps the full length and unpadded data is not taken for an error.
    if (last >= 1 && last <= 7 && (!Unpad(work.Data(), inLen, &n) || n > inLen))
        return 0;
    return HandOut(work, n, out, outLen);
}

int CDes3Cipher::DecryptRaw(const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t* outLen)
{
    if (IsKeyInvalid() || !in || inLen == 0 || !IsAligned(inLen) || !outLen)
        return 0;
    // Nothing is removed, so the output length is known up front and a length query costs no
    // decryption.
    const OutFit fit = FitOut(out, outLen, inLen);
    if (fit != OutFit::Fits)
        return CipherResult(fit);
    CByteArray work;
    if (!work.Resize(inLen) || !Crypt(false, in, work.Data(), inLen))
        return 0;
    return HandOut(work, inLen, out, outLen);
}

int CDes3Cipher::Mac(const uint8_t*, uint32_t, const uint8_t*, uint32_t, uint8_t*, uint32_t*)
{
    // Triple DES has no MAC here; callers get 0 and no output, as from EncryptEcb below.
    return 0;
}

int CDes3Cipher::EncryptEcb(const uint8_t*, uint32_t, uint8_t*, uint32_t*)
{
    return 0;
}

// ---- CDes3CipherIsoPad

int CDes3CipherIsoPad::Pad(const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t* outLen)
{
    if (!in || inLen == 0 || !outLen)
        return 0;
    // The inherited Encrypt picks this up through its pointer to the virtual Pad: five bytes of
    // input get 80 00 00 instead of 03 03 03.
    return PadIso(in, inLen, out, outLen);
}

} // namespace keydev
