/*
 * Stands in for the smart-card service in tests: the constructor installs a table of free
 * functions, which forward through one file-level pointer to the live object. Calls follow the
 * real order: a context is established, a card connected under it, commands exchanged, then the
 * handles given back, and each step checks its handle against what earlier steps stored. A breach
 * of the rules is collected as text and becomes a test failure when the object is destroyed.
 * Transmit records an exchange after Answer has picked the reply from the prepared key answer, the
 * session or the applet. Session keys live in the reader, so they outlast a card handle that is
 * disconnected with the card left as it is.
 */
#include "doubles/SimulatedCardService.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "doubles/SimulatedKey.h"

using keydev::ScardContext;
using keydev::ScardHandle;
using keydev::ScardIoRequest;
using keydev::ScardResult;

namespace {

const ScardResult kOk = keydev::kScardSuccess;
const ScardResult kUnknownReader = static_cast<ScardResult>(0x80100009);
const ScardResult kInvalidParameter = static_cast<ScardResult>(0x80100004);
const uint32_t kStatePresent = 2; // SCARD_PRESENT; the library does not look at it
// Five bytes long, so it cannot be taken for a wrapped command, whose length is a multiple of 8.
const Bytes kGetKey = {0x00, 0x47, 0x47, 0x4B, 0x80};

// The table holds plain functions with no argument that could carry an object, so they find the
// service here. The constructor sets it and the destructor clears it.
CSimulatedCardService* g_service = nullptr;

// Does not test the pointer: a table entry may be called only while a service object lives.
CSimulatedCardService& Service()
{
    return *g_service;
}

// This and the seven functions below give the table entries their calling convention and pass the
// arguments on unchanged; the rules are checked in the members.
ScardResult KEYDEV_SCARD_API SimEstablish(uint32_t scope, const void* r1, const void* r2,
                                          ScardContext* context)
{
    return Service().EstablishContext(scope, r1, r2, context);
}
ScardResult KEYDEV_SCARD_API SimRelease(ScardContext context)
{
    return Service().ReleaseContext(context);
}
ScardResult KEYDEV_SCARD_API SimList(ScardContext context, const wchar_t* groups, wchar_t* readers,
                                     uint32_t* readersLen)
{
    return Service().ListReaders(context, groups, readers, readersLen);
}
ScardResult KEYDEV_SCARD_API SimConnect(ScardContext context, const wchar_t* reader, uint32_t shareMode,
                                        uint32_t preferred, ScardHandle* card, uint32_t* active)
{
    return Service().Connect(context, reader, shareMode, preferred, card, active);
}
ScardResult KEYDEV_SCARD_API SimReconnect(ScardHandle card, uint32_t shareMode, uint32_t preferred,
                                          uint32_t initialization, uint32_t* active)
{
    return Service().Reconnect(card, shareMode, preferred, initialization, active);
}
ScardResult KEYDEV_SCARD_API SimDisconnect(ScardHandle card, uint32_t disposition)
{
    return Service().Disconnect(card, disposition);
}
ScardResult KEYDEV_SCARD_API SimStatus(ScardHandle card, wchar_t* names, uint32_t* namesLen, uint32_t* state,
                                       uint32_t* protocol, uint8_t* atr, uint32_t* atrLen)
{
    return Service().Status(card, names, namesLen, state, protocol, atr, atrLen);
}
ScardResult KEYDEV_SCARD_API SimTransmit(ScardHandle card, const ScardIoRequest* sendPci, const uint8_t* send,
                                         uint32_t sendLen, ScardIoRequest* recvPci, uint8_t* recv,
                                         uint32_t* recvLen)
{
    return Service().Transmit(card, sendPci, send, sendLen, recvPci, recv, recvLen);
}

// Cuts each wide character down to a char, which keeps ASCII reader names readable; it is used for
// failure messages alone.
std::string Narrow(const std::wstring& text)
{
    return std::string(text.begin(), text.end());
}

} // namespace

