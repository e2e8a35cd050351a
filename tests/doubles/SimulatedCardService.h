// A smart-card service of simulated readers and cards, played at the library's WinSCard
// table (keydev/WinScard.h), which it takes over while it lives. It checks every call
// against the service's rules (known handles, user scope, shared mode, the protocol
// control information {protocol, 8} of the card's own protocol, no receive information),
// counts every context and card handle it hands out and takes back, records each
// exchange, and fails on request.
//
// A card answers with its applet (6D 00 without one). A card told to hand out a session
// key answers GET KEY 00 47 47 4B 80 with the key under the private half of a test pair
// and from then on takes commands of a multiple of 8 bytes as wrapped under the key
// chain (SimulatedKey.h, OpenSSL), answering them wrapped, until the card is reset or
// powered down.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "doubles/TestRsaKey.h"
#include "keydev/WinScard.h"

// The service's codes the tests name.
const keydev::ScardResult kSimNoSmartcard = static_cast<keydev::ScardResult>(0x8010000C);
const keydev::ScardResult kSimInvalidHandle = static_cast<keydev::ScardResult>(0x80100003);
const keydev::ScardResult kSimProtoMismatch = static_cast<keydev::ScardResult>(0x8010000F);
const keydev::ScardResult kSimTimeout = static_cast<keydev::ScardResult>(0x8010000A);
const keydev::ScardResult kSimRemovedCard = static_cast<keydev::ScardResult>(0x80100069);

struct SimCard {
    typedef std::function<Bytes(const Bytes& command)> Applet;

    Bytes atr = {0x3B, 0x02, 0x14, 0x50};
    uint32_t protocol = keydev::kScardProtocolT1;
    Applet applet;
};

class CSimulatedCardService {
  public:
    // One exchange as the card saw it.
    struct Transmission {
        std::wstring reader;
        keydev::ScardIoRequest pci;
        Bytes sent;        // the bytes handed over, sendLen of them
        uint32_t capacity; // the receive length on entry
        Bytes apdu;        // after unwrapping
        bool secure;       // it came wrapped
        Bytes reply;       // the card's answer, before wrapping
    };

    CSimulatedCardService();
    ~CSimulatedCardService();
    CSimulatedCardService(const CSimulatedCardService&) = delete;
    CSimulatedCardService& operator=(const CSimulatedCardService&) = delete;

    // ---- readers, listed in the order added (a name added twice is listed twice)
    SimCard& AddReader(const std::wstring& name);
    void AddEmptyReader(const std::wstring& name);
    SimCard& Card(const std::wstring& name);
    // The card hands out sessionKey (its first byte below the pair's first) in its answer
    // to GET KEY, as the first 8 bytes of a block raised to the pair's private exponent.
    void HandOutSessionKey(const std::wstring& name, const CTestRsaKey& pair, const Bytes& sessionKey);
    // GET KEY goes to the applet again; a session that runs goes on.
    void StopHandingOutKeys(const std::wstring& name);
    bool SessionRuns(const std::wstring& name) const;

    // ---- failure variants
    // EstablishContext calls from this one on (0: the first) fail.
    void FailEstablishFrom(uint32_t call) { m_failEstablishFrom = call; }
    void FailListReaders(keydev::ScardResult r) { m_listFailure = r; }
    void FailStatus(keydev::ScardResult r) { m_statusFailure = r; }
    void FailReconnect(keydev::ScardResult r) { m_reconnectFailure = r; }
    void FailDisconnect(keydev::ScardResult r) { m_disconnectFailure = r; }
    // Every exchange fails, after it was recorded.
    void FailTransmit(keydev::ScardResult r) { m_transmitFailure = r; }
    // The next exchange answers that it needs this many bytes of room.
    void NextReplyNeeds(uint32_t length) { m_needs = length; }
    // The next exchange writes what fits and reports this length, with success.
    void NextReplyClaims(uint32_t length) { m_claims = length; }

