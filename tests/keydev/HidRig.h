// The HID device classes each on a simulated HID key of its wire, opened and ready:
// the report-A device, the feature device, the report-C device, the crypt device in
// plain and with a session key (each report encrypted), and the secure device. Tests
// that hold for every class run over the list of kinds.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "doubles/SimulatedHidKey.h"
#include "doubles/TestKeyMaterial.h"
#include "doubles/TestRsaKey.h"
#include "keydev/DeviceResults.h"
#include "keydev/HidCryptDevice.h"
#include "keydev/HidDevice.h"
#include "keydev/HidFeatureDevice.h"
#include "keydev/HidOverlappedDevice.h"
#include "keydev/HidReport.h"
#include "keydev/HidSecureDevice.h"

enum class HidKind { Plain, Feature, Overlapped, CryptPlain, CryptSealed, Secure };

inline const char* HidKindName(HidKind kind)
{
    switch (kind) {
    case HidKind::Plain:
        return "CHidDevice";
    case HidKind::Feature:
        return "CHidFeatureDevice";
    case HidKind::Overlapped:
        return "CHidOverlappedDevice";
    case HidKind::CryptPlain:
        return "CHidCryptDevice in plain";
    case HidKind::CryptSealed:
        return "CHidCryptDevice with a session key";
    case HidKind::Secure:
        return "CHidSecureDevice";
    }
    return "?";
}

const HidKind kAllHidKinds[] = {HidKind::Plain,      HidKind::Feature,     HidKind::Overlapped,
                                HidKind::CryptPlain, HidKind::CryptSealed, HidKind::Secure};

// The report-C device's time-out for each wait in these tests.
const uint32_t kHidTestTimeoutMs = 1000;
const Bytes kHidSessionKey = {0x3C, 0x91, 0x5E, 0x07, 0xA2, 0x4D, 0xE8, 0x16};

inline CSimulatedHidKey::Applet AnswerWith(const Bytes& reply)
{
    return [reply](const Bytes&) { return reply; };
}

class CHidRig {
  public:
    explicit CHidRig(HidKind kind) : m_kind(kind)
    {
        m_key.reset(new CSimulatedHidKey(Wire(kind)));
        const std::wstring& path = m_key->Path();
        switch (kind) {
        case HidKind::Plain:
            m_device.reset(new keydev::CHidDevice(path.c_str(), *m_key));
            break;
        case HidKind::Feature:
            m_device.reset(new keydev::CHidFeatureDevice(path.c_str(), *m_key));
            break;
        case HidKind::Overlapped:
            m_device.reset(new keydev::CHidOverlappedDevice(path.c_str(), *m_key));
            break;
        case HidKind::CryptPlain:
            m_device.reset(new keydev::CHidCryptDevice(path.c_str(), *m_key, m_material));
            break;
        case HidKind::CryptSealed:
            m_material.SetModulus(keydev::SessionClass::HidCrypt, CTestRsaKey::Pair(1).n);
            m_key->AnswerGetKey(CTestRsaKey::Pair(1), kHidSessionKey, SimHidSession::Reports);
            m_device.reset(new keydev::CHidCryptDevice(path.c_str(), *m_key, m_material));
            break;
        case HidKind::Secure:
            m_device.reset(new keydev::CHidSecureDevice(path.c_str(), *m_key, m_material));
            break;
        }
        m_opened = m_device->Open();
        if (kind == HidKind::CryptSealed && m_opened == 0) {
            // The set-up went in plain; one exchange that allows the session leaves the
            // device encrypting until a caller asks for plain again.
            const Bytes select = {0x00, 0xA4, 0x00, 0x00};
            uint8_t reply[16];
            uint32_t len = sizeof(reply);
            m_device->Transmit(select.data(), 4, reply, &len, 0, keydev::kDeviceTimeoutMs);
        }
        m_key->ForgetTraffic();
    }
    ~CHidRig()
    {
        m_device.reset();
        EXPECT_EQ(0u, m_key->OpenHandles()) << HidKindName(m_kind) << " left handles open";
    }

    static SimHidWire Wire(HidKind kind)
    {
        return kind == HidKind::Feature      ? SimHidWire::Feature
               : kind == HidKind::Overlapped ? SimHidWire::ReportC
                                             : SimHidWire::ReportA;
    }

    HidKind Kind() const { return m_kind; }
    uint32_t Opened() const { return m_opened; }
    CSimulatedHidKey& Key() { return *m_key; }
    keydev::CKeyDevice& Device() { return *m_device; }

    uint32_t Send(const Bytes& cmd, uint8_t* resp, uint32_t* respLen)
    {
        return m_device->SendToCOS(cmd.empty() ? nullptr : cmd.data(), static_cast<uint32_t>(cmd.size()),
                                   resp, respLen, kHidTestTimeoutMs);
    }

    // The report-C wire carries the chunk index where the others carry the offset.
    bool Indexed() const { return m_kind == HidKind::Overlapped; }
    uint32_t ChunkRoom() const { return Indexed() ? keydev::kHidChunkMaxC : keydev::kHidChunkMax; }
    // The longest a silent key or a broken reply keeps one exchange waiting.
    uint64_t WaitBoundMs() const
    {
        if (Indexed())
            return 2 * kHidTestTimeoutMs;
        return keydev::kHidReplyStartMs + keydev::kHidReplyGapMs;
    }
    uint32_t LargestReply() const { return Indexed() ? keydev::kHidTotalMaxC : 0xFFFF; }

    void ExpectWellFormed()
    {
        for (const std::string& v : m_key->Violations())
            ADD_FAILURE() << HidKindName(m_kind) << ", simulated key: " << v;
        EXPECT_EQ(0u, m_key->LiveRecords()) << "an overlapped record outlived its exchange";
    }

  private:
    HidKind m_kind;
    CTestKeyMaterial m_material;
    std::unique_ptr<CSimulatedHidKey> m_key;
    std::unique_ptr<keydev::CKeyDevice> m_device;
    uint32_t m_opened = 0;
};
