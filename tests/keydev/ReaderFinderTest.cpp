// The PC/SC reader finders over the simulated card service: the masked compare, the ATR
// and SELECT matches of the finders the factory builds (each position of each pattern
// flipped in turn), the type each registers, the reader walk with its failures, and
// whole scans through ScanDeviceTypes into the four calls.
#include "doubles/SimulatedCardService.h"
#include "doubles/SimulatedKey.h"
#include "doubles/TestKeyMaterial.h"
#include "support/Hex.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "keydev/DeviceApi.h"
#include "keydev/DeviceFactory.h"
#include "keydev/DeviceRegistry.h"
#include "keydev/DeviceTable.h"
#include "keydev/ReaderFinder.h"

using keydev::CAtrReaderFinder;
using keydev::CDeviceFinder;
using keydev::CompareMasked;
using keydev::CreateFinderByType;
using keydev::CSelectReaderFinder;
using keydev::kScardLeaveCard;
using keydev::kScardProtocolT0;
using keydev::kScardProtocolT1;
using keydev::ReaderPattern;
using testing_support::FromHex;
using testing_support::ToHex;

namespace {

// This is the reader the fixtures plug in first. The walk and scan tests count on it being the
// first name in the list when they check the order of the found paths.
const std::wstring kReader = L"Simulated Reader 0";
const Bytes kSelect = {0x00, 0xA4, 0x04, 0x00, 0x00};
// These are 18 bytes of nested TLV data. The outer length 10 hex covers the 16 bytes after it,
// which are 2 + 8 for tag 84 and 2 + 4 for tag A5. The status word is left out because the tests
// append it themselves.
const Bytes kFci = FromHex("6F 10 84 08 A0 00 00 00 03 00 00 00 A5 04 9F 65 01 FF");

// Makes a copy that the tests can flip, lengthen or shorten without touching the library's own
// pattern.
Bytes BytesOf(const ReaderPattern& p)
{
    return Bytes(p.bytes, p.bytes + p.length);
}

// The reply is captured by value, so the applet stays usable after the argument is gone. It
// ignores the command, so a test that cares what was sent has to look at the recorded
// transmissions.
SimCard::Applet Answer(const Bytes& reply)
{
    return [reply](const Bytes&) { return reply; };
}

// ---- the masked compare

TEST(CompareMasked, AgreesWhereTheMaskIsSetAndOrdersByTheFirstDifference)
{
    // The expected values are exact, not just signs. In the nibble case 1A and 2A under 0F both
    // become 0A and agree, while F1 and 02 become 01 and 02, so the result is -1 although F1 is
    // the larger byte.
    const struct {
        const char* name;
        Bytes first, second, mask;
        int expected;
    } cases[] = {
        {"equal", FromHex("01 02 03"), FromHex("01 02 03"), FromHex("FF FF FF"), 0},
        {"a difference under 00", FromHex("01 02 03"), FromHex("01 7F 03"), FromHex("FF 00 FF"), 0},
        {"first smaller", FromHex("01 02 03"), FromHex("01 03 03"), FromHex("FF FF FF"), -1},
        {"first larger", FromHex("01 04 03"), FromHex("01 03 03"), FromHex("FF FF FF"), 1},
        {"the first difference decides", FromHex("01 FF"), FromHex("02 00"), FromHex("FF FF"), -1},
        {"masked bytes are compared, not the bytes", FromHex("1A"), FromHex("2A"), FromHex("0F"), 0},
        {"masked first smaller though the byte is larger", FromHex("F1"), FromHex("02"), FromHex("0F"), -1},
        {"a mask of zeros", FromHex("01 02"), FromHex("FE FD"), FromHex("00 00"), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.expected, CompareMasked(c.first.data(), c.second.data(),
                                            static_cast<uint32_t>(c.first.size()), c.mask.data()));
    }
    // With length 0 no pointer may be followed, so null is accepted for all three of them.
    EXPECT_EQ(0, CompareMasked(nullptr, nullptr, 0, nullptr)) << "length 0";
    const Bytes a = FromHex("01"), b = FromHex("02");
    EXPECT_EQ(0, CompareMasked(a.data(), b.data(), 0, a.data())) << "length 0 whatever the bytes";
}

TEST(CompareMasked, LengthsUpToOneHundredTwentyEightAreComparedWholeAndLongerOnesNeverAgree)
{
    const Bytes mask(200, 0xFF);
    Bytes first(200, 0x42), second(200, 0x42);
    EXPECT_EQ(0, CompareMasked(first.data(), second.data(), 128, mask.data()));
    // Index 127 is the last byte of a 128-byte compare and lies just outside a 127-byte one, so
    // the same change has to count in the first call and be ignored in the second.
    second[127] = 0x43;
    EXPECT_EQ(-1, CompareMasked(first.data(), second.data(), 128, mask.data())) << "the last byte counts";
    EXPECT_EQ(0, CompareMasked(first.data(), second.data(), 127, mask.data()));
    // The buffers are equal again, so only the length of 129 can cause the disagreement below.
    second[127] = 0x42;
    EXPECT_NE(0, CompareMasked(first.data(), second.data(), 129, mask.data()));
    // The vectors hold 200 bytes, so this length has to be refused before any byte is read, or the
    // compare would run far past their ends.
    EXPECT_NE(0, CompareMasked(first.data(), second.data(), 0xFFFFFFFFu, mask.data()));
}

// ---- the templates

// Parses an ATR's structure: interface bytes, historical bytes, TCK.
struct AtrShape {
    // Counts the TA, TB, TC and TD bytes of all the groups. The first two bytes of the ATR, TS and
    // T0, are not part of it.
    uint32_t interfaceBytes = 0;
    uint32_t historical = 0;
    // Set when some TD byte names a protocol other than T=0, which is when ISO 7816-3 requires a
    // check byte at the end.
    bool tck = false;
    bool t1 = false;
    // Also true when the structure calls for no TCK, so it can be expected for template F as well.
    bool tckRight = false;
    // The length the structure implies, not the size of the vector. The test compares the two to
    // find stray or lacking bytes.
    size_t length = 0;
};

// Follows the chain of interface bytes and adds up the length the ATR should have. It indexes
// without bounds checks, so it needs a well-formed ATR of at least two bytes. For template E the
// sum is 2 header bytes + 3 interface bytes + 0 historical bytes + 1 TCK = 6.
AtrShape ShapeOf(const Bytes& atr)
{
    AtrShape s;
    s.historical = atr[1] & 0x0F;
    // The high nibble of T0 says which of TA, TB, TC and TD follow, from bit 0 to bit 3. The low
    // nibble, taken above, is the number of historical bytes.
    uint8_t y = atr[1] >> 4;
    size_t at = 2;
    while (y) {
        uint8_t td = 0;
        for (int bit = 0; bit < 4; ++bit) {
            if (y & (1 << bit)) {
                // Bit 3 stands for TD, the one interface byte whose value matters here: its low
                // nibble names a protocol and its high nibble announces the next group.
                if (bit == 3)
                    td = atr[at];
                ++at;
                ++s.interfaceBytes;
            }
        }
        // Without a TD byte there is no further group, and td is still 0, so the chain has to end
        // before it is evaluated.
        if (!(y & 8))
            break;
        if ((td & 0x0F) != 0)
            s.tck = true;
        s.t1 = s.t1 || (td & 0x0F) == 1;
        y = td >> 4;
    }
    s.length = at + s.historical + (s.tck ? 1 : 0);
    // The TCK is chosen so that the XOR of everything from T0 through the TCK itself is zero. TS
    // is not included, hence the start at index 1.
    uint8_t x = 0;
    for (size_t i = 1; i < atr.size(); ++i)
        x ^= atr[i];
    s.tckRight = !s.tck || x == 0;
    return s;
}

TEST(ReaderTemplates, EachIsAnAnswerToResetOfItsStructure)
{
    // Each length has to equal 2 + interface bytes + historical bytes + 1 for a TCK: A is 2 + 5 +
    // 10 + 1 = 18, B and C are 2 + 7 + 11 + 1 = 21, and F, without a TCK, is 2 + 0 + 15 = 17.
    const struct {
        const char* name;
        ReaderPattern pattern;
        uint32_t length, interfaceBytes, historical;
        bool tck;
    } cases[] = {
        {"A", keydev::kAtrTemplateA, 18, 5, 10, true}, {"B", keydev::kAtrTemplateB, 21, 7, 11, true},
        {"C", keydev::kAtrTemplateC, 21, 7, 11, true}, {"D", keydev::kAtrTemplateD, 23, 5, 15, true},
        {"E", keydev::kAtrTemplateE, 6, 3, 0, true},   {"F", keydev::kAtrTemplateF, 17, 0, 15, false},
    };
    std::set<Bytes> seen;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes atr = BytesOf(c.pattern);
        ASSERT_EQ(c.length, atr.size());
        EXPECT_EQ(0x3B, atr[0]) << "direct convention";
        const AtrShape shape = ShapeOf(atr);
        EXPECT_EQ(atr.size(), shape.length);
        EXPECT_EQ(c.interfaceBytes, shape.interfaceBytes);
        EXPECT_EQ(c.historical, shape.historical);
        EXPECT_EQ(c.tck, shape.tck);
        EXPECT_EQ(c.tck, shape.t1) << "T=1 indicated where there is a TCK";
        EXPECT_TRUE(shape.tckRight);
        // The insert fails on a repeated value, so two templates with the same bytes would be
        // reported here.
        EXPECT_TRUE(seen.insert(atr).second);
    }
    const Bytes a = BytesOf(keydev::kAtrTemplateA);
    // Template A has 2 header and 5 interface bytes, so its 10 historical bytes run from index 7
    // to 16, and index 17 is the TCK.
    for (size_t i = 7; i <= 16; ++i)
        EXPECT_TRUE(a[i] >= 0x20 && a[i] < 0x7F) << "template A's chip id is ASCII, byte " << i;
    // Ties the literal used in this test to the library's pattern, so that the SELECT tests below
    // work with the same bytes.
    EXPECT_EQ(kFci, BytesOf(keydev::kCardManagerFci));
}

