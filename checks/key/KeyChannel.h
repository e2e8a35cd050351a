// The second-generation key's channel over its virtual CD-ROM: each command APDU goes
// out in the data phase of a SCSI pass-through request that carries the key maker's
// vendor command block, and the reply comes back with a second request carrying the
// same block. GET KEY lets the key hand over an 8-byte DES session key, protected by
// the edition's RSA public key; while a session is on, commands and replies travel as
// key-chained DES-ECB frames.
//
// The channel authenticates nothing: anyone holding the public key can play the key's
// part. Its one use is reading the key signature, which decides the key type only.
//
// The state of one read (device handle, session flag, session key) lives in a
// CKeyChannel for that read alone; the session key is wiped when the channel ends and
// is never logged.
#pragma once

#include <windows.h>

#include <cstdint>
#include <vector>

// Results of ScsiExchange: 0, a system error code of a failed phase, or one of these,
// the values of the PKCS#11 return codes named in the comments.
const uint32_t KEYCH_ARGUMENTS_BAD = 0x07;     // CKR_ARGUMENTS_BAD: no reply buffer or length
const uint32_t KEYCH_GENERAL_ERROR = 0x05;     // CKR_GENERAL_ERROR: a reply frame that does not decrypt
const uint32_t KEYCH_DATA_LEN_RANGE = 0x21;    // CKR_DATA_LEN_RANGE: a framed command over 4096 bytes
const uint32_t KEYCH_DEVICE_ERROR = 0x30;      // CKR_DEVICE_ERROR: bad reply length, failed continuation
const uint32_t KEYCH_BUFFER_TOO_SMALL = 0x150; // CKR_BUFFER_TOO_SMALL: the needed length is stored

// Status words of SendRawApdu and SendApdu that the key never sends.
const uint16_t SW_EXCHANGE_FAILED = 0xFFFF; // the exchange failed, or a reply under 2 bytes
const uint16_t SW_REPLY_TOO_LONG = 0xFFFD;  // reply data over the capacity; needed length stored
const uint16_t SW_APDU_TOO_LONG = 0xFFFE;   // the APDU does not fit the encoding buffer

const uint32_t kKeyRequestSize = 16976;   // the pass-through request, header and data area
const uint32_t kKeyFramingSize = 4160;    // framing buffer of one command
const uint32_t kKeyMaxFramedSize = 4096;  // most framed bytes one write phase carries
const uint32_t kKeyReplyReadSize = 4160;  // the read phase asks for this much
const uint32_t kKeyRawReplySize = 4102;   // reply buffer of SendRawApdu
const uint32_t kKeyEncodeSize = 4102;     // encoding buffer of SendApdu
const uint32_t kKeyMaxContinuations = 16; // GET RESPONSE rounds of one exchange
const DWORD kKeyExchangeTimeoutMs = 10000;

// One command APDU before encoding; only the low byte of CLA, INS, P1 and P2 is sent.
struct KeyApdu {
    KeyApdu(uint32_t cla, uint32_t ins, uint32_t p1, uint32_t p2, uint32_t le)
        : CLA(cla), INS(ins), P1(p1), P2(p2), Le(le)
    {
    }
    uint32_t CLA;
    uint32_t INS;
    uint32_t P1;
    uint32_t P2;
    uint32_t Lc = 0; // number of data bytes; must match data
    uint32_t Le;     // reply bytes expected; 0 for none
    std::vector<uint8_t> data;
};

// Header, Lc, data, Le; each length absent when 0, one byte up to 255, else three bytes
// (bits 23-16, 15-8, 7-0). A bare 4-byte header gets a fifth byte 0x00. The buffer is
// zeroed up to its capacity (*pnLength on entry); *pnLength receives the encoded length.
// Returns 0, or non-zero when the encoding does not fit or the APDU is malformed.
int EncodeApdu(const KeyApdu& apdu, uint8_t* pOut, uint32_t* pnLength);

// RSA public key of the session set-up, big-endian.
struct CSessionPublicKey {
    uint8_t modulus[128];
    uint8_t exponent[4];
};

// The key in force: the edition's unless a test has set another.
const CSessionPublicKey& SessionPublicKey();
// Tests only: null restores the edition's key. Returns the previous one (null for the
// edition's).
const CSessionPublicKey* SetSessionPublicKey(const CSessionPublicKey* pKey);

