/*
 * Runs a command through feature reports, setting the command piece by piece and then getting
 * reports until the reply is whole. Exchange does one such round trip; SendToCOS repeats it with
 * GET RESPONSE while the key answers only that more data waits, and hands out the last reply
 * alone. Open must come first, since both work on the one handle it stores.
 */
#include "keydev/HidFeatureDevice.h"

#include <algorithm>
#include <cstring>

#include "keydev/ByteArray.h"
#include "keydev/DeviceResults.h"
#include "keydev/HidTransfer.h"

namespace keydev {

namespace {

const uint32_t kReportACommandMax = 0xFFFF;
const uint8_t kSw1MoreData = 0x61;
const uint32_t kGetResponseSize = 5;

} // namespace

CHidFeatureDevice::CHidFeatureDevice(const wchar_t* path, IHidIo& io)
    : CKeyDevice(path, io), m_hid(io), m_feature(NoDevice())
{
}

CHidFeatureDevice::~CHidFeatureDevice()
{
    CHidFeatureDevice::Close();
}

uint32_t CHidFeatureDevice::Open()
{
    Close();
    m_feature = m_hid.OpenHid(Path().c_str(), HidAccess::ReadWrite, HidShare::ReadWrite, false);
    return m_feature == NoDevice() ? CKR_DEVICE_ERROR : 0;
}

uint32_t CHidFeatureDevice::Close()
{
    // Closed is marked by NoDevice(), not null, so a second Close skips the handle.
    if (m_feature != NoDevice()) {
        m_hid.CloseDevice(m_feature);
        m_feature = NoDevice();
    }
    return CKeyDevice::Close();
}

uint32_t CHidFeatureDevice::Exchange(const uint8_t* cmd, uint32_t cmdLen, CHidReplyAssembler& reply)
{
    CWipedBuffer<kHidReportSize> report;
    for (uint32_t offset = 0; offset < cmdLen; offset += kHidChunkMax) {
        const uint32_t len = std::min(kHidChunkMax, cmdLen - offset);
        BuildReportA(cmdLen, offset, cmd + offset, len, report.Data());
        if (!m_hid.SetFeature(m_feature, report.Data(), kHidReportSize))
            return CKR_DEVICE_ERROR;
        m_hid.FlushQueue(m_feature);
    }

    const uint32_t begun = m_hid.NowMs();
    uint32_t lastProgress = begun;
    for (;;) {
        const uint32_t left = reply.Started() ? TimeLeft(m_hid, lastProgress, kHidReplyGapMs)
                                              : TimeLeft(m_hid, begun, kHidReplyStartMs);
        if (left == 0)
            return CKR_DEVICE_ERROR;
        // Clearing each time also keeps the previous report's bytes from passing for a new one.
        std::memset(report.Data(), 0, report.Size()); // report id 0
        if (!m_hid.GetFeature(m_feature, report.Data(), kHidReportSize))
            return CKR_DEVICE_ERROR;
        bool progress = false;
        if (!IsEmptyReportA(report.Data())) {
            const uint32_t r = reply.Add(ParseReportA(report.Data()), kHidChunkMax, &progress);
            if (r != 0)
                return r;
            if (reply.Complete())
                return 0;
        }
        // When Add reports no progress, the loop pauses and the gap deadline is not renewed.
        if (progress) {
            lastProgress = m_hid.NowMs();
        } else {
            m_hid.Sleep(kHidPollPauseMs);
        }
    }
}

uint32_t CHidFeatureDevice::SendToCOS(const uint8_t* cmd, uint32_t cmdLen, uint8_t* resp, uint32_t* respLen,
                                      uint32_t /*timeoutMs*/)
{
    if (!respLen || (cmdLen && !cmd) || cmdLen > kReportACommandMax)
        return CKR_ARGUMENTS_BAD;
    const uint32_t capacity = *respLen;
    uint8_t getResponse[kGetResponseSize] = {0x00, 0xC0, 0x00, 0x00, 0x00};
    const uint8_t* command = cmd;
    uint32_t commandLen = cmdLen;
    // Each round starts from the caller's capacity again.
    for (uint32_t round = 0;; ++round) {
        CHidReplyAssembler reply(capacity, resp == nullptr);
        const uint32_t r = Exchange(command, commandLen, reply);
        if (r == CKR_BUFFER_TOO_SMALL)
            *respLen = reply.Total();
        if (r != 0)
            return r;
        // Only a bare 61 xx is followed; a longer reply that ends in 61 xx goes to the caller as
        // it is. Testing the length first keeps Data()[0] within the reply.
        if (reply.Total() != 2 || reply.Data()[0] != kSw1MoreData) {
            reply.HandOut(resp, respLen);
            return 0;
        }
        // Round 0 is the caller's command, so a limit of n allows n GET RESPONSE rounds before
        // giving up.
        if (round == kHidFeatureGetResponseMax)
            return CKR_DEVICE_ERROR; // a key that only ever has more to give
        // The second status byte becomes Le: 61 10 is answered with 00 C0 00 00 10.
        getResponse[4] = reply.Data()[1];
        command = getResponse;
        commandLen = kGetResponseSize;
    }
}

} // namespace keydev
