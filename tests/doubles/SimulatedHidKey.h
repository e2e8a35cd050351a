// A key attached as a HID device, played at the library's HID calls (IHidIo). It checks
// every report against the wire format, written out here on its own (reports A, B and C,
// the feature path), assembles the command, plays the card (an applet, the GET KEY
// set-up with a test RSA pair, and the two sessions that follow it, with the key chain
// done by OpenSSL apart from the library's mbed TLS), and answers in the same kind of
// report. Its handles keep their access and sharing, its overlapped records their state,
// and its clock is virtual: Sleep and a wait that runs out move it on. It starts just
// before the 32-bit wrap, so every deadline of an exchange crosses it.
//
// Hostile variants rewrite the chunks of the next reply, keep the key busy or silent,
// let transfers go on or never end, and fail chosen calls.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "doubles/TestRsaKey.h"
#include "keydev/HidIo.h"

// How the key takes commands and gives replies.
enum class SimHidWire {
    ReportA, // output and input reports A (B while a report session runs)
    Feature, // feature reports A
    ReportC, // output reports C, input reports C
};

// What runs after the GET KEY answer is out.
enum class SimHidSession {
    None,
    Apdu,    // whole APDUs under the key chain with 0x80 padding (as the secure class wraps them)
    Reports, // each report's 64 bytes under the key chain, no padding (report B)
};

// One chunk of a reply as the key will send it. The fields go on the wire as they stand
// (a hostile chunk may claim more than it carries); data fills the chunk's room.
struct SimChunk {
    uint32_t total;
    uint32_t offset; // report C: the chunk index
    uint32_t length;
    Bytes data;
};

// The key chain on whole blocks, both directions, no padding.
Bytes SimChain(const Bytes& key, const Bytes& in, bool encrypt);

class CSimulatedHidKey final : public keydev::IHidIo {
  public:
    typedef std::function<Bytes(const Bytes& apdu)> Applet;
    enum class Silence { None, Pending, Busy };

    // One block of report B as it came: its ciphertext and what it decrypts to.
    struct Block {
        Bytes sealed;
        Bytes plain;
    };

    static const wchar_t kDefaultPath[];
    static const uint32_t kClockStart = 0xFFFFF000u;

    explicit CSimulatedHidKey(SimHidWire wire, const std::wstring& path = kDefaultPath,
                              uint16_t vendorId = 0xFFF1, uint16_t productId = 0x0003);
    ~CSimulatedHidKey();
    CSimulatedHidKey(const CSimulatedHidKey&) = delete;
    CSimulatedHidKey& operator=(const CSimulatedHidKey&) = delete;

    const std::wstring& Path() const { return m_path; }

    // ---- the card: an applet, or 6D 00 for everything
    void SetApplet(Applet applet) { m_applet = applet; }
    // GET KEY 00 47 47 4B 80: a 128-byte block raised to the private exponent of card,
    // holding sessionKey (its first byte below 0x80) in its first bytes, and 90 00; the
    // session runs once the answer is out.
    void AnswerGetKey(const CTestRsaKey& card, const Bytes& sessionKey, SimHidSession kind);
    void StartSession(const Bytes& key, SimHidSession kind);
    // GET KEY goes to the applet from now on; a session that runs goes on.
    void ForgetGetKey() { m_getKeyAnswer.clear(); }

    // ---- how replies go out
    // At most n queued reports per read (default: as many as the read has room for).
    void SetReportsPerRead(uint32_t n) { m_reportsPerRead = n; }
    // Each reply comes after this many "nothing yet" reports (zero reports; encrypted
    // blocks of total 0 in a report session).
    void BusyFor(uint32_t reports) { m_busyReports = reports; }
    // Rewrites the chunks of the next reply before they go out.
    void ShapeNextReply(std::function<void(std::vector<SimChunk>&)> shape) { m_shape = shape; }
    // No reply ever: reads go on until cancelled, or the key keeps saying "nothing yet".
    void GoSilent(Silence silence) { m_silence = silence; }
    // Reads always go on (ERROR_IO_PENDING) and end when they are waited for.
    void PendReads() { m_pendReads = true; }
    // Writes go on (ERROR_IO_PENDING) and end when they are waited for.
    void PendWrites() { m_pendWrites = true; }
    // Writes go on and never end until cancelled; the cancelled report is lost.
    void HangWrites() { m_hangWrites = true; }

