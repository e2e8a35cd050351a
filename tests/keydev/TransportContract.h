// The contract that every transport's SendToCOS keeps, as one table that each
// transport's tests run through a harness of their own:
// - 0 means the reply length is at most the capacity and the reply's bytes arrived;
// - a reply longer than the capacity gives CKR_BUFFER_TOO_SMALL with its length stored,
//   also when the peer only claims that length without sending the bytes;
// - a reply that does not arrive whole (the peer claims more than comes) gives
//   CKR_DEVICE_ERROR;
// - a null reply buffer asks for the length, unless the transport cannot learn a length
//   without the key acting on the command: then it is refused and nothing is sent;
// - nothing is written behind the capacity, and nothing at all when the call fails
//   (a transport that clears its caller's capacity first leaves zeros there);
// - every wait for the device is bounded, also when it never answers.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "keydev/DeviceResults.h"

class CTransportHarness {
  public:
    virtual ~CTransportHarness() = default;

    // Each case starts from a fresh peer that the harness sets up for it.
    virtual void Reset() = 0;
    // The peer answers the next command with these bytes.
    virtual void PeerAnswers(const std::vector<uint8_t>& reply) = 0;
    // The peer states a reply of this length; it need not send bytes the caller has no
    // room for.
    virtual void PeerClaims(uint32_t length) = 0;
    // The peer states a length and then sends fewer bytes than that.
    virtual void PeerClaimsMoreThanItSends() = 0;
    // The device never answers.
    virtual void PeerIsSilent() = 0;
    virtual uint32_t SendToCOS(const uint8_t* cmd, uint32_t cmdLen, uint8_t* resp, uint32_t* respLen) = 0;

    // The longest reply one exchange carries.
    virtual uint32_t LargestReply() const = 0;
    // What the transport answers to a null reply-length pointer.
    virtual uint32_t NullLengthResult() const { return keydev::CKR_ARGUMENTS_BAD; }
    // Where a transport's own rules refuse what the table takes for granted: a null reply
    // buffer asks for the length, unless the transport refuses it with CKR_ARGUMENTS_BAD;
    // an empty reply comes through, unless the transport answers it with this result.
    virtual bool NullReplyAsksLength() const { return true; }
    virtual uint32_t EmptyReplyResult() const { return 0; }
    // Whether it clears the whole capacity before the exchange.
    virtual bool ClearsCapacity() const { return false; }
    // The transport's waits so far, by the harness's clock, and their bound.
    virtual uint64_t WaitedMs() const = 0;
    virtual uint64_t WaitBoundMs() const = 0;
    // Fails the test when the peer saw a malformed request.
    virtual void CheckPeer() = 0;
};