const keydev::WinScardApi& CSimulatedCardService::Api()
{
    // The initialisers must stand in the order of the table's fields. Being static, the table
    // outlives the constructor call that hands its address to the library.
    static const keydev::WinScardApi api = {SimEstablish, SimRelease,    SimList,   SimConnect,
                                            SimReconnect, SimDisconnect, SimStatus, SimTransmit};
    return api;
}

CSimulatedCardService::CSimulatedCardService()
{
    // One pointer can serve one object, so overlapping lifetimes fail the test at once.
    if (g_service)
        ADD_FAILURE() << "two simulated card services at once";
    g_service = this;
    keydev::SetWinScardApi(&Api());
}

CSimulatedCardService::~CSimulatedCardService()
{
    // Undoes the constructor's steps in reverse, so the pointer behind the table goes last.
    keydev::SetWinScardApi(nullptr);
    g_service = nullptr;
    // Reporting here means that a test which never looks at Violations() still fails on a broken
    // rule.
    for (const std::string& v : m_violations)
        ADD_FAILURE() << "simulated card service: " << v;
}

// The reference points into a vector, so adding another reader can invalidate it. Set the card up
// first, or fetch it again with Card().
SimCard& CSimulatedCardService::AddReader(const std::wstring& name)
{
    m_readers.push_back(Reader{name, true, SimCard(), Bytes(), Bytes(), Bytes()});
    return m_readers.back().card;
}

void CSimulatedCardService::AddEmptyReader(const std::wstring& name)
{
    m_readers.push_back(Reader{name, false, SimCard(), Bytes(), Bytes(), Bytes()});
}

SimCard& CSimulatedCardService::Card(const std::wstring& name)
{
    Reader* reader = Find(name);
    // An unknown name fails the test, but a reader is still added so that there is a card to refer
    // to.
    if (!reader) {
        ADD_FAILURE() << "no simulated reader " << Narrow(name);
        return AddReader(name);
    }
    return reader->card;
}

void CSimulatedCardService::HandOutSessionKey(const std::wstring& name, const CTestRsaKey& pair,
                                              const Bytes& sessionKey)
{
    Reader* reader = Find(name);
    if (!reader) {
        ADD_FAILURE() << "no simulated reader " << Narrow(name);
        return;
    }
    // The filler comes from a counter that runs on between calls, so two blocks differ while a
    // test run stays repeatable. Counter 1 gives 0x9E and counter 2 gives 0x3C, the top bytes of
    // the 32-bit products.
    Bytes block(128);
    for (uint8_t& b : block)
        b = static_cast<uint8_t>((m_randomCounter++ * 0x9E3779B1u) >> 24);
    // Overwrites the head of the filler; the key must not be longer than the 128-byte block.
    std::copy(sessionKey.begin(), sessionKey.end(), block.begin());
    reader->getKeyAnswer = pair.PrivateRaw(block);
    reader->getKeyAnswer.push_back(0x90);
    reader->getKeyAnswer.push_back(0x00);
    // Only set aside here: Answer makes it the session key when GET KEY is really asked.
    reader->pendingKey = sessionKey;
}

void CSimulatedCardService::StopHandingOutKeys(const std::wstring& name)
{
    // An empty answer is what switches the key hand-out off in Answer; pendingKey may stay, as it
    // is read only together with an answer.
    if (Reader* reader = Find(name))
        reader->getKeyAnswer.clear();
}

bool CSimulatedCardService::SessionRuns(const std::wstring& name) const
{
    const Reader* reader = Find(name);
    return reader && !reader->sessionKey.empty();
}

// Takes the first exact match, so of two readers with one name the earlier is found. The pointer
// holds until a reader is added.
CSimulatedCardService::Reader* CSimulatedCardService::Find(const std::wstring& name)
{
    for (Reader& reader : m_readers) {
        if (reader.name == name)
            return &reader;
    }
    return nullptr;
}

