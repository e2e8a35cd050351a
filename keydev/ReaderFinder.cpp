/*
 * Finds the smart-card readers whose card gives an expected answer. CreateReaderFinder picks a
 * byte pattern and a mask by type number; Enumerate then lists the readers of the card service and
 * records the names that Match accepts. One kind of finder compares the card's answer to reset,
 * the other the reply to a SELECT command. Both compare through CompareMasked and connect to each
 * reader over a channel of their own, which they let go before judging what was read.
 */
#include "keydev/ReaderFinder.h"

#include "keydev/CardChannel.h"
#include "keydev/DeviceRegistry.h"
#include "keydev/DeviceResults.h"

namespace keydev {

namespace {

// Placeholders of this build for the key products' answers to reset, each of the
// structure its product has; a bank's build puts in the products' own.
const uint8_t kAtrA[] = {
    0x3B, 0xFA, 0x13, 0x00, 0x00, 0x81, 0x01, 0x52, 0x56,
    0x4C, 0x2D, 0x43, 0x48, 0x49, 0x50, 0x30, 0x31, 0x1F}; // historical bytes: the chip id "RVL-CHIP01"
const uint8_t kAtrB[] = {0x3B, 0xFB, 0x13, 0x00, 0x00, 0x81, 0x31, 0xFE, 0x45, 0x52, 0x56,
                         0x4C, 0x2D, 0x43, 0x41, 0x52, 0x44, 0x2D, 0x42, 0x31, 0xCC};
const uint8_t kAtrC[] = {0x3B, 0xFB, 0x96, 0x00, 0x00, 0x81, 0x31, 0xFE, 0x45, 0x52, 0x56,
                         0x4C, 0x2D, 0x43, 0x41, 0x52, 0x44, 0x2D, 0x43, 0x37, 0x4E};
const uint8_t kAtrD[] = {0x3B, 0xFF, 0x13, 0x00, 0x00, 0x81, 0x01, 0x52, 0x56, 0x4C, 0x2D, 0x54,
                         0x4F, 0x4B, 0x45, 0x4E, 0x2D, 0x44, 0x30, 0x30, 0x30, 0x31, 0x3A};
const uint8_t kAtrE[] = {0x3B, 0x80, 0x81, 0x11, 0xFE, 0xEE};
const uint8_t kAtrF[] = {0x3B, 0x0F, 0x52, 0x56, 0x4C, 0x2D, 0x50, 0x49, 0x50,
                         0x45, 0x2D, 0x52, 0x45, 0x41, 0x44, 0x45, 0x52};
// Application id A0 00 00 00 03 00 00 00, tag 9F65 = FF.
const uint8_t kFci[] = {0x6F, 0x10, 0x84, 0x08, 0xA0, 0x00, 0x00, 0x00, 0x03,
                        0x00, 0x00, 0x00, 0xA5, 0x04, 0x9F, 0x65, 0x01, 0xFF};

const uint8_t X = 0xFF; // compared
const uint8_t o = 0x00; // ignored
// In the mask names, First16 counts bytes from the start, while And15 is the position 15 counted
// from 0. A mask must be as long as the pattern it is paired with, since CompareMasked reads both
// to the same length.
const uint8_t kMask18First16[] = {X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, o, o};
const uint8_t kMask18First13And15[] = {X, X, X, X, X, X, X, X, X, X, X, X, X, o, o, X, o, o};
const uint8_t kMask18First12[] = {X, X, X, X, X, X, X, X, X, X, X, X, o, o, o, o, o, o};
const uint8_t kMask21First13And15[] = {X, X, X, X, X, X, X, X, X, X, X, X, X, o, o, X, o, o, o, o, o};
const uint8_t kMask23First12[] = {X, X, X, X, X, X, X, X, X, X, X, X, o, o, o, o, o, o, o, o, o, o, o};
const uint8_t kMask6All[] = {X, X, X, X, X, X};
const uint8_t kMask18All[] = {X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X};

// Fills two neighbouring fields, pointer and length, from one array. It works only on a true
// array: on a pointer, sizeof would give the pointer's size.
#define KEYDEV_BYTES(array) array, sizeof(array)

struct TypeRow {
    const uint8_t* bytes;
    uint32_t length;
    DeviceType type;
};

// Tried in this order: C before B, which has its length.
const TypeRow kTypeRows[] = {
    {KEYDEV_BYTES(kAtrF), 10}, {KEYDEV_BYTES(kAtrA), 15}, {KEYDEV_BYTES(kAtrC), 37},
    {KEYDEV_BYTES(kAtrB), 25}, {KEYDEV_BYTES(kAtrE), 42},
};
const DeviceType kUnknownReaderType = 2;

enum class Look { Atr, Select };

struct FinderRow {
    int type;
    Look look;
    const uint8_t* pattern;
    uint32_t length;
    const uint8_t* mask;
};

// Several types share a pattern and differ in how much of it counts: 15 compares 16 bytes of
// kAtrA, 33 only 12. Types 32 and 34 have the same pattern and mask and so accept the same cards.
// No type occurs twice, so the order of rows does not matter.
const FinderRow kFinderRows[] = {
    {15, Look::Atr, KEYDEV_BYTES(kAtrA), kMask18First16},
    {32, Look::Atr, KEYDEV_BYTES(kAtrA), kMask18First13And15},
    {33, Look::Atr, KEYDEV_BYTES(kAtrA), kMask18First12},
    {34, Look::Atr, KEYDEV_BYTES(kAtrA), kMask18First13And15},
    {25, Look::Atr, KEYDEV_BYTES(kAtrB), kMask21First13And15},
    {37, Look::Atr, KEYDEV_BYTES(kAtrC), kMask21First13And15},
    {31, Look::Atr, KEYDEV_BYTES(kAtrD), kMask23First12},
    {42, Look::Atr, KEYDEV_BYTES(kAtrE), kMask6All},
    {2, Look::Select, KEYDEV_BYTES(kFci), kMask18All},
};

#undef KEYDEV_BYTES

// A SELECT by name that carries no name; the card's reply is held against kFci.
const uint8_t kSelect[] = {0x00, 0xA4, 0x04, 0x00, 0x00};
const uint32_t kStatusBufferSize = 260; // reader name (characters) and ATR (bytes)
const uint32_t kSelectReplyCapacity = 1024;
const uint32_t kStatusWordSize = 2;
// A reader list longer than this is no list a service hands out.
const uint32_t kReaderListMaxChars = 65536;

// Connects to the reader and reads its status: false when either fails (the channel
// lets go of what it holds when it goes).
bool ConnectAndReadStatus(CCardChannel& channel, const std::wstring& reader, uint8_t* atr, uint32_t* atrLen,
                          uint32_t* protocol)
{
    // The order matters: a reader can be connected only within an established context, and an
    // empty name is turned away before the service is asked. Whatever was reached when a step
    // fails is left for LetGo.
    if (reader.empty() || channel.Establish() != kScardSuccess || channel.Connect(reader) != kScardSuccess)
        return false;
    wchar_t names[kStatusBufferSize] = {};
    uint32_t namesLen = kStatusBufferSize;
    uint32_t state = 0;
    *atrLen = kStatusBufferSize;
    // atrLen goes in as the buffer's capacity and comes back as the length of the answer to reset.
    // The names and the state are received but not used.
    return channel.Status(names, &namesLen, &state, protocol, atr, atrLen) == kScardSuccess;
}

// The card is disconnected before the context it was connected in is released. It is left as it
// stands, not reset, so that looking at it disturbs other users less. Also called after a failed
// connection, hence the test.
void LetGo(CCardChannel& channel)
{
    if (channel.IsConnected())
        channel.DisconnectAnyway(kScardLeaveCard);
    channel.Release();
}

} // namespace

// These point at the arrays above and do not copy them, so other code compares against the same
// bytes as the finders here.
const ReaderPattern kAtrTemplateA = {kAtrA, sizeof(kAtrA)};
const ReaderPattern kAtrTemplateB = {kAtrB, sizeof(kAtrB)};
const ReaderPattern kAtrTemplateC = {kAtrC, sizeof(kAtrC)};
const ReaderPattern kAtrTemplateD = {kAtrD, sizeof(kAtrD)};
const ReaderPattern kAtrTemplateE = {kAtrE, sizeof(kAtrE)};
const ReaderPattern kAtrTemplateF = {kAtrF, sizeof(kAtrF)};
const ReaderPattern kCardManagerFci = {kFci, sizeof(kFci)};

// Compares only the bits set in the mask and orders by the first difference. Under the mask FF 00,
// 3B 10 and 3B 20 are equal (0), while 3B 10 against 3F 10 gives -1.
int CompareMasked(const uint8_t* first, const uint8_t* second, uint32_t length, const uint8_t* mask)
{
    if (length == 0)
        return 0;
    // Unusable arguments count as a difference, so they can never pass for a match. A zero length
    // was already answered as equal above, even with null pointers.
    if (!first || !second || !mask || length > kCompareMaskedMax)
        return 1;
    for (uint32_t i = 0; i < length; ++i) {
        const uint8_t a = first[i] & mask[i];
        const uint8_t b = second[i] & mask[i];
        if (a != b)
            return a < b ? -1 : 1;
    }
    return 0;
}

// Pattern and mask are copied and need not outlive the call, but each must have length bytes. The
// api is kept by address and must live as long as the finder.
CAtrReaderFinder::CAtrReaderFinder(const uint8_t* pattern, const uint8_t* mask, uint32_t length,
                                   const WinScardApi& api)
    : m_pattern(pattern, pattern + length), m_mask(mask, mask + length), m_api(&api)
{
}

// The type is worked out from the pattern under the finder's own mask, not from the number given
// to CreateReaderFinder: the finders made for 15, 32, 33 and 34 all hold kAtrA and give 15.
// Lengths are compared first, so that no row is read past its end.
DeviceType CAtrReaderFinder::GetDeviceType()
{
    const uint32_t length = static_cast<uint32_t>(m_pattern.size());
    for (const TypeRow& row : kTypeRows) {
        if (row.length == length && CompareMasked(m_pattern.data(), row.bytes, length, m_mask.data()) == 0)
            return row.type;
    }
    return kUnknownReaderType;
}

int CAtrReaderFinder::Enumerate()
{
    CCardChannel channel(*m_api);
    if (channel.Establish() != kScardSuccess)
        return static_cast<int>(CKR_DEVICE_ERROR);
    uint32_t length = 0;
    const ScardResult asked = channel.ListReaders(nullptr, &length);
    // Having no reader is an ordinary result with nothing found, not an error.
    if (asked == kScardNoReadersAvailable)
        return 0;
    if (asked != kScardSuccess || length > kReaderListMaxChars)
        return static_cast<int>(CKR_DEVICE_ERROR);
    // One more zero than the list needs, so that every name ends inside the buffer.
    std::vector<wchar_t> list(static_cast<size_t>(length) + 1, L'\0');
    // The list is fetched in a second call, between which and the first the readers may change; a
    // failure then ends the search. The walk below keeps to the first length, and the zeros the
    // vector began with end it if less arrives.
    uint32_t got = length;
    if (length && channel.ListReaders(list.data(), &got) != kScardSuccess)
        return static_cast<int>(CKR_DEVICE_ERROR);
    // Names follow one another, each with its zero, and an empty name ends the list. For A, 0, B,
    // C, 0, 0 the walk reads A at 0 and BC at 2, then stops on the zero at 5.
    for (size_t at = 0; at < length && list[at] != L'\0';) {
        const std::wstring reader(&list[at]);
        at += reader.size() + 1;
        // A reader that does not match or cannot be read is passed over without ending the search,
        // and a name already found is not added again.
        if (Match(reader) && !IsPathFound(reader))
            AddFoundPath(reader);
    }
    return 0;
}

int CAtrReaderFinder::Match(const std::wstring& reader)
{
    CCardChannel channel(*m_api);
    uint8_t atr[kStatusBufferSize] = {};
    uint32_t atrLen = 0;
    uint32_t protocol = 0;
    const bool read = ConnectAndReadStatus(channel, reader, atr, &atrLen, &protocol);
    LetGo(channel);
    // The result of the read comes first, as atrLen means nothing after a failure. Equal lengths
    // then keep the comparison within the bytes received: a longer answer that merely begins like
    // the pattern is no match.
    return read && atrLen == m_pattern.size() &&
                   CompareMasked(m_pattern.data(), atr, atrLen, m_mask.data()) == 0
               ? 1
               : 0;
}

int CSelectReaderFinder::Match(const std::wstring& reader)
{
    CCardChannel channel(Api());
    uint8_t atr[kStatusBufferSize] = {};
    uint32_t atrLen = 0;
    uint32_t protocol = 0;
    uint8_t reply[kSelectReplyCapacity] = {};
    uint32_t replyLen = sizeof(reply);
    // The command goes out only after a good status, because it needs the protocol agreed with the
    // card. The answer to reset is read along the way but plays no part in the decision.
    const bool answered =
        ConnectAndReadStatus(channel, reader, atr, &atrLen, &protocol) &&
        channel.Transmit(protocol, kSelect, sizeof(kSelect), reply, &replyLen) == kScardSuccess;
    LetGo(channel);
    const uint32_t length = static_cast<uint32_t>(Pattern().size());
    // The reply must be the pattern's length plus the two status bytes: for the 18 bytes of kFci,
    // exactly 20. Only the first 18 are compared.
    return answered && replyLen == length + kStatusWordSize &&
                   CompareMasked(Pattern().data(), reply, length, Mask().data()) == 0
               ? 1
               : 0;
}

// The caller owns the finder; a type without a row gives null, which must be tested before use.
std::unique_ptr<CDeviceFinder> CreateReaderFinder(int type)
{
    for (const FinderRow& row : kFinderRows) {
        if (row.type != type)
            continue;
        if (row.look == Look::Select)
            return std::unique_ptr<CDeviceFinder>(new CSelectReaderFinder(row.pattern, row.mask, row.length));
        return std::unique_ptr<CDeviceFinder>(new CAtrReaderFinder(row.pattern, row.mask, row.length));
    }
    return nullptr;
}

} // namespace keydev