    // ---- what it saw
    const std::vector<Transmission>& Transmissions() const { return m_transmissions; }
    uint32_t ContextsEstablished() const { return m_established; }
    uint32_t ContextsReleased() const { return m_released; }
    size_t LiveContexts() const { return m_contexts.size(); }
    size_t LiveCards() const { return m_cards.size(); }
    uint32_t Connects() const { return m_connects; }
    // The disposition of every disconnect the service accepted, and the initialisation of
    // every reconnect.
    const std::vector<uint32_t>& Disconnects() const { return m_disconnects; }
    const std::vector<uint32_t>& Reconnects() const { return m_reconnects; }
    const std::vector<std::string>& Violations() const { return m_violations; }

    // ---- the table, which reaches the service alive at the time
    static const keydev::WinScardApi& Api();

    // The entries, for the table.
    keydev::ScardResult EstablishContext(uint32_t scope, const void* r1, const void* r2,
                                         keydev::ScardContext* context);
    keydev::ScardResult ReleaseContext(keydev::ScardContext context);
    keydev::ScardResult ListReaders(keydev::ScardContext context, const wchar_t* groups, wchar_t* readers,
                                    uint32_t* readersLen);
    keydev::ScardResult Connect(keydev::ScardContext context, const wchar_t* reader, uint32_t shareMode,
                                uint32_t preferred, keydev::ScardHandle* card, uint32_t* active);
    keydev::ScardResult Reconnect(keydev::ScardHandle card, uint32_t shareMode, uint32_t preferred,
                                  uint32_t initialization, uint32_t* active);
    keydev::ScardResult Disconnect(keydev::ScardHandle card, uint32_t disposition);
    keydev::ScardResult Status(keydev::ScardHandle card, wchar_t* names, uint32_t* namesLen, uint32_t* state,
                               uint32_t* protocol, uint8_t* atr, uint32_t* atrLen);
    keydev::ScardResult Transmit(keydev::ScardHandle card, const keydev::ScardIoRequest* sendPci,
                                 const uint8_t* send, uint32_t sendLen, keydev::ScardIoRequest* recvPci,
                                 uint8_t* recv, uint32_t* recvLen);

  private:
    struct Reader {
        std::wstring name;
        bool hasCard;
        SimCard card;
        Bytes getKeyAnswer; // empty: GET KEY goes to the applet
        Bytes pendingKey;   // the session once the answer is out
        Bytes sessionKey;   // empty: no session
    };
    struct CardHandle {
        keydev::ScardContext context;
        size_t reader;
    };

    void Violation(const std::string& what) { m_violations.push_back(what); }
    Reader* Find(const std::wstring& name);
    const Reader* Find(const std::wstring& name) const;
    CardHandle* HandleOf(keydev::ScardHandle card, const char* call);
    void EndSession(Reader& reader) { reader.sessionKey.clear(); }
    Bytes Answer(Reader& reader, const Bytes& sent, Transmission* seen);

    std::vector<Reader> m_readers;
    std::map<keydev::ScardContext, bool> m_contexts;
    std::map<keydev::ScardHandle, CardHandle> m_cards;
    uintptr_t m_nextHandle = 0x1000;
    uint32_t m_establishCalls = 0;
    uint32_t m_failEstablishFrom = UINT32_MAX;
    keydev::ScardResult m_listFailure = 0;
    keydev::ScardResult m_statusFailure = 0;
    keydev::ScardResult m_reconnectFailure = 0;
    keydev::ScardResult m_disconnectFailure = 0;
    keydev::ScardResult m_transmitFailure = 0;
    uint32_t m_needs = 0;
    uint32_t m_claims = 0;
    uint32_t m_established = 0;
    uint32_t m_released = 0;
    uint32_t m_connects = 0;
    uint32_t m_randomCounter = 0;
    std::vector<uint32_t> m_disconnects;
    std::vector<uint32_t> m_reconnects;
    std::vector<Transmission> m_transmissions;
    std::vector<std::string> m_violations;
};