const CSimulatedCardService::Reader* CSimulatedCardService::Find(const std::wstring& name) const
{
    for (const Reader& reader : m_readers) {
        if (reader.name == name)
            return &reader;
    }
    return nullptr;
}

// Records the violation itself, so callers merely return the invalid-handle code on null. The
// pointer stays good until that entry is erased from the map.
CSimulatedCardService::CardHandle* CSimulatedCardService::HandleOf(ScardHandle card, const char* call)
{
    const auto it = m_cards.find(card);
    if (it == m_cards.end()) {
        Violation(std::string(call) + " on a card handle the service did not hand out");
        return nullptr;
    }
    return &it->second;
}

ScardResult CSimulatedCardService::EstablishContext(uint32_t scope, const void* r1, const void* r2,
                                                    ScardContext* context)
{
    // A wrong scope or reserved argument is noted and the call goes on; only a missing output
    // pointer ends it.
    if (scope != keydev::kScardScopeUser)
        Violation("a context of another scope than the user's");
    if (r1 || r2)
        Violation("reserved arguments of EstablishContext given");
    if (!context) {
        Violation("EstablishContext without a place for the context");
        return kInvalidParameter;
    }
    // Counts failed calls too. After FailEstablishFrom(1) the first call compares 0 with 1 and
    // succeeds, the second compares 1 with 1 and fails, as do those after it.
    if (m_establishCalls++ >= m_failEstablishFrom)
        return keydev::kScardNoService;
    *context = m_nextHandle++;
    // The map serves as a set of held contexts. Contexts and cards draw from one counter, so a
    // context passed where a card belongs is not found.
    m_contexts[*context] = true;
    ++m_established;
    return kOk;
}

ScardResult CSimulatedCardService::ReleaseContext(ScardContext context)
{
    if (m_contexts.erase(context) == 0) {
        Violation("a context released that is not held");
        return kSimInvalidHandle;
    }
    ++m_released;
    // The service lets go of the context's cards with it.
    for (auto it = m_cards.begin(); it != m_cards.end();) {
        // erase returns the next entry, so the iterator must not be advanced as well.
        if (it->second.context == context)
            it = m_cards.erase(it);
        else
            ++it;
    }
    return kOk;
}

ScardResult CSimulatedCardService::ListReaders(ScardContext context, const wchar_t* groups, wchar_t* readers,
                                               uint32_t* readersLen)
{
    if (!m_contexts.count(context)) {
        Violation("ListReaders with a context that is not held");
        return kSimInvalidHandle;
    }
    if (groups)
        Violation("ListReaders with a group filter");
    if (!readersLen)
        return kInvalidParameter;
    // Planned failures come after the handle check, so a bad handle is still reported while the
    // call is set to fail.
    if (m_listFailure)
        return m_listFailure;
    if (m_readers.empty())
        return keydev::kScardNoReadersAvailable;
    // Builds a multi-string: each name with its terminator, then one more. Readers "A" and "BC"
    // need 2 + 3 + 1 = 6 characters.
    std::wstring list;
    for (const Reader& reader : m_readers) {
        list += reader.name;
        list.push_back(L'\0');
    }
    list.push_back(L'\0');
    const uint32_t needed = static_cast<uint32_t>(list.size());
    // A null buffer is a question for the size, answered with success; a short buffer gets the
    // same size with an error and no text.
    if (!readers) {
        *readersLen = needed;
        return kOk;
    }
    if (*readersLen < needed) {
        *readersLen = needed;
        return keydev::kScardInsufficientBuffer;
    }
    std::copy(list.begin(), list.end(), readers);
    *readersLen = needed;
    return kOk;
}