class CKeyChannel {
  public:
    CKeyChannel() = default;
    ~CKeyChannel(); // closes the device and wipes the session key
    CKeyChannel(const CKeyChannel&) = delete;
    CKeyChannel& operator=(const CKeyChannel&) = delete;

    // The key's CD-ROM interface, opened and closed through the raw-exchange seam.
    bool Open(const char* pszPath);
    void Close();

    bool IsSessionOn() const { return m_bSessionOn; }
    void StartSession(const uint8_t key[8]);
    // Plain transfers from here on; the key is wiped.
    void EndSession();

    // GET KEY: 0 when a session is on or the key does not know the command (plain
    // session), KEYCH_DEVICE_ERROR for any other outcome (the session stays plain).
    uint32_t OpenCdromSession();

    // Encodes the APDU and exchanges it with a time-out of 10 s. *pnReplyLength is the
    // capacity for the reply data (the reply less its status word) on entry and their
    // length on return. Returns the status word or one of the SW_ values above.
    uint16_t SendApdu(const KeyApdu& apdu, uint8_t* pReply, uint32_t* pnReplyLength);

    // One exchange into a 4102-byte buffer. With a reply length: a null reply buffer
    // only receives the data length; a short capacity receives it and SW_REPLY_TOO_LONG.
    uint16_t SendRawApdu(const uint8_t* pCommand, uint32_t nLength, uint8_t* pReply, uint32_t* pnReplyLength,
                         DWORD dwTimeoutMs);

    // One command and its reply (status word included), framed while a session is on,
    // continued with GET RESPONSE while the key answers 61xx. *pnReplyLength is the
    // capacity on entry and the reply length on return.
    uint32_t ScsiExchange(const uint8_t* pCommand, uint32_t nLength, uint8_t* pReply, uint32_t* pnReplyLength,
                          DWORD dwTimeoutMs);

    // Session off: a copy. Session on: padded (0x80, then zeros, up to the next multiple
    // of 64; a whole block when already a multiple) and encrypted. Returns 1, or 0 when
    // the result does not fit nCapacity.
    int PadAndEncrypt(const uint8_t* pData, uint32_t nLength, uint8_t* pOut, uint32_t nCapacity,
                      uint32_t* pnOutLength) const;

    // Key-chained single DES in ECB mode over whole 8-byte blocks: block i uses
    // K(1) = session key, K(i+1) = C(i) XOR session key. In and out may be the same.
    void EncryptFrames(const uint8_t* pIn, uint8_t* pOut, uint32_t nLength) const;
    void DecryptFrames(const uint8_t* pIn, uint8_t* pOut, uint32_t nLength) const;

    // Session off, or a count that is not a multiple of 8 (a plain reply): a copy.
    // Otherwise decrypted and unpadded (trailing zeros, then the 0x80 that must precede
    // them). The output needs room for nCount bytes. Returns 1, or 0 when the reply does
    // not decrypt (a count of 0 included).
    int DecryptAndUnpad(const uint8_t* pIn, uint32_t nCount, uint8_t* pOut, uint32_t* pnOutLength) const;

  private:
    void ChainFrames(const uint8_t* pIn, uint8_t* pOut, uint32_t nLength, bool bEncrypt) const;
    uint32_t ExchangeOnce(const uint8_t* pCommand, uint32_t nLength, uint8_t* pReply, uint32_t nCapacity,
                          uint32_t* pnReplyLength, DWORD dwTimeoutMs);
    uint32_t RunPhase(bool bRead, const uint8_t* pData, uint32_t nLength, DWORD dwTimeoutMs);
    void FillRequest(bool bRead, const uint8_t* pData, uint32_t nLength, DWORD dwTimeoutMs);

    HANDLE m_hKeyDevice = INVALID_HANDLE_VALUE;
    bool m_bSessionOn = false;
    uint8_t m_sessionKey[8] = {};
    alignas(8) uint8_t m_request[kKeyRequestSize] = {};
};

// Reads the second-generation key's 4-byte signature: opens the path, runs GET KEY, then
// the signature command 80 FC 02 00 04. Bytes the key does not send stay 0xFF. Returns 0
// when the key answered 9000, else -1. The caller holds the key's device mutex.
int ReadKeySignatureViaCdrom(const char* pszPath, uint8_t signature[4]);