// ---- the ATR finders the factory builds, position by position

struct AtrFinderCase {
    // The type asked of the factory. It can differ from the type the finder registers: 33 is asked
    // for and 15 is registered.
    int type;
    ReaderPattern pattern;
    // The positions where a changed byte must prevent the match. A change at any other position of
    // the pattern must go unnoticed.
    std::set<size_t> compared;
    int registered;
};

// Both ends are included. Range(0, 12, {15}) gives 0 to 12 and 15, leaving out 13, 14 and whatever
// lies above 15.
std::set<size_t> Range(size_t from, size_t to, std::set<size_t> more = {})
{
    for (size_t i = from; i <= to; ++i)
        more.insert(i);
    return more;
}

std::vector<AtrFinderCase> AtrFinderCases()
{
    // Types 15, 32, 33 and 34 share template A and register 15, but compare different positions.
    // Type 31 compares template D, whose 23 bytes fit no row of the type table, so it registers 2.
    // Type 42 compares all six bytes of its template.
    return {
        {15, keydev::kAtrTemplateA, Range(0, 15), 15},
        {32, keydev::kAtrTemplateA, Range(0, 12, {15}), 15},
        {33, keydev::kAtrTemplateA, Range(0, 11), 15},
        {34, keydev::kAtrTemplateA, Range(0, 12, {15}), 15},
        {25, keydev::kAtrTemplateB, Range(0, 12, {15}), 25},
        {37, keydev::kAtrTemplateC, Range(0, 12, {15}), 37},
        {31, keydev::kAtrTemplateD, Range(0, 11), 2},
        {42, keydev::kAtrTemplateE, Range(0, 5), 42},
    };
}

