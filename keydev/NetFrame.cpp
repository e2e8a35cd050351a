/*
 * Splits a key's address into its parts, and builds and opens the frames of the networked key.
 * Requests are framed as bytes, which the caller turns into hex; replies are opened while still
 * hex text, and the caller converts the content. The functions return 1 for success and 0 for
 * failure.
 */
#include "keydev/NetFrame.h"

#include <cstring>

#include "keydev/DebugLog.h"
#include "keydev/OutBuffer.h"

namespace keydev {

namespace {

const wchar_t kAddressSeparator = L':';
const uint32_t kNetFrameHeader = 5; // start, length (2), tag, 00

// A decoder's error text goes to the debugger output as it is.
void DecodeError(const char* text)
{
    LogWrite(GetPlainLog(), text);
}

// The part of text from `from` up to `end` (npos: to the end), when it fits.
bool TakePart(const std::wstring& text, size_t from, size_t end, std::wstring* part)
{
    const size_t n = (end == std::wstring::npos ? text.size() : end) - from;
    if (n > kNetAddressPartMaxChars)
        return false;
    part->assign(text, from, n);
    return true;
}

} // namespace

int ParseNetAddress(const wchar_t* address, std::wstring* host, std::wstring* port, std::wstring* name)
{
    if (!address || !host || !port || !name)
        return 0;
    host->clear();
    port->clear();
    name->clear();
    const std::wstring text(address);
    const size_t first = text.find(kAddressSeparator);
    // Parts found before a failure are kept: "h:80" gives the host h and returns 0 with the port
    // empty, as no second separator ends it.
    if (first == std::wstring::npos || !TakePart(text, 0, first, host))
        return 0;
    const size_t second = text.find(kAddressSeparator, first + 1);
    if (second == std::wstring::npos || !TakePart(text, first + 1, second, port))
        return 0;
    // Further separators belong to the name: "h:80:a:b" gives the name "a:b".
    return TakePart(text, second + 1, std::wstring::npos, name) ? 1 : 0;
}

int EncodeInnerFrame(uint8_t tag, const uint8_t* cmd, uint32_t length, uint8_t* out, uint32_t* outLen)
{
    if (!cmd || length == 0 || length > kNetFrameMaxCommand || !outLen)
        return 0;
    const uint32_t size = length + kNetFrameOverhead;
    // A null out only asks for the frame's size and succeeds; a buffer that is too short fails.
    if (FitOut(out, outLen, size) != OutFit::Fits)
        return out ? 0 : 1;
    // For a command of 300 bytes this is 303, or 0x12F: the low byte 0x2F goes to out[2], and the
    // 1 joins the flag in out[1].
    const uint32_t counted = length + 3; // tag, 00, the command, the XOR byte
    out[0] = kNetFrameStart;
    out[1] = static_cast<uint8_t>(kNetFrameLengthFlag | (counted >> 8));
    out[2] = static_cast<uint8_t>(counted & 0xFF);
    out[3] = tag;
    out[4] = 0x00;
    std::memcpy(out + kNetFrameHeader, cmd, length);
    // Runs after the copy because it reads the frame itself: the tag, the 00 and the command, but
    // not the start and length bytes.
    XorChecksum(out + 3, length + 2, out + kNetFrameHeader + length);
    *outLen = size;
    return 1;
}

int EncodeNetFrame(const uint8_t* cmd, uint32_t length, uint8_t* out, uint32_t* outLen)
{
    return EncodeInnerFrame(kNetFrameTag, cmd, length, out, outLen);
}

int XorChecksum(const uint8_t* data, uint32_t length, uint8_t* out)
{
    if (!data || length == 0 || !out)
        return 0;
    uint8_t x = 0;
    for (uint32_t i = 0; i < length; ++i)
        x ^= data[i];
    *out = x;
    return 1;
}

int DecodeNetFrame(const char* text, uint32_t n, char* out, uint32_t* outLen)
{
    if (!text) {
        DecodeError("pToDecodeNull");
        return 0;
    }
    // Has to precede the subtraction below, which is unsigned and would wrap for a text shorter
    // than the overhead.
    if (n < kNetReplyMinChars)
        return 0;
    if (!outLen) {
        DecodeError("pulDecodedLenNull");
        return 0;
    }
    if (text[0] != '5' || text[1] != 'F') {
        DecodeError("okErr");
        return 0;
    }
    const uint32_t part = n - kNetReplyOverheadChars;
    const OutFit fit = FitOut(reinterpret_cast<const uint8_t*>(out), outLen, part);
    if (fit == OutFit::TooSmall) {
        DecodeError("LenErr");
        return 0;
    }
    if (fit == OutFit::Fits) {
        // The content stays hex characters, and no terminating zero is added; the caller must go
        // by the length.
        std::memcpy(out, text + kNetReplyHeaderChars, part);
        *outLen = part;
    }
    return 1;
}

} // namespace keydev