    // ---- failures
    // The open with this number (counting from 0, every kind of open) fails.
    void FailOpen(uint32_t index, uint32_t error = 5) { m_failOpens.push_back({index, error}); }
    void FailInputBuffers() { m_failInputBuffers = true; }
    void FailNextWrite(uint32_t error) { m_failWrite = error; }
    void FailNextRead(uint32_t error) { m_failRead = error; }
    void FailFeatures() { m_failFeatures = true; }

    // ---- what it saw
    // Forgets the reports, commands and blocks seen so far, and the reads and cancels counted.
    void ForgetTraffic();
    const std::vector<Bytes>& Writes() const { return m_writes; }           // output reports, 65 bytes
    const std::vector<Bytes>& FeaturesSet() const { return m_featuresSet; } // feature reports set
    const std::vector<Bytes>& Apdus() const { return m_apdus; }             // as the card took them
    const std::vector<Block>& Blocks() const { return m_blocks; }           // report B blocks
    const std::vector<std::wstring>& OpenedPaths() const { return m_openedPaths; }
    uint32_t OpenHandles() const;
    uint32_t Opens() const { return m_opens; }
    uint32_t LiveRecords() const;
    uint32_t Cancels() const { return m_cancels; }
    uint32_t Reads() const { return m_reads; }
    // The open handles in the order they were opened: "read", "write" or "read-write",
    // "shared" or "exclusive", then "overlapped" and "<n> buffers" where they apply.
    std::vector<std::string> HandleModes() const;
    // The lengths of the pauses taken, each once, in ascending order.
    std::vector<uint32_t> SleepLengths() const;
    uint32_t FeatureRequests() const { return m_featureRequests; }
    // How far the clock has moved.
    uint64_t WaitedMs() const { return m_elapsed; }
    const std::vector<std::string>& Violations() const { return m_violations; }

    // ---- IHidIo
    keydev::DeviceHandle OpenDevice(const wchar_t* path) override;
    void CloseDevice(keydev::DeviceHandle device) override;
    bool Control(keydev::DeviceHandle, uint32_t, void*, uint32_t, void*, uint32_t, uint32_t*) override;
    void Sleep(uint32_t ms) override;
    keydev::DeviceHandle OpenHid(const wchar_t* path, keydev::HidAccess access, keydev::HidShare share,
                                 bool overlapped) override;
    keydev::HidRecord NewRecord(bool signalled) override;
    void FreeRecord(keydev::HidRecord record) override;
    bool WriteReport(keydev::DeviceHandle device, const uint8_t* report, uint32_t size,
                     keydev::HidRecord record, uint32_t* written) override;
    bool ReadReports(keydev::DeviceHandle device, uint8_t* buffer, uint32_t size, keydev::HidRecord record,
                     uint32_t* read) override;
    keydev::HidWait WaitRecord(keydev::HidRecord record, uint32_t ms) override;
    bool CancelTransfers(keydev::DeviceHandle device) override;
    bool TransferResult(keydev::DeviceHandle device, keydev::HidRecord record, bool wait,
                        uint32_t* bytes) override;
    bool FlushQueue(keydev::DeviceHandle device) override;
    bool SetNumInputBuffers(keydev::DeviceHandle device, uint32_t count) override;
    bool GetFeature(keydev::DeviceHandle device, uint8_t* report, uint32_t size) override;
    bool SetFeature(keydev::DeviceHandle device, const uint8_t* report, uint32_t size) override;
    bool GetAttributes(keydev::DeviceHandle device, keydev::HidAttributes* attributes) override;
    bool HidGuid(keydev::DeviceGuid* guid) override;
    uint32_t NowMs() override { return m_now; }