class ReaderFinder : public testing::Test {
  protected:
    // One reader holding a card with this ATR; the finder's answer.
    int MatchAtr(CDeviceFinder& finder, const Bytes& atr)
    {
        // Only the ATR is replaced. A protocol or failure set earlier in the test stays in force
        // for the next match.
        m_service.Card(kReader).atr = atr;
        return finder.Match(kReader);
    }
    void SetUp() override
    {
        // The found lists are globals that outlive a test, so they are emptied both here and in
        // TearDown.
        m_service.AddReader(kReader);
        keydev::ClearFoundDevices();
    }
    // These checks run after every test of the fixture, so a finder that forgets a context or a
    // card on one of its failure paths is caught even where the test itself looks only at the
    // result.
    void TearDown() override
    {
        EXPECT_EQ(0u, m_service.LiveContexts()) << "every context released";
        EXPECT_EQ(0u, m_service.LiveCards());
        EXPECT_EQ(m_service.Connects(), m_service.Disconnects().size());
        for (uint32_t d : m_service.Disconnects())
            EXPECT_EQ(kScardLeaveCard, d) << "the card is left as it is";
        keydev::ClearFoundDevices();
    }

    // No finder is given this object. It has to exist before the first Match or Enumerate makes
    // its card calls.
    CSimulatedCardService m_service;
};

