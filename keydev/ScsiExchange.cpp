/*
 * Carries a command to the device and fetches its reply in two pass-through calls, each repeated
 * on failure up to its own limit. ScsiExchange adds the function trace when the form asks for it
 * and leaves the work to Exchange, which builds both requests in one wiped buffer. The reply
 * length is taken from the header as the driver returned it, so it must be read before the buffer
 * is built again. The little-endian helpers keep the layout independent of the compiler's
 * structure packing.
 */
#include "keydev/ScsiExchange.h"

#include <cstring>

#include "keydev/ByteArray.h"
#include "keydev/DebugLog.h"
#include "keydev/DeviceResults.h"
#include "keydev/FuncTrace.h"
#include "keydev/OutBuffer.h"
#include "keydev/Port.h"

namespace keydev {

namespace {

const uint8_t kTargetId = 1;

unsigned int LastError()
{
    return static_cast<unsigned int>(port::LastErrorCode());
}

uint32_t Exchange(IDeviceIo& io, DeviceHandle device, const ScsiExchangeForm& form, const uint8_t* cmd,
                  uint32_t cmdLen, uint8_t* resp, uint32_t* respLen, uint32_t timeoutMs)
{
    // Must come before the request is built, since BuildScsiRequest copies without a check of its
    // own. The limit is 16976 - 80 = 16896 bytes.
    if (cmdLen > kScsiDataAreaSize)
        return CKR_ARGUMENTS_BAD;
    CWipedBuffer<kScsiRequestSize> request;
    uint32_t returned = 0;
    auto recvError = [&form]() {
        if (form.traced)
            LogPrintf(GetPlainLog(), "Recv: CKR_DEVICE_ERROR %x", LastError());
    };

    const uint32_t writeSize = kScsiDataOffset + cmdLen;
    for (uint32_t attempt = 1;; ++attempt) {
        // Built anew for each attempt, because the call uses the same buffer for output and may
        // have changed the header. A null cmd with a length still transfers that many bytes, all
        // zero.
        BuildScsiRequest(request.Data(), false, form.writeCdb, cmdLen, timeoutMs, cmd, cmd ? cmdLen : 0);
        if (io.Control(device, kIoctlScsiPassThrough, request.Data(), writeSize, request.Data(), writeSize,
                       &returned))
            break;
        // Tested before the sleep, so the last failure returns at once: 10 attempts have 9 pauses,
        // 90 seconds in all besides the calls themselves.
        if (attempt == kScsiWriteAttempts) {
            if (form.traced)
                LogPrintf(GetPlainLog(), "Send: CKR_DEVICE_ERROR %x", LastError());
            return CKR_DEVICE_ERROR;
        }
        io.Sleep(kScsiWriteRetryMs);
    }

    const uint32_t readSize = kScsiDataOffset + kScsiReadLength;
    // Only the read phase is repeated here; the command is not sent a second time. Building the
    // request also clears the command bytes out of the data area.
    for (uint32_t attempt = 1;; ++attempt) {
        BuildScsiRequest(request.Data(), true, form.readCdb, kScsiReadLength, timeoutMs, nullptr, 0);
        if (io.Control(device, kIoctlScsiPassThrough, request.Data(), readSize, request.Data(), readSize,
                       &returned))
            break;
        // Logged before the sleep, so that the pause cannot replace the error code of the failed
        // call.
        recvError();
        if (attempt == kScsiReadAttempts) {
            recvError(); // once more, with the code read again
            return CKR_DEVICE_ERROR;
        }
        io.Sleep(kScsiReadRetryMs);
    }

    // The driver cannot have moved more than the read asked for.
    const uint32_t replyLen = ScsiTransferLength(request.Data());
    // Without this bound the copy below could take bytes behind the part of the buffer that the
    // read covered.
    if (replyLen > kScsiReadLength)
        return CKR_DEVICE_ERROR;
    // Tested only now, so a caller that passes null has still had its command delivered and its
    // reply fetched.
    if (!respLen) {
        if (form.traced)
            LogPrintf(GetPlainLog(), "Recv: CKR_ARGUMENTS_BAD");
        return CKR_ARGUMENTS_BAD;
    }
    if (PutOut(request.Data() + kScsiDataOffset, replyLen, resp, respLen) == OutFit::TooSmall) {
        if (form.traced)
            LogPrintf(GetPlainLog(), "Recv: CKR_BUFFER_TOO_SMALL");
        return CKR_BUFFER_TOO_SMALL;
    }
    return 0;
}

} // namespace

const ScsiExchangeForm& VendorExchangeForm()
{
    static const ScsiExchangeForm form = {
        {0xFF, 'V', 'O', 'L', 'S', 'K', 0x00, 0x00, 0x00, 0x55},
        {0xFF, 'V', 'O', 'L', 'S', 'K', 0x00, 0x00, 0x00, 0x55},
        true,
    };
    return form;
}

void BuildScsiRequest(uint8_t* request, bool dataIn, const uint8_t* cdb, uint32_t transferLength,
                      uint32_t timeoutMs, const uint8_t* data, uint32_t dataLen)
{
    std::memset(request, 0, kScsiRequestSize);
    PutLe16(request + kSptLength, static_cast<uint16_t>(kSptHeaderSize));
    request[kSptTargetId] = kTargetId;
    request[kSptCdbLength] = static_cast<uint8_t>(kScsiCdbSize);
    request[kSptSenseInfoLength] = static_cast<uint8_t>(kSptSenseSize);
    request[kSptDataIn] = dataIn ? 1 : 0;
    PutLe32(request + kSptTransferLength, transferLength);
    // The header counts whole seconds and the division rounds down: 2500 ms becomes 2, and
    // anything under 1000 ms becomes 0.
    PutLe32(request + kSptTimeOut, timeoutMs / 1000);
    PutLe32(request + kSptDataOffset, kScsiDataOffset);
    PutLe32(request + kSptSenseOffset, kSptSenseAt);
    std::memcpy(request + kSptCdb, cdb, kScsiCdbSize);
    if (data && dataLen)
        std::memcpy(request + kScsiDataOffset, data, dataLen);
}

void PutLe16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void PutLe32(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

uint32_t ScsiTransferLength(const uint8_t* request)
{
    const uint8_t* p = request + kSptTransferLength;
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

uint32_t ScsiExchange(IDeviceIo& io, DeviceHandle device, const ScsiExchangeForm& form, const uint8_t* cmd,
                      uint32_t cmdLen, uint8_t* resp, uint32_t* respLen, uint32_t timeoutMs)
{
    if (!form.traced)
        return Exchange(io, device, form, cmd, cmdLen, resp, respLen, timeoutMs);
    // A named local, so that the trace spans the whole exchange and ends when this function
    // returns.
    CFuncTrace trace("SendToCOS");
    return Exchange(io, device, form, cmd, cmdLen, resp, respLen, timeoutMs);
}

} // namespace keydev
