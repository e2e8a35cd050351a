/*
 * Holds one smart card context and at most one card handle with its protocol, and passes the calls
 * on to the API object. Establish comes first, then Connect, then the calls on the card. Members
 * change only when a call succeeds, except in DisconnectAnyway and Release, which forget their
 * handle whatever the API answers.
 */
#include "keydev/CardChannel.h"

namespace keydev {

namespace {

const uint32_t kBothProtocols = kScardProtocolT0 | kScardProtocolT1;

} // namespace

CCardChannel::~CCardChannel()
{
    // The card goes before the context it was opened in. It is left as it is, not reset, since
    // other programs may share it.
    if (IsConnected())
        DisconnectAnyway(kScardLeaveCard);
    Release();
}

ScardResult CCardChannel::Establish()
{
    // A repeated call keeps the present context; a second one would overwrite the handle and leak
    // the first.
    if (HasContext())
        return kScardSuccess;
    ScardContext context = 0;
    const ScardResult r = m_api->EstablishContext(kScardScopeUser, nullptr, nullptr, &context);
    if (r == kScardSuccess)
        m_context = context;
    return r;
}

ScardResult CCardChannel::Connect(const std::wstring& reader)
{
    ScardHandle card = 0;
    uint32_t protocol = 0;
    const ScardResult r =
        m_api->ConnectW(m_context, reader.c_str(), kScardShareShared, kBothProtocols, &card, &protocol);
    if (r == kScardSuccess) {
        m_card = card;
        m_protocol = protocol;
    }
    return r;
}

ScardResult CCardChannel::Reconnect(uint32_t initialization)
{
    uint32_t protocol = 0;
    const ScardResult r =
        m_api->Reconnect(m_card, kScardShareShared, kBothProtocols, initialization, &protocol);
    // The protocol is negotiated anew and may differ from the one before. After a failure the old
    // value and the card handle stay.
    if (r == kScardSuccess)
        m_protocol = protocol;
    return r;
}

ScardResult CCardChannel::Disconnect(uint32_t disposition)
{
    const ScardResult r = m_api->Disconnect(m_card, disposition);
    // After a failure the handle is kept, so the caller can try again or use DisconnectAnyway.
    if (r == kScardSuccess) {
        m_card = 0;
        m_protocol = 0;
    }
    return r;
}

void CCardChannel::DisconnectAnyway(uint32_t disposition)
{
    m_api->Disconnect(m_card, disposition);
    m_card = 0;
    m_protocol = 0;
}

void CCardChannel::Release()
{
    if (HasContext())
        m_api->ReleaseContext(m_context);
    m_context = 0;
}

ScardResult CCardChannel::ListReaders(wchar_t* readers, uint32_t* readersLen)
{
    return m_api->ListReadersW(m_context, nullptr, readers, readersLen);
}

ScardResult CCardChannel::Status(wchar_t* readerNames, uint32_t* readerLen, uint32_t* state,
                                 uint32_t* protocol, uint8_t* atr, uint32_t* atrLen)
{
    return m_api->StatusW(m_card, readerNames, readerLen, state, protocol, atr, atrLen);
}

ScardResult CCardChannel::Transmit(uint32_t protocol, const uint8_t* send, uint32_t sendLen, uint8_t* recv,
                                   uint32_t* recvLen)
{
    // The request header follows the protocol passed in, not m_protocol, so the caller must give
    // the one in force for the card.
    const ScardIoRequest pci = ProtocolRequest(protocol);
    return m_api->Transmit(m_card, &pci, send, sendLen, nullptr, recv, recvLen);
}

} // namespace keydev