TEST_F(ReaderFinder, AnAtrFinderComparesItsPositionsOnlyAndRegistersItsType)
{
    for (const AtrFinderCase& c : AtrFinderCases()) {
        SCOPED_TRACE("type " + std::to_string(c.type));
        std::unique_ptr<CDeviceFinder> finder = CreateFinderByType(c.type, L"");
        ASSERT_NE(nullptr, finder);
        EXPECT_EQ(c.registered, finder->GetDeviceType());
        const Bytes atr = BytesOf(c.pattern);
        EXPECT_EQ(1, MatchAtr(*finder, atr));
        // Each position is changed alone. For type 32, a change at 12 or 15 stops the match, while
        // one at 13, 14, 16 or 17 does not.
        for (size_t at = 0; at < atr.size(); ++at) {
            SCOPED_TRACE("position " + std::to_string(at));
            Bytes changed = atr;
            changed[at] ^= 0x01;
            EXPECT_EQ(c.compared.count(at) ? 0 : 1, MatchAtr(*finder, changed));
        }
        // The first 18 bytes of a lengthened template A are still right, so only the length can
        // refuse it. The same holds for the shortened one under type 15, which does not compare
        // the dropped byte at index 17.
        Bytes longer = atr;
        longer.push_back(0x00);
        EXPECT_EQ(0, MatchAtr(*finder, longer)) << "a longer ATR never matches";
        Bytes shorter(atr.begin(), atr.end() - 1);
        EXPECT_EQ(0, MatchAtr(*finder, shorter)) << "nor a shorter one";
    }
}

TEST_F(ReaderFinder, TheCardIsLookedAtUnderEitherProtocolAndEveryFailureIsNoMatch)
{
    std::unique_ptr<CDeviceFinder> finder = CreateFinderByType(15, L"");
    const Bytes atr = BytesOf(keydev::kAtrTemplateA);
    // The protocol stays on the card for the rest of this test, so the failures below are also met
    // under T=0.
    m_service.Card(kReader).protocol = kScardProtocolT0;
    EXPECT_EQ(1, MatchAtr(*finder, atr));
    EXPECT_EQ(0, finder->Match(L"")) << "an empty name";
    EXPECT_EQ(0, finder->Match(L"No Such Reader"));
    m_service.AddEmptyReader(L"Empty Reader");
    EXPECT_EQ(0, finder->Match(L"Empty Reader"));
    // The status call comes after a successful connect. TearDown's balance of connects and
    // disconnects therefore also shows that the card is let go on this path.
    m_service.FailStatus(kSimRemovedCard);
    EXPECT_EQ(0, MatchAtr(*finder, atr));
    m_service.FailStatus(0);
    // The argument is a zero-based count of contexts, so passing the number established so far
    // makes the very next one fail.
    m_service.FailEstablishFrom(m_service.ContextsEstablished());
    EXPECT_EQ(0, MatchAtr(*finder, atr));
    EXPECT_TRUE(m_service.Transmissions().empty()) << "an ATR finder sends nothing";
}

