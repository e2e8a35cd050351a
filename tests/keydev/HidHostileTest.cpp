// The HID device classes against keys that lie about their replies or never give one:
// the shared transport contract for every class (a silent key among its cases), and a
// table of hostile replies with guard bytes behind the caller's capacity. Each ends with
// a result within its bound, and no byte lands behind the capacity (none at all when the
// exchange fails).
#include "HidRig.h"
#include "TransportContract.h"
#include "support/Hex.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using keydev::CKR_BUFFER_TOO_SMALL;
using keydev::CKR_DEVICE_ERROR;
using testing_support::FromHex;

namespace {

class CHidHarness : public CTransportHarness {
  public:
    explicit CHidHarness(HidKind kind) : m_kind(kind) {}

    void Reset() override
    {
        m_rig.reset();
        m_rig.reset(new CHidRig(m_kind));
        ASSERT_EQ(0u, m_rig->Opened());
    }
    void PeerAnswers(const std::vector<uint8_t>& reply) override
    {
        m_rig->Key().SetApplet(AnswerWith(reply));
    }
    // The key sends the first chunk of a reply of that length and no more: the caller
    // learns the length from it.
    void PeerClaims(uint32_t length) override
    {
        PeerAnswers(transport_contract::Pattern(length));
        m_rig->Key().ShapeNextReply([](std::vector<SimChunk>& chunks) { chunks.resize(1); });
    }
    // Its chunks state three bytes more than the reply has.
    void PeerClaimsMoreThanItSends() override
    {
        PeerAnswers(transport_contract::Pattern(37));
        m_rig->Key().ShapeNextReply([](std::vector<SimChunk>& chunks) {
            for (SimChunk& c : chunks)
                c.total += 3;
        });
    }
    void PeerIsSilent() override { m_rig->Key().GoSilent(CSimulatedHidKey::Silence::Pending); }
    uint32_t SendToCOS(const uint8_t* cmd, uint32_t cmdLen, uint8_t* resp, uint32_t* respLen) override
    {
        return m_rig->Device().SendToCOS(cmd, cmdLen, resp, respLen, kHidTestTimeoutMs);
    }
    uint32_t LargestReply() const override { return m_rig->LargestReply(); }
    // The report-C class refuses a null reply buffer. Reports A and B have no way to say
    // "an empty reply": a total of 0 is a key with nothing ready, so it is waited out.
    bool NullReplyAsksLength() const override { return m_kind != HidKind::Overlapped; }
    uint32_t EmptyReplyResult() const override
    {
        return m_kind == HidKind::Overlapped ? 0 : CKR_DEVICE_ERROR;
    }
    uint64_t WaitedMs() const override { return m_rig->Key().WaitedMs(); }
    uint64_t WaitBoundMs() const override { return m_rig->WaitBoundMs(); }
    void CheckPeer() override { m_rig->ExpectWellFormed(); }