ScardResult CSimulatedCardService::Connect(ScardContext context, const wchar_t* name, uint32_t shareMode,
                                           uint32_t preferred, ScardHandle* card, uint32_t* active)
{
    if (!m_contexts.count(context)) {
        Violation("Connect with a context that is not held");
        return kSimInvalidHandle;
    }
    if (shareMode != keydev::kScardShareShared)
        Violation("a connection that is not shared");
    if (!name || !card || !active)
        return kInvalidParameter;
    const auto it =
        std::find_if(m_readers.begin(), m_readers.end(), [name](const Reader& r) { return r.name == name; });
    if (it == m_readers.end())
        return kUnknownReader;
    if (!it->hasCard)
        return kSimNoSmartcard;
    // The preferred protocols are a bit mask, so a caller offering several matches if the card's
    // own is among them.
    if ((preferred & it->card.protocol) == 0)
        return kSimProtoMismatch;
    *card = m_nextHandle++;
    *active = it->card.protocol;
    // Keeps an index, not a pointer, because adding readers may move the vector's elements;
    // readers are not removed, so the index stays right.
    m_cards[*card] = CardHandle{context, static_cast<size_t>(it - m_readers.begin())};
    ++m_connects;
    return kOk;
}

ScardResult CSimulatedCardService::Reconnect(ScardHandle card, uint32_t shareMode, uint32_t preferred,
                                             uint32_t initialization, uint32_t* active)
{
    CardHandle* handle = HandleOf(card, "Reconnect");
    if (!handle)
        return kSimInvalidHandle;
    if (shareMode != keydev::kScardShareShared)
        Violation("a reconnection that is not shared");
    // Leaves before anything changes: a failed reconnect is not recorded and the session runs on.
    if (m_reconnectFailure)
        return m_reconnectFailure;
    Reader& reader = m_readers[handle->reader];
    if ((preferred & reader.card.protocol) == 0)
        return kSimProtoMismatch;
    m_reconnects.push_back(initialization);
    // Anything but leaving the card alone ends the session. It belongs to the reader, so other
    // handles to the same card lose it too.
    if (initialization != keydev::kScardLeaveCard)
        EndSession(reader);
    if (active)
        *active = reader.card.protocol;
    return kOk;
}

ScardResult CSimulatedCardService::Disconnect(ScardHandle card, uint32_t disposition)
{
    CardHandle* handle = HandleOf(card, "Disconnect");
    if (!handle)
        return kSimInvalidHandle;
    // The handle stays live after a planned failure, so LiveCards still counts it.
    if (m_disconnectFailure)
        return m_disconnectFailure;
    // Must come before the erase below, which destroys the entry that handle points to.
    if (disposition != keydev::kScardLeaveCard)
        EndSession(m_readers[handle->reader]);
    m_disconnects.push_back(disposition);
    m_cards.erase(card);
    return kOk;
}

ScardResult CSimulatedCardService::Status(ScardHandle card, wchar_t* names, uint32_t* namesLen,
                                          uint32_t* state, uint32_t* protocol, uint8_t* atr, uint32_t* atrLen)
{
    CardHandle* handle = HandleOf(card, "Status");
    if (!handle)
        return kSimInvalidHandle;
    if (m_statusFailure)
        return m_statusFailure;
    const Reader& reader = m_readers[handle->reader];
    if (!names || !namesLen || !state || !protocol || !atr || !atrLen)
        return kInvalidParameter;
    // The name is returned as a multi-string, hence two terminators: "A" takes 3 characters.
    const uint32_t nameChars = static_cast<uint32_t>(reader.name.size() + 2);
    // If either buffer is short, both needed lengths are reported and nothing is copied, so one
    // retry can fix both.
    if (*namesLen < nameChars || *atrLen < reader.card.atr.size()) {
        *namesLen = nameChars;
        *atrLen = static_cast<uint32_t>(reader.card.atr.size());
        return keydev::kScardInsufficientBuffer;
    }
    std::copy(reader.name.begin(), reader.name.end(), names);
    names[reader.name.size()] = L'\0';
    names[reader.name.size() + 1] = L'\0';
    *namesLen = nameChars;
    *state = kStatePresent;
    *protocol = reader.card.protocol;
    std::copy(reader.card.atr.begin(), reader.card.atr.end(), atr);
    *atrLen = static_cast<uint32_t>(reader.card.atr.size());
    return kOk;
}