// ---- the SELECT finder

TEST_F(ReaderFinder, TheSelectFinderComparesTheReplyBeforeItsStatusWord)
{
    std::unique_ptr<CDeviceFinder> finder = CreateFinderByType(2, L"");
    ASSERT_NE(nullptr, finder);
    // Works on its own copy of the data, so calls can be nested: With(With(kFci, "00"), "90 00")
    // puts one extra byte between the pattern and the status word.
    const auto With = [](Bytes data, const char* sw) {
        const Bytes status = FromHex(sw);
        data.insert(data.end(), status.begin(), status.end());
        return data;
    };
    // Index 17 is the final FF of the pattern. Changing it shows that the compare reaches the last
    // byte.
    Bytes changed = kFci;
    changed[17] = 0x00;
    // The last two bytes of a reply are set aside unread, which is why 6A 82 matches as well as 90
    // 00. What remains must be exactly the 18 pattern bytes. The bare pattern loses its own last
    // two bytes this way and is left with 16, so it does not match.
    const struct {
        const char* name;
        Bytes reply;
        int expected;
    } cases[] = {
        {"the pattern and 90 00", With(kFci, "90 00"), 1},
        {"the pattern and 6A 82", With(kFci, "6A 82"), 1},
        {"17 pattern bytes and 90 00", With(Bytes(kFci.begin(), kFci.end() - 1), "90 00"), 0},
        {"the pattern, a byte more and 90 00", With(With(kFci, "00"), "90 00"), 0},
        {"the last pattern byte changed", With(changed, "90 00"), 0},
        {"the pattern without a status word", kFci, 0},
        {"6D 00", FromHex("6D 00"), 0},
    };
    // The protocol is set anew for each pass, because the request header must name the protocol
    // the card runs, not a fixed one.
    for (const uint32_t protocol : {kScardProtocolT1, kScardProtocolT0}) {
        m_service.Card(kReader).protocol = protocol;
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (protocol == kScardProtocolT0 ? " (T=0)" : " (T=1)"));
            m_service.Card(kReader).applet = Answer(c.reply);
            EXPECT_EQ(c.expected, finder->Match(kReader));
            ASSERT_FALSE(m_service.Transmissions().empty());
            const CSimulatedCardService::Transmission& t = m_service.Transmissions().back();
            EXPECT_EQ(kSelect, t.sent);
            EXPECT_EQ(protocol, t.pci.protocol) << "the card's active protocol";
            // The finder offers far more room than the 20 bytes of a match, so a longer reply
            // arrives whole and is refused for its length.
            EXPECT_EQ(1024u, t.capacity);
        }
    }
    // The card would now answer with a match, so the 0 below can come only from the failed
    // transmission.
    m_service.Card(kReader).applet = Answer(With(kFci, "90 00"));
    m_service.FailTransmit(kSimRemovedCard);
    EXPECT_EQ(0, finder->Match(kReader));
}

// ---- the type each finder registers

