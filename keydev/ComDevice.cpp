/*
 * Exchanges one command at a time with a key behind a serial port. Open comes first, because it
 * sets the time-outs that bound the later waits. SendToCOS then wraps the command with
 * EncodeComFrame, drops leftovers of an earlier exchange, writes the frame in chunks, collects the
 * reply and unwraps it with DecodeComFrame. The port handle is the state these steps share, and
 * NoPort marks it closed.
 */
#include "keydev/ComDevice.h"

#include <cstdio>

#include "keydev/ComFrame.h"
#include "keydev/DebugLog.h"
#include "keydev/FuncTrace.h"
#include "keydev/NetFrame.h"
#include "keydev/OutBuffer.h"

namespace keydev {

namespace {

const uint32_t kPurgeChunk = 1024;
// A key that keeps sending is not read for ever before a request.
const uint32_t kPurgeReadsMax = 64;

} // namespace

CComDevice::CComDevice(const wchar_t* path)
    : CKeyDevice(path), m_port(serial::NoPort()), m_baudRate(kComBaudRate)
{
}

CComDevice::~CComDevice()
{
    CComDevice::Close();
}

uint32_t CComDevice::Open()
{
    // Without this the old handle would be overwritten and never closed.
    if (m_port != serial::NoPort())
        Close();
    uint32_t error = 0;
    m_port = serial::OpenPort(Path().c_str(), &error);
    if (m_port == serial::NoPort()) {
        char line[32];
        std::snprintf(line, sizeof(line), "ERRCODE:%d", static_cast<int>(error));
        LogWrite(GetPlainLog(), line);
        return CKR_DEVICE_ERROR;
    }
    serial::SetLine(m_port, m_baudRate);
    serial::SetQueues(m_port, kComInputQueue, kComOutputQueue);
    const serial::PortTimeouts timeouts = {kComReadIntervalMs, 0, kComReadTotalMs, kComWriteMultiplierMs,
                                           kComWriteConstantMs};
    // SendToCOS relies on these time-outs to end a read from a silent key, so a port that refuses
    // them is not kept open.
    if (!serial::SetTimeouts(m_port, timeouts)) {
        Close();
        return CKR_DEVICE_ERROR;
    }
    serial::RaiseDtr(m_port);
    serial::Flush(m_port);
    return 0;
}

uint32_t CComDevice::Close()
{
    if (m_port != serial::NoPort()) {
        serial::ClosePort(m_port);
        // Marks the port closed, so that the destructor does nothing after an explicit Close.
        m_port = serial::NoPort();
    }
    return 0;
}

void CComDevice::PurgeComPort()
{
    serial::PurgeQueues(m_port);
    uint8_t scratch[kPurgeChunk];
    for (uint32_t i = 0; i < kPurgeReadsMax; ++i) {
        uint32_t queued = 0;
        if (!serial::QueuedInput(m_port, &queued) || queued == 0)
            return;
        uint32_t got = 0;
        // Asks for no more than is queued, so the read need not wait for further bytes.
        if (!serial::Read(m_port, scratch, queued < kPurgeChunk ? queued : kPurgeChunk, &got) || got == 0)
            return;
    }
}

// The time-out argument is unnamed and has no effect here; the waits come from the port settings
// made in Open.
uint32_t CComDevice::SendToCOS(const uint8_t* cmd, uint32_t cmdLen, uint8_t* resp, uint32_t* respLen,
                               uint32_t)
{
    CFuncTrace trace("SendToCOS");
    if (!cmd || cmdLen == 0 || !respLen)
        return CKR_ARGUMENTS_BAD;
    uint8_t frame[kNetFrameMaxCommand + kComFrameOverhead] = {};
    uint32_t frameLen = sizeof(frame);
    if (!EncodeComFrame(cmd, cmdLen, frame, &frameLen))
        return CKR_DATA_INVALID;

    // Must come before the write: stale bytes left in the queue would be taken for the start of
    // this reply.
    PurgeComPort();
    serial::Flush(m_port);
    LogPrintf(GetPlainLog(), "SEND:");
    for (uint32_t sent = 0; sent < frameLen;) {
        const uint32_t chunk = frameLen - sent < kComChunk ? frameLen - sent : kComChunk;
        uint32_t written = 0;
        uint32_t error = 0;
        // A write may take fewer bytes than offered, and the next round goes on from there. One
        // that takes none counts as a failure, or the loop might never end.
        if (!serial::Write(m_port, frame + sent, chunk, &written, &error) || written == 0) {
            *respLen = 0;
            LogPrintf(GetPlainLog(), "WriteFile_ERROR: %d", static_cast<int>(error));
            LogPrintf(GetPlainLog(), "WriteFileSize : %d", static_cast<int>(written));
            return error ? error : kComWriteNoProgress;
        }
        serial::Flush(m_port);
        sent += written;
    }

    LogPrintf(GetPlainLog(), "RECV:");
    uint8_t received[kComReplyBuffer] = {};
    uint32_t got = 0;
    // The port's read time-outs let one read take a frame the key sends in one piece.
    for (uint32_t failed = 0; failed < kComReadAttempts;) {
        uint32_t n = 0;
        if (!serial::Read(m_port, received + got, kComReplyBuffer - got, &n) || n == 0) {
            ++failed;
        } else {
            serial::Flush(m_port);
            got += n;
        }
        // More than 14 bytes means at least the 15 that DecodeComFrame demands. Only empty or
        // failed reads count as attempts: pieces of 10 and 20 bytes give 10, then 30, and end the
        // loop with no attempt used.
        if (got > kComEnoughBytes)
            break;
    }
    LogHexDump(GetPlainLog(), "SendToCos_DERECV:", received, got);

    uint8_t reply[kComReplyBuffer];
    // The received length is enough capacity: a valid frame of n + 11 bytes or more yields only n
    // - 3.
    uint32_t replyLen = got;
    if (!DecodeComFrame(received, got, reply, &replyLen) || replyLen == 0)
        return CKR_DEVICE_ERROR;
    LogHexDump(GetPlainLog(), "SendToCos_RECV:", reply, replyLen);
    switch (PutOut(reply, replyLen, resp, respLen)) {
    case OutFit::TooSmall:
        return CKR_BUFFER_TOO_SMALL;
    default:
        return 0;
    }
}

} // namespace keydev