  private:
    HidKind m_kind;
    std::unique_ptr<CHidRig> m_rig;
};

TEST(HidContract, EveryHidClassKeepsTheTransportContract)
{
    for (HidKind kind : kAllHidKinds) {
        SCOPED_TRACE(HidKindName(kind));
        CHidHarness harness(kind);
        transport_contract::Run(harness);
    }
}

// ---- hostile replies

const uint32_t kCapacity = 64;
const uint32_t kGuard = 32;
const uint8_t kGuardByte = 0xA5;

struct Hostile {
    const char* name;
    uint32_t replyLen; // what the card answers
    std::function<void(std::vector<SimChunk>&)> shape;
    uint32_t expected;
    uint32_t lengthBack; // the reply length handed out; 0: the capacity stays
};

// Report C counts chunks where the others give offsets, so its table differs.
std::vector<Hostile> OffsetCases()
{
    return {
        {"a chunk that ends behind the capacity", 40,
         [](std::vector<SimChunk>& c) {
             c[0].offset = kCapacity - 10;
             c[0].length = 20;
         },
         CKR_DEVICE_ERROR, 0},
        {"a total above the capacity", kCapacity + 1, nullptr, CKR_BUFFER_TOO_SMALL, kCapacity + 1},
        {"the largest total", 40, [](std::vector<SimChunk>& c) { c[0].total = 0xFFFF; }, CKR_BUFFER_TOO_SMALL,
         0xFFFF},
        {"a chunk that ends behind the total", 40, [](std::vector<SimChunk>& c) { c[0].offset = 30; },
         CKR_DEVICE_ERROR, 0},
        {"a chunk far beyond the total", 40, [](std::vector<SimChunk>& c) { c[0].offset = 0xFFF0; },
         CKR_DEVICE_ERROR, 0},
        {"chunks that disagree on the total", 100,
         [](std::vector<SimChunk>& c) {
             c[0].total = 60;
             c[1].total = 62;
             c[1].length = 2;
         },
         CKR_DEVICE_ERROR, 0},
        {"a chunk of 65535 bytes", 40, [](std::vector<SimChunk>& c) { c[0].length = 0xFFFF; },
         CKR_DEVICE_ERROR, false},
    };
}

std::vector<Hostile> IndexCases()
{
    return {
        {"chunks that run on behind the capacity", 40,
         [](std::vector<SimChunk>& c) {
             c[0].length = 37;                                  // total 40: more is owed after 37 bytes ...
             c.push_back(SimChunk{40, 1, 37, Bytes(37, 0x55)}); // ... and 74 would end behind 64
         },
         CKR_DEVICE_ERROR, 0},
        {"a total above the capacity", kCapacity + 1, nullptr, CKR_BUFFER_TOO_SMALL, kCapacity + 1},
        {"a chunk of 255 bytes", 40, [](std::vector<SimChunk>& c) { c[0].length = 255; }, CKR_DEVICE_ERROR,
         0},
        {"a chunk of no bytes while bytes are owed", 40, [](std::vector<SimChunk>& c) { c[0].length = 0; },
         CKR_DEVICE_ERROR, 0},
    };
}

void ExpectGuarded(const std::vector<uint8_t>& buffer, uint32_t untilByte)
{
    for (uint32_t i = untilByte; i < buffer.size(); ++i) {
        if (buffer[i] != kGuardByte) {
            ADD_FAILURE() << "byte " << i << " written, capacity " << kCapacity;
            return;
        }
    }
}

TEST(HidHostile, LyingRepliesFailInBoundAndWriteNothing)
{
    for (HidKind kind : kAllHidKinds) {
        const std::vector<Hostile> cases = kind == HidKind::Overlapped ? IndexCases() : OffsetCases();
        for (const Hostile& c : cases) {
            SCOPED_TRACE(std::string(HidKindName(kind)) + ", " + c.name);
            CHidRig rig(kind);
            ASSERT_EQ(0u, rig.Opened());
            rig.Key().SetApplet(AnswerWith(Bytes(c.replyLen, 0x3C)));
            if (c.shape)
                rig.Key().ShapeNextReply(c.shape);
            std::vector<uint8_t> buffer(kCapacity + kGuard, kGuardByte);
            uint32_t len = kCapacity;
            EXPECT_EQ(c.expected, rig.Send(FromHex("00 B0 00 00 40"), buffer.data(), &len));
            EXPECT_EQ(c.lengthBack ? c.lengthBack : kCapacity, len);
            ExpectGuarded(buffer, 0);
            EXPECT_LE(rig.Key().WaitedMs(), rig.WaitBoundMs());
            rig.ExpectWellFormed();
        }
    }
}

TEST(HidHostile, AFeatureKeyThatOnlyEverHasMoreToGiveEndsAfterBoundedRounds)
{
    CHidRig rig(HidKind::Feature);
    rig.Key().SetApplet(AnswerWith(FromHex("61 10")));
    std::vector<uint8_t> buffer(kCapacity + kGuard, kGuardByte);
    uint32_t len = kCapacity;
    EXPECT_EQ(CKR_DEVICE_ERROR, rig.Send(FromHex("00 B0 00 00 40"), buffer.data(), &len));
    EXPECT_EQ(kCapacity, len);
    ExpectGuarded(buffer, 0);
    // The command, then one GET RESPONSE a round.
    EXPECT_EQ(1u + keydev::kHidFeatureGetResponseMax, rig.Key().Apdus().size());
    rig.ExpectWellFormed();
}

} // namespace
