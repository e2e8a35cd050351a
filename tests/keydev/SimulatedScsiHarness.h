// The transport contract over the pass-through exchange of a CD-ROM device class, played
// by the simulated key with that class's command blocks.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "TransportContract.h"
#include "doubles/SimulatedKey.h"
#include "keydev/DeviceResults.h"

template <class Device> class CSimulatedScsiHarness : public CTransportHarness {
  public:
    explicit CSimulatedScsiHarness(SimBlocks blocks = SimBlocks::Vendor) : m_blocks(blocks) {}

    void Reset() override
    {
        m_device.reset();
        m_key.reset(new CSimulatedKey);
        m_key->UseBlocks(m_blocks);
        m_device.reset(new Device(m_key->Path().c_str(), *m_key));
        ASSERT_EQ(0u, m_device->Open());
    }
    void PeerAnswers(const std::vector<uint8_t>& reply) override
    {
        m_key->SetApplet([reply](const Bytes&) { return reply; });
    }
    // The driver moves the whole reply; only the caller's capacity can be short.
    void PeerClaims(uint32_t length) override { PeerAnswers(transport_contract::Pattern(length)); }
    // A driver that reports more than the read asked for.
    void PeerClaimsMoreThanItSends() override
    {
        PeerAnswers(transport_contract::Pattern(37));
        m_key->ReportNextLength(4161);
    }
    void PeerIsSilent() override { m_key->GoSilent(); }
    uint32_t SendToCOS(const uint8_t* cmd, uint32_t cmdLen, uint8_t* resp, uint32_t* respLen) override
    {
        return m_device->SendToCOS(cmd, cmdLen, resp, respLen, keydev::kDeviceTimeoutMs);
    }
    uint32_t LargestReply() const override { return 4160; }
    uint64_t WaitedMs() const override { return m_key->SleptMs(); }
    uint64_t WaitBoundMs() const override { return 9 * 10000 + 4 * 10; }
    void CheckPeer() override
    {
        for (const std::string& v : m_key->Violations())
            ADD_FAILURE() << "simulated key: " << v;
    }

  private:
    SimBlocks m_blocks;
    std::unique_ptr<CSimulatedKey> m_key;
    std::unique_ptr<Device> m_device;
};