namespace transport_contract {

enum class Peer { Answers, Claims, ClaimsMoreThanItSends, Silent };

struct Case {
    const char* name;
    Peer peer;
    int replyLen;      // -1: the transport's largest reply
    int capacity;      // -1: the transport's largest reply
    bool nullReply;    // resp null
    bool nullLength;   // respLen null
    int expected;      // the result; -1: NullLengthResult(); -2: any failure
    bool lengthStored; // the reply length comes back
    bool copied;       // the reply bytes come back
};

const uint32_t kGuard = 16;
const uint8_t kGuardByte = 0xA5;

inline std::vector<uint8_t> Pattern(uint32_t n)
{
    std::vector<uint8_t> bytes(n);
    for (uint32_t i = 0; i < n; ++i)
        bytes[i] = static_cast<uint8_t>(i * 7 + 3);
    if (n >= 2) { // a status word, as a key would end its reply
        bytes[n - 2] = 0x90;
        bytes[n - 1] = 0x00;
    }
    return bytes;
}

inline void RunCase(CTransportHarness& h, Case c)
{
    SCOPED_TRACE(c.name);
    if (c.nullReply && !c.nullLength && !h.NullReplyAsksLength()) {
        c.expected = static_cast<int>(keydev::CKR_ARGUMENTS_BAD);
        c.lengthStored = false;
    }
    if (c.peer == Peer::Answers && c.replyLen == 0 && h.EmptyReplyResult() != 0) {
        c.expected = static_cast<int>(h.EmptyReplyResult());
        c.lengthStored = false;
    }
    h.Reset();
    const uint32_t replyLen = c.replyLen < 0 ? h.LargestReply() : static_cast<uint32_t>(c.replyLen);
    const uint32_t capacity = c.capacity < 0 ? h.LargestReply() : static_cast<uint32_t>(c.capacity);
    const std::vector<uint8_t> reply = Pattern(replyLen);
    switch (c.peer) {
    case Peer::Answers:
        h.PeerAnswers(reply);
        break;
    case Peer::Claims:
        h.PeerClaims(replyLen);
        break;
    case Peer::ClaimsMoreThanItSends:
        h.PeerClaimsMoreThanItSends();
        break;
    case Peer::Silent:
        h.PeerIsSilent();
        break;
    }

    const uint8_t cmd[] = {0x80, 0xFC, 0x02, 0x00, 0x04};
    std::vector<uint8_t> buffer(capacity + kGuard, kGuardByte);
    uint32_t len = c.nullReply ? 0 : capacity;
    const uint32_t before = len;
    const uint32_t r =
        h.SendToCOS(cmd, sizeof(cmd), c.nullReply ? nullptr : buffer.data(), c.nullLength ? nullptr : &len);

    if (c.expected == -2) {
        EXPECT_NE(0u, r);
    } else {
        EXPECT_EQ(c.expected == -1 ? h.NullLengthResult() : static_cast<uint32_t>(c.expected), r);
    }
    if (c.lengthStored) {
        EXPECT_EQ(replyLen, len);
    } else if (!c.nullLength) {
        EXPECT_EQ(before, len) << "the reply length stays as it was";
    }
    const uint32_t copied = c.copied ? replyLen : 0;
    EXPECT_EQ(std::vector<uint8_t>(reply.begin(), reply.begin() + copied),
              std::vector<uint8_t>(buffer.begin(), buffer.begin() + copied));
    // Cleared once the transport had the capacity in hand.
    const uint32_t cleared = h.ClearsCapacity() && !c.nullReply && !c.nullLength ? capacity : copied;
    for (uint32_t i = copied; i < cleared; ++i) {
        if (buffer[i] != 0) {
            ADD_FAILURE() << "byte " << i << " not cleared, capacity " << capacity;
            break;
        }
    }
    for (uint32_t i = std::max(copied, cleared); i < buffer.size(); ++i) {
        if (buffer[i] != kGuardByte) {
            ADD_FAILURE() << "byte " << i << " written, capacity " << capacity;
            break;
        }
    }
    EXPECT_LE(h.WaitedMs(), h.WaitBoundMs());
    h.CheckPeer();
}

// The table every transport runs.
inline void Run(CTransportHarness& h)
{
    const int kMax = -1;
    const Case cases[] = {
        {"reply fits the capacity exactly", Peer::Answers, 37, 37, false, false, 0, true, true},
        {"reply shorter than the capacity", Peer::Answers, 12, 37, false, false, 0, true, true},
        {"reply one byte over the capacity", Peer::Answers, 37, 36, false, false,
         static_cast<int>(keydev::CKR_BUFFER_TOO_SMALL), true, false},
        {"null reply buffer asks for the length", Peer::Answers, 37, 0, true, false, 0, true, false},
        {"empty reply", Peer::Answers, 0, 16, false, false, 0, true, false},
        {"largest reply", Peer::Answers, kMax, kMax, false, false, 0, true, true},
        {"peer claims more than a short capacity", Peer::Claims, kMax, 16, false, false,
         static_cast<int>(keydev::CKR_BUFFER_TOO_SMALL), true, false},
        {"peer claims more than it sends", Peer::ClaimsMoreThanItSends, 37, 64, false, false,
         static_cast<int>(keydev::CKR_DEVICE_ERROR), false, false},
        {"null reply-length pointer", Peer::Answers, 37, 37, false, true, -1, false, false},
        {"silent device", Peer::Silent, 37, 37, false, false, -2, false, false},
    };
    for (const Case& c : cases)
        RunCase(h, c);
}

} // namespace transport_contract