TEST(ReaderFinderType, TheRowsAreTriedInOrderUnderTheFindersOwnMask)
{
    // The masks are 32 bytes, longer than the longest pattern in the table, so one mask serves
    // each of the rows.
    const Bytes zeros(32, 0x00);
    const Bytes all(32, 0xFF);
    const Bytes c = BytesOf(keydev::kAtrTemplateC);
    // This mask looks at the first two bytes only. Templates B and C have the same length and the
    // same start, so the order of the rows has to decide between them.
    Bytes onlyHeader(21, 0x00);
    onlyHeader[0] = onlyHeader[1] = 0xFF; // 3B FB: templates B and C alike
    // A row needs the finder's length and agreement under the finder's mask, and the first such
    // row wins. Under zeros only the length counts: 21 bytes give 37 and 18 bytes give 15. The
    // card manager's reply is also 18 bytes long but differs from template A under a full mask, so
    // it falls to 2, the answer when no row fits.
    const struct {
        const char* name;
        Bytes pattern;
        Bytes mask;
        int expected;
    } cases[] = {
        {"template F", BytesOf(keydev::kAtrTemplateF), all, 10},
        {"template A", BytesOf(keydev::kAtrTemplateA), all, 15},
        {"template B", BytesOf(keydev::kAtrTemplateB), all, 25},
        {"template C", c, all, 37},
        {"template E", BytesOf(keydev::kAtrTemplateE), all, 42},
        {"template D: no row of its length", BytesOf(keydev::kAtrTemplateD), all, 2},
        {"C's header, which B shares: C's row comes first", c, onlyHeader, 37},
        {"21 bytes under a mask of zeros", Bytes(21, 0x77), zeros, 37},
        {"18 bytes under a mask of zeros", Bytes(18, 0x77), zeros, 15},
        {"the card manager's reply", kFci, all, 2},
        {"a length of no row", Bytes(7, 0x3B), all, 2},
        {"nothing", Bytes(), Bytes(), 2},
    };
    for (const auto& cs : cases) {
        SCOPED_TRACE(cs.name);
        // Both finder classes are built from the same arguments, since the registered type depends
        // on pattern, mask and length and not on how the card is looked at.
        CAtrReaderFinder atr(cs.pattern.data(), cs.mask.data(), static_cast<uint32_t>(cs.pattern.size()));
        EXPECT_EQ(cs.expected, atr.GetDeviceType());
        CSelectReaderFinder select(cs.pattern.data(), cs.mask.data(),
                                   static_cast<uint32_t>(cs.pattern.size()));
        EXPECT_EQ(cs.expected, select.GetDeviceType()) << "the same operation";
    }
}

// ---- the reader walk

TEST_F(ReaderFinder, TheWalkRegistersEachMatchingReaderOnceInListOrder)
{
    m_service.Card(kReader).atr = BytesOf(keydev::kAtrTemplateA);
    m_service.AddEmptyReader(L"Reader Without A Card");
    m_service.AddReader(L"Other Card").atr = BytesOf(keydev::kAtrTemplateB);
    m_service.AddReader(L"Second Key").atr = BytesOf(keydev::kAtrTemplateA);
    // The repeated name tests that a path already in the found list is not added again.
    m_service.AddReader(kReader); // listed twice
    std::unique_ptr<CDeviceFinder> finder = CreateFinderByType(15, L"");
    // Enumerate returns a status and not a count: 0 here although two readers were found.
    EXPECT_EQ(0, finder->Enumerate());
    EXPECT_EQ((std::vector<std::wstring>{kReader, L"Second Key"}), keydev::g_foundPaths);
    EXPECT_TRUE(keydev::g_foundTypes.empty()) << "types are the scan's business";
    // The list has five entries, so 1 + 5 = 6. The repeated name is counted too, which shows that
    // it is looked at again and dropped only when its path is added.
    EXPECT_EQ(6u, m_service.ContextsEstablished()) << "the walk's and one per reader";
}

TEST(ReaderWalk, WithoutReadersOrWithoutAListOrContext)
{
    // Having no readers is a normal outcome and gives 0, while a list or context that cannot be
    // had gives 0x30. All three leave the found paths as they were.
    const struct {
        const char* name;
        std::function<void(CSimulatedCardService&)> arrange;
        int expected;
    } cases[] = {
        {"no readers", [](CSimulatedCardService& s) { s.FailListReaders(keydev::kScardNoReadersAvailable); },
         0},
        {"no list", [](CSimulatedCardService& s) { s.FailListReaders(kSimRemovedCard); }, 0x30},
        {"no context", [](CSimulatedCardService& s) { s.FailEstablishFrom(0); }, 0x30},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a service of its own, so a failure arranged for one does not carry over
        // into the next.
        CSimulatedCardService service;
        // This card would match type 15, so an empty result comes from the arranged failure and
        // not from the ATR.
        service.AddReader(kReader).atr = BytesOf(keydev::kAtrTemplateA);
        c.arrange(service);
        keydev::ClearFoundDevices();
        // A walk adds to the list and must not clear it, even when it fails.
        keydev::AddFoundPath(L"earlier path");
        std::unique_ptr<CDeviceFinder> finder = CreateFinderByType(15, L"");
        EXPECT_EQ(c.expected, finder->Enumerate());
        EXPECT_EQ(std::vector<std::wstring>{L"earlier path"}, keydev::g_foundPaths);
        // In the case without a list a context had already been established, so this checks that
        // it is released on that path.
        EXPECT_EQ(0u, service.LiveContexts());
        EXPECT_EQ(0u, service.Connects());
    }
    keydev::ClearFoundDevices();
}

