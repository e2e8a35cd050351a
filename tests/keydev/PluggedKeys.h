// Simulated CD-ROM keys of the types the library enumerates, plugged in behind the device
// calls that the library's own device objects are built with. Each key answers its
// class's session set-up (types 23 and 24: reset, then GET KEY 80 47 47 4B 80 with a DES
// key; type 22: GET KEY 80 FE 00 00 02 3F 00 80 with a triple-DES key), then the
// signature command 80 FC 02 00 04 with its signature and 90 00, and anything else with
// 6D 00. The library's state is emptied again when the keys go, before they go.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "doubles/SimulatedKey.h"
#include "doubles/SimulatedKeyRack.h"
#include "doubles/TestKeyMaterial.h"
#include "doubles/TestRsaKey.h"
#include "keydev/DeviceRegistry.h"
#include "keydev/DeviceTable.h"

const Bytes kSignatureCommand = {0x80, 0xFC, 0x02, 0x00, 0x04};

class CPluggedKeys {
  public:
    CPluggedKeys()
    {
        Empty();
        m_material.SetModulus(keydev::SessionClass::Scsi23, CTestRsaKey::Pair(0).n);
        m_material.SetModulus(keydev::SessionClass::ScsiDes3, CTestRsaKey::Pair(0).n);
        const keydev::DeviceParts parts = {&m_rack, &m_material};
        keydev::SetDeviceParts(&parts);
    }
    ~CPluggedKeys()
    {
        Empty();
        keydev::SetDeviceParts(nullptr);
        for (const auto& key : m_keys) {
            for (const std::string& v : key->Violations())
                ADD_FAILURE() << "simulated key: " << v;
        }
    }
    CPluggedKeys(const CPluggedKeys&) = delete;
    CPluggedKeys& operator=(const CPluggedKeys&) = delete;

    // A key of type 22, 23 or 24 at the path, with its own session key.
    CSimulatedKey& Plug(int type, const std::wstring& path, const Bytes& signature)
    {
        m_keys.emplace_back(new CSimulatedKey(path));
        CSimulatedKey& key = *m_keys.back();
        const uint8_t seed = static_cast<uint8_t>(0x21 + 0x10 * m_keys.size());
        if (type == 22) {
            key.AnswerGetKey({0x80, 0xFE, 0x00, 0x00, 0x02, 0x3F, 0x00, 0x80}, CTestRsaKey::Pair(0),
                             SessionKey(24, seed), 80, SimSession::Des3IsoPad);
        } else {
            key.AnswerGetKey({0x80, 0x47, 0x47, 0x4B, 0x80}, CTestRsaKey::Pair(0), SessionKey(8, seed), 0,
                             SimSession::Des);
        }
        key.SetApplet([signature](const Bytes& apdu) {
            if (apdu == Bytes{0x57, 0x52, 0x53, 0x54, 0x00})
                return Bytes{0x90, 0x00};
            if (apdu == kSignatureCommand) {
                Bytes reply = signature;
                reply.push_back(0x90);
                reply.push_back(0x00);
                return reply;
            }
            return Bytes{0x6D, 0x00};
        });
        m_rack.Plug(key);
        return key;
    }

    CSimulatedKeyRack& Rack() { return m_rack; }

    // The device objects first: they close their handles on the keys as they go.
    static void Empty()
    {
        keydev::g_deviceObjects.clear();
        keydev::ClearFoundDevices();
    }

  private:
    static Bytes SessionKey(uint32_t n, uint8_t seed)
    {
        Bytes key(n);
        for (uint32_t i = 0; i < n; ++i)
            key[i] = static_cast<uint8_t>(seed + 37 * i);
        return key;
    }

    CTestKeyMaterial m_material;
    CSimulatedKeyRack m_rack;
    std::vector<std::unique_ptr<CSimulatedKey>> m_keys;
};
