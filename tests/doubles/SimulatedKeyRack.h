// Several simulated keys behind one set of device calls, as the device objects that the
// library's own factory builds see them: opening a path reaches the key plugged in at
// that path (no key there: the path does not exist), and each handle goes to the key
// that handed it out.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "doubles/SimulatedKey.h"
#include "keydev/DeviceIo.h"
#include "keydev/Port.h"

class CSimulatedKeyRack final : public keydev::IDeviceIo {
  public:
    // The key stays the caller's and must outlive every device object that reached it.
    void Plug(CSimulatedKey& key) { m_keys.push_back(&key); }
    void UnplugAll() { m_keys.clear(); }

    uint32_t FailedOpens() const { return m_failedOpens; }
    const std::vector<uint32_t>& Sleeps() const { return m_sleeps; }

    keydev::DeviceHandle OpenDevice(const wchar_t* path) override
    {
        for (CSimulatedKey* key : m_keys) {
            if (path && key->Path() == path)
                return key->OpenDevice(path);
        }
        ++m_failedOpens;
        keydev::port::SetLastErrorCode(kErrorFileNotFound);
        return keydev::NoDevice();
    }

    void CloseDevice(keydev::DeviceHandle device) override
    {
        if (CSimulatedKey* key = KeyOf(device))
            key->CloseDevice(device);
        else
            ADD_FAILURE() << "a handle no key handed out was closed";
    }

    bool Control(keydev::DeviceHandle device, uint32_t code, void* in, uint32_t inSize, void* out,
                 uint32_t outSize, uint32_t* returned) override
    {
        if (CSimulatedKey* key = KeyOf(device))
            return key->Control(device, code, in, inSize, out, outSize, returned);
        ADD_FAILURE() << "a control call on a handle no key handed out";
        keydev::port::SetLastErrorCode(kErrorInvalidHandle);
        return false;
    }

    void Sleep(uint32_t ms) override { m_sleeps.push_back(ms); }

  private:
    static const uint32_t kErrorFileNotFound = 2;
    static const uint32_t kErrorInvalidHandle = 6;

    // A simulated key's handle is the key itself.
    CSimulatedKey* KeyOf(keydev::DeviceHandle device) const
    {
        for (CSimulatedKey* key : m_keys) {
            if (static_cast<void*>(key) == device)
                return key;
        }
        return nullptr;
    }

    std::vector<CSimulatedKey*> m_keys;
    std::vector<uint32_t> m_sleeps;
    uint32_t m_failedOpens = 0;
};
