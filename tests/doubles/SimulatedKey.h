// A key behind a virtual CD-ROM, played at the device calls of the library (IDeviceIo).
// It checks every field of each pass-through request against the wire format, plays the
// card operating system's side (plain, or under a DES or triple-DES session written here
// with OpenSSL, apart from the library's mbed TLS code), splits long replies with 61xx
// for GET RESPONSE, hands out session keys on the set-up commands, records what it saw
// and fails on request.
//
// Besides the vendor command block it answers to the framed and the direct command
// blocks of other key models (UseBlocks).
//
// A wrapped command is told from a plain one by its length: under a session, commands
// whose length is a multiple of 8 are taken as wrapped, except the set-up commands, which
// always come in plain. Tests send plain commands of other lengths.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "doubles/TestRsaKey.h"
#include "keydev/DeviceIo.h"

// The key chain of the session: block i under K(i), K(0) the session key, K(i+1) the
// cipher block i XOR the session key. 0x80 padding to a multiple of 8.
Bytes SimWrap(const Bytes& key, const Bytes& plain);
// false when the length is no multiple of 8 or the padding is not 0x80 then zeros.
bool SimUnwrap(const Bytes& key, const Bytes& wrapped, Bytes* plain);

// Triple-DES ECB sessions (24-byte keys). Commands come padded as the session's cipher
// pads them; the key pads its replies with n bytes of value n up to the next multiple of
// 8, and not at all when they are one already.
enum class SimPadding {
    Iso,     // 0x80, then zeros: 1 to 8 bytes
    Counted, // n bytes of value n: 1 to 8 bytes
    Reply,   // n bytes of value n, 0 to 7 bytes
};
Bytes SimDes3Wrap(const Bytes& key, const Bytes& plain, SimPadding padding);
// false when the length is no multiple of 8 or the padding is not as given.
bool SimDes3Unwrap(const Bytes& key, const Bytes& wrapped, SimPadding padding, Bytes* plain);

// The session a key runs once its set-up answer is out.
enum class SimSession {
    Des,           // key chain, 8-byte key
    Des3IsoPad,    // triple DES, commands with 0x80 padding
    Des3CountedPad // triple DES, commands with n bytes of value n
};

// The command blocks a key answers to.
enum class SimBlocks {
    Vendor, // FF "VOLSK" 00 00 00 55 in both phases of IOCTL_SCSI_PASS_THROUGH
    Framed, // the same requests with FA 3A n to write and FA 08 n to read, n the written length
    Direct, // IOCTL_SCSI_PASS_THROUGH_DIRECT with the 6-byte blocks F1 (write) and F2 (read)
};

class CSimulatedKey final : public keydev::IDeviceIo {
  public:
    // The card's answer to one command APDU: data and status word.
    typedef std::function<Bytes(const Bytes& apdu)> Applet;

    enum class Phase { Write, Read };

    // One control call as it arrived.
    struct Request {
        Bytes bytes; // the input buffer, inSize bytes
        uint32_t outSize;
        bool ok; // the simulated key let it succeed
    };

    // One command that reached the card.
    struct Exchange {
        Bytes wire;      // as written to the device
        Bytes apdu;      // after unwrapping
        bool secure;     // it came wrapped (and the reply went wrapped unless told otherwise)
        Bytes reply;     // the card's answer
        Bytes replyWire; // as the read phase hands it out
    };

    explicit CSimulatedKey(const std::wstring& path = L"\\\\?\\usbstor#cdrom&ven_sim&prod_key#1#{53f56308}");
    ~CSimulatedKey();

    const std::wstring& Path() const { return m_path; }

    // ---- the card
    // Without an applet the card knows WRST (90 00) and GET CHALLENGE (Le bytes of a
    // counter pattern, 90 00); everything else is 6D 00.
    void SetApplet(Applet applet) { m_applet = applet; }
    // An answer of more than firstPart data bytes and 90 00 goes out as its first
    // firstPart bytes and 61 xx; GET RESPONSE hands out the rest, Le bytes at a time.
    void SplitRepliesAfter(uint32_t firstPart);
    // From now on commands of a multiple of 8 bytes are unwrapped and their replies
    // wrapped under this key (8 bytes for Des, 24 for the others).
    void StartSession(const Bytes& key, SimSession kind = SimSession::Des);
    void EndSession() { m_session = Session(); }

    // The command blocks it answers to; Vendor until told. Framed with frames: every
    // command comes as 43 00 length command, and the reply goes out as 55 AA, its length
    // and the reply. Direct: the requests point at the caller's buffers; a read hands out
    // the reply's 2-byte big-endian length and the reply, as far as it asks, and always
    // from the start (a read does not use the reply up; the next command replaces it).
    // Direct requests carry 4-byte addresses: a 32-bit process only.
    void UseBlocks(SimBlocks blocks, bool frames = false);
    // The next reply's frame (its low 8 bits) or direct length header says this in place
    // of the reply's length; the bytes behind it stay the reply's.
    void AnnounceNextLength(uint32_t length);

