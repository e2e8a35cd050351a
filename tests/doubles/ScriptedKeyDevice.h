// A device whose transport replays scripted replies, the way a careless transport might
// behave: a reply may report a length other than the bytes it brings (it then copies
// them only when they fit, and reports the length all the same), or fail with a result
// of its own. When the script runs out the transport fails. Serves the tests of the
// APDU layer above a transport and the fuzz target of TransmitApdu.
#pragma once

#include <cstdint>
#include <cstring>
#include <deque>
#include <vector>

#include "keydev/KeyDevice.h"

class CScriptedKeyDevice : public keydev::CKeyDevice {
  public:
    struct Reply {
        std::vector<uint8_t> bytes;
        uint32_t reportedLength;
        uint32_t result;
    };

    CScriptedKeyDevice() : keydev::CKeyDevice(L"scripted") {}

    void Push(const std::vector<uint8_t>& bytes)
    {
        m_script.push_back(Reply{bytes, static_cast<uint32_t>(bytes.size()), 0});
    }
    void PushReported(const std::vector<uint8_t>& bytes, uint32_t reportedLength)
    {
        m_script.push_back(Reply{bytes, reportedLength, 0});
    }
    void PushFailure(uint32_t result) { m_script.push_back(Reply{{}, 0, result}); }
    // Transmit hands the caller's buffer straight to SendToCOS, as a device class with a
    // Transmit of its own may do.
    void PassThroughTransmit(bool on) { m_passThrough = on; }

    const std::vector<std::vector<uint8_t>>& Commands() const { return m_commands; }
    size_t Left() const { return m_script.size(); }

    uint32_t SendToCOS(const uint8_t* cmd, uint32_t cmdLen, uint8_t* resp, uint32_t* respLen,
                       uint32_t) override
    {
        m_commands.emplace_back(cmd, cmd + (cmd ? cmdLen : 0));
        if (m_script.empty())
            return keydev::CKR_DEVICE_ERROR;
        const Reply reply = m_script.front();
        m_script.pop_front();
        if (reply.result)
            return reply.result;
        if (!respLen)
            return keydev::CKR_ARGUMENTS_BAD;
        const uint32_t n = static_cast<uint32_t>(reply.bytes.size());
        if (resp && n && n <= *respLen)
            std::memcpy(resp, reply.bytes.data(), n);
        *respLen = reply.reportedLength;
        return 0;
    }

    uint16_t Transmit(const uint8_t* cmd, uint32_t cmdLen, uint8_t* resp, uint32_t* respLen, int plainFlag,
                      uint32_t timeoutMs) override
    {
        if (!m_passThrough)
            return keydev::CKeyDevice::Transmit(cmd, cmdLen, resp, respLen, plainFlag, timeoutMs);
        return static_cast<uint16_t>(SendToCOS(cmd, cmdLen, resp, respLen, timeoutMs));
    }

  private:
    bool m_passThrough = false;
    std::deque<Reply> m_script;
    std::vector<std::vector<uint8_t>> m_commands;
};