// ---- whole scans, into the four calls

class ReaderScan : public ReaderFinder {
  protected:
    void SetUp() override
    {
        ReaderFinder::SetUp();
        // The type 37 device needs this modulus to open its session. It must come from the same
        // pair that the card uses in HandOutSessionKey.
        m_material.SetModulus(keydev::SessionClass::PcscSecure, CTestRsaKey::Pair(2).n);
        // The library's own I/O is kept, so the calls pass through it to the simulated service.
        // Only the key material is replaced.
        m_parts = keydev::DeviceParts{&keydev::SystemDeviceIo(), &m_material};
        keydev::SetDeviceParts(&m_parts);
        keydev::g_deviceObjects.clear();
    }
    void TearDown() override
    {
        // The objects go first, while the parts and the service are still there. The base class
        // then counts live contexts and cards, and a device that was still open would fail those
        // checks.
        keydev::g_deviceObjects.clear(); // they close their cards as they go
        keydev::SetDeviceParts(nullptr);
        ReaderFinder::TearDown();
    }

    // The order of the types matters, because the found lists are filled scan by scan.
    uint32_t Scan(const std::vector<int>& types)
    {
        return keydev::ScanDeviceTypes(types.data(), types.size());
    }

    CTestKeyMaterial m_material;
    keydev::DeviceParts m_parts = {nullptr, nullptr};
};

TEST_F(ReaderScan, EachFinderRegistersItsReadersWithItsType)
{
    m_service.Card(kReader).atr = BytesOf(keydev::kAtrTemplateA);
    m_service.AddReader(L"Type 31").atr = BytesOf(keydev::kAtrTemplateD);
    m_service.AddReader(L"Type 37").atr = BytesOf(keydev::kAtrTemplateC);
    m_service.AddReader(L"Card Manager").applet = [](const Bytes& apdu) {
        Bytes reply = kFci;
        reply.push_back(0x90);
        reply.push_back(0x00);
        // Only the exact SELECT gets the pattern, so the match also depends on what the finder
        // sends.
        return apdu == Bytes{0x00, 0xA4, 0x04, 0x00, 0x00} ? reply : FromHex("6D 00");
    };
    // Type 33 finds the first reader, 31 the second, 37 the third and 2 the card manager. No
    // reader holds template E, so 42 adds nothing and the count is 4.
    EXPECT_EQ(4u, Scan({33, 31, 37, 2, 42}));
    EXPECT_EQ((std::vector<std::wstring>{kReader, L"Type 31", L"Type 37", L"Card Manager"}),
              keydev::g_foundPaths);
    // The types run parallel to the paths, index by index. They are the registered ones: 33
    // appears as 15, and 31 as 2.
    EXPECT_EQ((std::vector<keydev::DeviceType>{15, 2, 37, 2}), keydev::g_foundTypes);
    EXPECT_EQ(4u, keydev::g_deviceObjects.size());
}