    // ---- session-key set-ups; they come before the applet
    // The card answers `command` (a GET KEY) with a 128-byte block raised to the private
    // exponent of `card` and 90 00. The block holds sessionKey at keyOffset; its other
    // bytes are random and its first byte 00, so it is below the modulus. Once the
    // answer is out whole (after GET RESPONSE, when it was split) the session runs.
    void AnswerGetKey(const Bytes& command, const CTestRsaKey& card, const Bytes& sessionKey,
                      uint32_t keyOffset, SimSession kind);
    // The card answers the SELECT of the master file with a PKCS#1 v1.5 block of type 2
    // around payload, encrypted to the library's pair, and 90 00; the session then runs
    // triple DES with counted padding under the payload's first 24 bytes.
    void AnswerSelect(const CTestRsaKey& library, const Bytes& payload);
    // The set-up command goes to the applet or the built-in card again.
    void ForgetSetUp() { m_setUp = SetUp(); }
    // The set-up answers handed out so far.
    uint32_t SetUpAnswers() const { return m_setUpAnswers; }

    // ---- failure variants
    // The exchange with this number (0 = the first command the key is sent) fails
    // `attempts` control calls of the phase with this last-error code, after letting the
    // first `after` of them pass.
    void FailAttempts(uint32_t exchange, Phase phase, uint32_t attempts, uint32_t error = 0x1F,
                      uint32_t after = 0);
    // Every control call fails: a key that has stopped answering.
    void GoSilent(uint32_t error = 0x79) { m_silentError = error; }
    // The next successful read reports this transfer length in place of the reply's.
    void ReportNextLength(uint32_t length);
    // The next reply goes out in plain even when its command came wrapped.
    void AnswerNextInPlain() { m_nextInPlain = true; }
    // The next command is taken as plain whatever its length, for a test of a plain
    // command of a multiple of 8 bytes under a session.
    void TakeNextInPlain() { m_nextTakenPlain = true; }

    // ---- what it saw
    const std::vector<Request>& Requests() const { return m_requests; }
    const std::vector<Exchange>& Exchanges() const { return m_exchanges; }
    std::vector<Bytes> Apdus() const;
    const std::vector<uint32_t>& Sleeps() const { return m_sleeps; }
    uint64_t SleptMs() const;
    // Every departure from the wire format, in words; empty when all was well.
    const std::vector<std::string>& Violations() const { return m_violations; }
    // The TimeOutValue of every request, in seconds.
    std::vector<uint32_t> TimeOutValues() const;
    uint32_t Opens() const { return m_opens; }
    uint32_t Closes() const { return m_closes; }
    bool IsOpen() const { return m_open; }

    // ---- IDeviceIo
    keydev::DeviceHandle OpenDevice(const wchar_t* path) override;
    void CloseDevice(keydev::DeviceHandle device) override;
    bool Control(keydev::DeviceHandle device, uint32_t code, void* in, uint32_t inSize, void* out,
                 uint32_t outSize, uint32_t* returned) override;
    void Sleep(uint32_t ms) override { m_sleeps.push_back(ms); }

  private:
    struct Failure {
        uint32_t exchange;
        Phase phase;
        uint32_t left;
        uint32_t error;
        uint32_t passing;
    };
    struct Session {
        SimSession kind = SimSession::Des;
        Bytes key; // empty: no session
    };
    struct SetUp {
        Bytes command; // empty: none
        Bytes answer;  // data and status word
        Session session;
    };

    void Violation(const std::string& what) { m_violations.push_back(what); }
    // Length up to the zeros after DataIn, which both layouts share.
    void CheckCommonHeader(const uint8_t* req, uint8_t cdbLength);
    bool CheckHeader(const uint8_t* req, uint32_t inSize, bool* dataIn);
    bool TakeFailure(uint32_t exchange, Phase phase, uint32_t* error);
    bool Write(const Bytes& data);
    bool Read(uint8_t* req, uint32_t* returned);
    bool ControlDirect(uint32_t code, uint8_t* req, uint32_t inSize, void* out, uint32_t outSize,
                       uint32_t* returned);
    bool CheckDirectHeader(const uint8_t* req, bool* dataIn);
    // The reply as the key's blocks carry it: framed, behind its length header, or bare.
    Bytes Dress(const Bytes& reply);
    Bytes Card(const Bytes& apdu);
    bool Unwrap(const Session& session, const Bytes& wire, Bytes* apdu);
    Bytes WrapReply(const Session& session, const Bytes& reply);
    void SessionIfAnswerOut();
    Bytes BuiltIn(const Bytes& apdu);
    Bytes Split(const Bytes& reply);
    Bytes NextPart(uint32_t le);

    std::wstring m_path;
    SimBlocks m_blocks = SimBlocks::Vendor;
    bool m_frames = false;
    uint8_t m_writtenLength = 0; // the low byte of the last framed write
    bool m_announce = false;
    uint32_t m_announcedLength = 0;
    bool m_open = false;
    uint32_t m_opens = 0;
    uint32_t m_closes = 0;
    Applet m_applet;
    uint32_t m_firstPart = UINT32_MAX;
    Bytes m_rest;             // what GET RESPONSE has still to hand out
    uint32_t m_announced = 0; // the SW2 of the last 61 xx
    Session m_session;
    SetUp m_setUp;
    Session m_pending; // runs once the set-up answer is out
    uint32_t m_setUpAnswers = 0;
    uint32_t m_randomCounter = 0;
    bool m_nextInPlain = false;
    bool m_nextTakenPlain = false;
    bool m_replyPending = false;
    bool m_reportLength = false;
    uint32_t m_reportedLength = 0;
    uint32_t m_silentError = 0;
    uint32_t m_challengeCounter = 0;
    std::vector<Failure> m_failures;
    std::vector<Request> m_requests;
    std::vector<Exchange> m_exchanges;
    std::vector<uint32_t> m_sleeps;
    std::vector<std::string> m_violations;
};
