// A second-generation key behind the CD-ROM channel's raw-exchange seam, written against
// the wire format with OpenSSL and a key pair of its own. It checks every request byte
// (header fields, command block, in and out sizes, the order of write and read
// phases) and records a fault for each one that is not as the wire format says; it
// answers GET KEY, the signature command and GET RESPONSE, in plain or in key-chained
// DES frames, can split a reply with 61xx, and injects the failures a test asks for.
//
// Its two error answers are fixed: a frame it cannot decrypt gets the plain status 69 88,
// a plain command during a session the plain status 69 87.
//
// Constructing it puts it behind the seam; destroying it restores the Win32 calls.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "checks/key/KeyCdromIo.h"
#include "checks/key/KeyChannel.h"

class CSimulatedQKey : public CKeyCdromIo {
  public:
    CSimulatedQKey();
    ~CSimulatedQKey() override;
    CSimulatedQKey(const CSimulatedQKey&) = delete;
    CSimulatedQKey& operator=(const CSimulatedQKey&) = delete;

    // The public half of the key's pair, for SetSessionPublicKey.
    static const CSessionPublicKey& PublicKey();

    static constexpr uint16_t kUndecryptableFrame = 0x6988;
    static constexpr uint16_t kPlainDuringSession = 0x6987;

    // What the key does; set before the exchange.
    bool knowsGetKey = true;           // false: GET KEY gets 6D00
    uint16_t getKeyStatus = 0x9000;    // with the answer below
    uint32_t getKeyAnswerLength = 128; // 127: one byte short
    std::vector<uint8_t> sessionKey = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    std::vector<uint8_t> signature = {0xFE, 0x00, 0x00, 0x91}; // signature command data
    uint16_t signatureStatus = 0x9000;
    size_t replyChunk = 0;      // > 0: longer reply data are split in parts of this size with 61xx
    bool zeroLengthSw2 = false; // the 61xx of a split reply says 61 00 ("more, length not given")
    bool endless61 = false;     // every answer is 61 00 without data

    // Failures.
    int failWrites = 0; // that many write attempts fail with writeError
    DWORD writeError = ERROR_IO_DEVICE;
    int failReads = 0;
    DWORD readError = ERROR_IO_DEVICE;
    long long reportedLength = -1;     // >= 0: the read phase reports this DataTransferLength
    bool garbageFrames = false;        // framed replies that decrypt to no valid padding
    uint16_t plainStatusInSession = 0; // non-zero: framed commands get this plain 2-byte status
    std::set<std::string> unopenable;
    DWORD openError = ERROR_ACCESS_DENIED;
    // Called at the start of every control call, outside the key's own lock.
    std::function<void()> onControl;

    // What it saw.
    struct CRequest {
        bool bRead;
        uint32_t nDataTransferLength;
        DWORD nInSize;
        DWORD nOutSize;
        std::vector<uint8_t> header; // the 80 bytes before the data area
        std::vector<uint8_t> data;   // the write phase's data area
    };
    std::vector<CRequest> Requests() const;
    std::vector<std::vector<uint8_t>> Commands() const; // the APDUs as the key understood them
    std::vector<DWORD> Sleeps() const;
    std::vector<std::string> Opened() const;
    std::vector<std::string> Faults() const;
    size_t ControlCalls() const;
    int OpenHandles() const;
    bool SessionOn() const;

    // CKeyCdromIo
    HANDLE Open(const char* pszPath) override;
    BOOL Control(HANDLE hDevice, DWORD dwCode, void* pIn, DWORD nInSize, void* pOut, DWORD nOutSize,
                 DWORD* pnReturned) override;
    void Close(HANDLE hDevice) override;
    DWORD LastError() override;
    void Sleep(DWORD dwMilliseconds) override;

  private:
    void Fault(const std::string& what);
    void CheckHeader(const uint8_t* p, bool bRead, DWORD nInSize, DWORD nOutSize);
    void TakeCommand(const uint8_t* pData, uint32_t nLength);
    std::vector<uint8_t> Answer(const std::vector<uint8_t>& apdu, bool& bStartSession);
    std::vector<uint8_t> NextPart(size_t nLe);
    std::vector<uint8_t> GetKeyAnswer();

    mutable std::mutex m_lock;
    CKeyCdromIo* m_previous = nullptr;
    std::vector<CRequest> m_requests;
    std::vector<std::vector<uint8_t>> m_commands;
    std::vector<DWORD> m_sleeps;
    std::vector<std::string> m_opened;
    std::vector<std::string> m_faults;
    std::set<HANDLE> m_openHandles;
    uintptr_t m_nextHandle = 0x4B00;
    DWORD m_lastError = 0;
    bool m_bSessionOn = false;
    bool m_bSessionStarting = false;     // GET KEY answered; on once its last part is out
    std::vector<uint8_t> m_pendingReply; // for the next read phase
    bool m_bReplyPending = false;
    std::vector<uint8_t> m_restData; // of a split reply, for GET RESPONSE
    uint16_t m_restStatus = 0;
};