TEST_F(ReaderScan, AScanWithoutAContextGoesOnAndKeepsWhatEarlierScansFound)
{
    m_service.Card(kReader).atr = BytesOf(keydev::kAtrTemplateA);
    m_service.AddReader(L"Type 25").atr = BytesOf(keydev::kAtrTemplateB);
    // The type-15 scan takes three contexts: its walk's and one per reader.
    m_service.FailEstablishFrom(3);
    // The walk for type 25 gets no context, so its reader goes unfound although its ATR would
    // match. The count still includes the reader from the first scan.
    EXPECT_EQ(1u, Scan({15, 25}));
    EXPECT_EQ(std::vector<std::wstring>{kReader}, keydev::g_foundPaths);
    EXPECT_EQ(std::vector<keydev::DeviceType>{15}, keydev::g_foundTypes);
}

TEST_F(ReaderScan, AFoundTypeFifteenKeyIsConnectedAndAnswersThroughTheFourCalls)
{
    m_service.Card(kReader).atr = BytesOf(keydev::kAtrTemplateA);
    m_service.Card(kReader).applet = [](const Bytes& apdu) {
        return apdu == Bytes{0x80, 0xFC, 0x02, 0x00, 0x04} ? FromHex("FE 00 00 91 66 90 00")
                                                           : FromHex("6D 00");
    };
    ASSERT_EQ(1u, Scan({15}));
    // The scan has already connected to and left the card, so the check after DisconnectDev
    // compares against this count and not against zero.
    const size_t looked = m_service.Disconnects().size();
    ASSERT_EQ(0u, keydev::ConnectDevice(0));
    uint8_t reply[16];
    // Goes in as the capacity of the buffer and comes back as the length of the reply, status word
    // included.
    uint32_t len = sizeof(reply);
    const uint8_t cmd[] = {0x80, 0xFC, 0x02, 0x00, 0x04};
    ASSERT_EQ(0u, keydev::TrasmitData(cmd, 5, 0, reply, &len, 0));
    EXPECT_EQ("FE 00 00 91 66 90 00", ToHex(Bytes(reply, reply + len)));
    EXPECT_EQ(0u, keydev::DisconnectDev(0));
    // Exactly one more disconnect shows that the card was let go once for the one connection.
    ASSERT_EQ(looked + 1, m_service.Disconnects().size());
    EXPECT_EQ(kScardLeaveCard, m_service.Disconnects().back());
    EXPECT_EQ(0u, m_service.LiveContexts());
}

TEST_F(ReaderScan, AFoundTypeThirtySevenKeySetsUpItsSessionOnConnect)
{
    const Bytes key = {0x24, 0x35, 0x46, 0x57, 0x68, 0x79, 0x8A, 0x9B};
    m_service.Card(kReader).atr = BytesOf(keydev::kAtrTemplateC);
    m_service.Card(kReader).applet = [](const Bytes& apdu) {
        return apdu == Bytes{0x80, 0xFC, 0x02, 0x00, 0x04} ? FromHex("0A 0B 0C 0D 90 00") : FromHex("6D 00");
    };
    // Arranged before the scan, although the session is set up only when the device is connected.
    m_service.HandOutSessionKey(kReader, CTestRsaKey::Pair(2), key);
    ASSERT_EQ(1u, Scan({37}));
    ASSERT_EQ(0u, keydev::ConnectDevice(0));
    // The session already runs here, before any command of the caller has been sent.
    EXPECT_TRUE(m_service.SessionRuns(kReader));
    uint8_t reply[8];
    uint32_t len = sizeof(reply);
    const uint8_t cmd[] = {0x80, 0xFC, 0x02, 0x00, 0x04};
    ASSERT_EQ(0u, keydev::TrasmitData(cmd, 5, 0, reply, &len, 0));
    EXPECT_EQ("0A 0B 0C 0D 90 00", ToHex(Bytes(reply, reply + len)));
    // The caller gets the plain answer, so only the recorded transmission shows that the exchange
    // was protected.
    EXPECT_TRUE(m_service.Transmissions().back().secure);
    // The expected bytes are wrapped afresh with the key the card handed out, so a device that
    // used another key would not match.
    EXPECT_EQ(SimWrap(key, Bytes(cmd, cmd + 5)), m_service.Transmissions().back().sent);
    EXPECT_EQ(0u, keydev::DisconnectDev(0));
}

} // namespace