  private:
    struct Handle {
        keydev::HidAccess access;
        keydev::HidShare share;
        bool overlapped;
        bool open;
        uint32_t inputBuffers;
    };
    enum class State { Idle, Pending, Ended };
    struct Record {
        bool signalled;
        State state = State::Idle;
        bool read = false;
        Handle* handle = nullptr;
        uint8_t* buffer = nullptr;
        uint32_t size = 0;
        Bytes report; // a write's report, taken when it ends
        uint32_t bytes = 0;
        bool ok = false;
        uint32_t error = 0;
    };
    enum class Mode { A, B, C, Feature };
    // A command on its way in, chunk by chunk.
    struct Incoming {
        Bytes data;
        uint32_t total = 0;
        uint32_t next = 0; // offset (index for C) the next chunk must carry
        uint8_t flag = 0x80;
        bool active = false;
    };

    void Violation(const std::string& what) { m_violations.push_back(what); }
    void Advance(uint32_t ms);
    keydev::DeviceHandle Open(const wchar_t* path, keydev::HidAccess access, keydev::HidShare share,
                              bool overlapped);
    Handle* Live(keydev::DeviceHandle device, const char* call);
    Record* RecordOf(keydev::HidRecord record, const char* call);
    bool Fail(uint32_t error);
    void TakeReport(const Bytes& report, Mode mode);
    void TakeChunkA(const uint8_t* report, Mode mode);
    void TakeBlockB(const uint8_t* report);
    void TakeChunkC(const uint8_t* report);
    void Command(const Bytes& command, Mode mode);
    Bytes Card(const Bytes& apdu);
    void Answer(const Bytes& reply, Mode mode);
    Bytes Encode(const SimChunk& chunk, Mode mode);
    Bytes NothingYet(Mode mode);
    uint32_t Deliver(uint8_t* buffer, uint32_t size);
    void EndRead(Record& r);

    SimHidWire m_wire;
    std::wstring m_path;
    uint16_t m_vendorId;
    uint16_t m_productId;
    uint32_t m_now = kClockStart;
    uint64_t m_elapsed = 0;

    std::deque<Handle> m_handles;
    std::vector<std::unique_ptr<Record>> m_records;
    std::deque<Bytes> m_input;    // input reports the key has sent
    std::deque<Bytes> m_features; // feature reports it will answer with
    Incoming m_incoming;

    Applet m_applet;
    Bytes m_getKeyAnswer;
    SimHidSession m_getKeySession = SimHidSession::None;
    Bytes m_getKeySessionKey;
    SimHidSession m_session = SimHidSession::None;
    Bytes m_sessionKey;
    uint32_t m_filler = 7;

    uint32_t m_reportsPerRead = UINT32_MAX;
    uint32_t m_busyReports = 0;
    std::function<void(std::vector<SimChunk>&)> m_shape;
    Silence m_silence = Silence::None;
    bool m_pendReads = false;
    bool m_pendWrites = false;
    bool m_hangWrites = false;

    struct OpenFailure {
        uint32_t index;
        uint32_t error;
    };
    std::vector<OpenFailure> m_failOpens;
    bool m_failInputBuffers = false;
    uint32_t m_failWrite = 0;
    uint32_t m_failRead = 0;
    bool m_failFeatures = false;

    std::vector<Bytes> m_writes;
    std::vector<Bytes> m_featuresSet;
    std::vector<Bytes> m_apdus;
    std::vector<Block> m_blocks;
    std::vector<std::wstring> m_openedPaths;
    std::vector<std::string> m_violations;
    uint32_t m_opens = 0;
    uint32_t m_cancels = 0;
    uint32_t m_reads = 0;
    std::vector<uint32_t> m_sleepLengths;
    uint32_t m_featureRequests = 0;
};
