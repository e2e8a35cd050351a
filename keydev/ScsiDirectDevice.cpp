#include "keydev/ScsiDirectDevice.h"

#include <cstring>

#include "keydev/ScsiExchange.h"

namespace keydev {

namespace {

const uint32_t kIoctlScsiPassThroughDirect = 0x4D014;
const uint32_t kRequestSize = 76; // the 44-byte header, then the sense area
const uint16_t kHeaderSize = 44;
const uint8_t kTargetId = 1;
const uint8_t kCdbLength = 6;
const uint8_t kSenseSize = 24;
const uint32_t kTimeOutSeconds = 300;
const uint32_t kBufferAt = 20; // DataBuffer: an address, 4 bytes in a 32-bit process
const uint8_t kWriteOpcode = 0xF1;
const uint8_t kReadOpcode = 0xF2;

// The reply buffer: the 2-byte length, then at most 255 reply bytes.
const uint32_t kLengthSize = 2;
const uint32_t kLengthRead = 4;
const uint32_t kShortestReply = 2; // a status word
const uint32_t kLongestReply = 255;
const uint32_t kReplyBufferSize = kLengthSize + kLongestReply;

void BuildRequest(uint8_t* request, bool dataIn, uint8_t opcode, uint32_t transferLength, const void* buffer)
{
    std::memset(request, 0, kRequestSize);
    PutLe16(request + kSptLength, kHeaderSize);
    request[kSptTargetId] = kTargetId;
    request[kSptCdbLength] = kCdbLength;
    request[kSptSenseInfoLength] = kSenseSize;
    request[kSptDataIn] = dataIn ? 1 : 0;
    PutLe32(request + kSptTransferLength, transferLength);
    PutLe32(request + kSptTimeOut, kTimeOutSeconds);
    PutLe32(request + kBufferAt, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(buffer)));
    PutLe32(request + kSptSenseOffset, kHeaderSize);
    request[kSptCdb] = opcode;
}

} // namespace

CScsiDirectDevice::CScsiDirectDevice(const wchar_t* path, IDeviceIo& io) : CKeyDevice(path, io) {}

uint32_t CScsiDirectDevice::SendToCOS(const uint8_t* cmd, uint32_t cmdLen, uint8_t* resp, uint32_t* respLen,
                                      uint32_t)
{
    if (!cmd || cmdLen == 0 || !resp || !respLen || *respLen == 0)
        return CKR_ARGUMENTS_BAD;
    // The request holds a 4-byte buffer address: a 32-bit build only, not the host build.
    if (sizeof(void*) != sizeof(uint32_t))
        return CKR_DEVICE_ERROR;

    uint8_t request[kRequestSize];
    uint32_t returned = 0;
    auto control = [&]() {
        return Io().Control(Handle(), kIoctlScsiPassThroughDirect, request, kRequestSize, request,
                            kRequestSize, &returned);
    };

    BuildRequest(request, false, kWriteOpcode, cmdLen, cmd);
    if (!control())
        return CKR_DEVICE_ERROR;

    CWipedBuffer<kReplyBufferSize> reply;
    std::memset(reply.Data(), 0, reply.Size());
    BuildRequest(request, true, kReadOpcode, kLengthRead, reply.Data());
    if (!control())
        return CKR_DEVICE_ERROR;
    uint32_t asked = kLengthRead;
    uint32_t moved = ScsiTransferLength(request);
    const uint32_t length = static_cast<uint32_t>(reply.Data()[0]) << 8 | reply.Data()[1];
    if (length < kShortestReply || length > kLongestReply)
        return CKR_DEVICE_MEMORY;

    // A 2-byte reply came whole with the length.
    if (length > kLengthRead - kLengthSize) {
        std::memset(reply.Data(), 0, reply.Size());
        asked = kLengthSize + length;
        BuildRequest(request, true, kReadOpcode, asked, reply.Data());
        if (!control())
            return CKR_DEVICE_ERROR;
        moved = ScsiTransferLength(request);
    }
    if (*respLen < length) {
        *respLen = length;
        return CKR_BUFFER_TOO_SMALL;
    }
    // The driver reports what it moved: a reply cut short is no reply.
    if (moved < kLengthSize + length || moved > asked)
        return CKR_DEVICE_ERROR;
    std::memcpy(resp, reply.Data() + kLengthSize, length);
    *respLen = length;
    return 0;
}

} // namespace keydev