// Chooses the reply and fills in what the card saw. A reply sent in the clear is not stored here;
// Transmit copies it when secure is false.
Bytes CSimulatedCardService::Answer(Reader& reader, const Bytes& sent, Transmission* seen)
{
    seen->apdu = sent;
    seen->secure = false;
    // Tested before the session, so asking again under a running session starts a new one. The
    // answer itself goes out unwrapped.
    if (!reader.getKeyAnswer.empty() && sent == kGetKey) {
        reader.sessionKey = reader.pendingKey;
        return reader.getKeyAnswer;
    }
    const SimCard::Applet& applet = reader.card.applet;
    // Length alone marks a wrapped command: under a session 16 bytes are unwrapped, while 13 go to
    // the applet as they are.
    if (!reader.sessionKey.empty() && !sent.empty() && sent.size() % 8 == 0) {
        Bytes plain;
        // The error status is returned in the clear, since secure is still false.
        if (!SimUnwrap(reader.sessionKey, sent, &plain)) {
            Violation("a command under the session that does not unwrap");
            return Bytes{0x69, 0x88};
        }
        seen->apdu = plain;
        seen->secure = true;
        seen->reply = applet ? applet(plain) : Bytes{0x6D, 0x00};
        return SimWrap(reader.sessionKey, seen->reply);
    }
    return applet ? applet(sent) : Bytes{0x6D, 0x00};
}

ScardResult CSimulatedCardService::Transmit(ScardHandle card, const ScardIoRequest* sendPci,
                                            const uint8_t* send, uint32_t sendLen, ScardIoRequest* recvPci,
                                            uint8_t* recv, uint32_t* recvLen)
{
    CardHandle* handle = HandleOf(card, "Transmit");
    if (!handle)
        return kSimInvalidHandle;
    if (!sendPci || !send || !recv || !recvLen) {
        Violation("Transmit without its protocol information, command or reply buffer");
        return kInvalidParameter;
    }
    if (sendPci->pciLength != sizeof(ScardIoRequest))
        Violation("protocol control information of another length than 8");
    if (recvPci)
        Violation("receive protocol information asked for");
    Reader& reader = m_readers[handle->reader];
    Transmission seen;
    seen.reader = reader.name;
    seen.pci = *sendPci;
    seen.sent.assign(send, send + sendLen);
    // Taken now because *recvLen is overwritten with the reply's length further down.
    seen.capacity = *recvLen;
    seen.secure = false;
    // The exchange is recorded with apdu and reply empty, as the card never got the command.
    if (sendPci->protocol != reader.card.protocol) {
        m_transmissions.push_back(seen);
        return kSimProtoMismatch;
    }
    // The card acts before any planned failure is looked at, so GET KEY can start a session even
    // when the caller is told that the exchange failed.
    const Bytes wire = Answer(reader, seen.sent, &seen);
    if (!seen.secure)
        seen.reply = wire;
    m_transmissions.push_back(seen);

    if (m_transmitFailure)
        return m_transmitFailure;
    // Works once, zero meaning not set. The applet has already run, so a caller that retries with
    // more room runs it a second time.
    if (m_needs) {
        *recvLen = m_needs;
        m_needs = 0;
        return keydev::kScardInsufficientBuffer;
    }
    if (wire.size() > *recvLen) {
        *recvLen = static_cast<uint32_t>(wire.size());
        return keydev::kScardInsufficientBuffer;
    }
    std::copy(wire.begin(), wire.end(), recv);
    *recvLen = static_cast<uint32_t>(wire.size());
    // Reached only when the whole reply was copied, so just the reported length is altered. A
    // claim stays set through exchanges that end earlier.
    if (m_claims) {
        *recvLen = m_claims;
        m_claims = 0;
    }
    return kOk;
}
