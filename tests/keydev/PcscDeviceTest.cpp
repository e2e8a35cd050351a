// The PC/SC device classes over the simulated card service: the bytes the T=1 exchange
// hands to the card (its send padding and bound), the caller's cleared buffer, opening
// and closing against the service's contexts and handles, the type-37 session against
// the card's OpenSSL side, TransmitGetSW, and the transport contract. The reader's pipe
// device is here as far as its card channel goes; its pipes run under Wine
// (win32/PcscPipeDeviceTest.cpp).
#include "TransportContract.h"
#include "doubles/SimulatedCardService.h"
#include "doubles/SimulatedKey.h"
#include "doubles/TestKeyMaterial.h"
#include "support/Hex.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "keydev/PcscDevice.h"
#include "keydev/PcscPipeDevice.h"

using keydev::CKeyDevice;
using keydev::CKR_ARGUMENTS_BAD;
using keydev::CKR_BUFFER_TOO_SMALL;
using keydev::CKR_DEVICE_ERROR;
using keydev::CKR_GENERAL_ERROR;
using keydev::CPcscDevice;
using keydev::CPcscDeviceEx;
using keydev::CPcscPipeDevice;
using keydev::CPcscSecureDevice;
using keydev::kDeviceTimeoutMs;
using keydev::kScardLeaveCard;
using keydev::kScardProtocolT0;
using keydev::kScardProtocolT1;
using keydev::kScardResetCard;
using keydev::kScardUnpowerCard;
using testing_support::FromHex;
using testing_support::ToHex;

namespace {

// Drives the device classes against a simulated service that records each transmission, connect
// and disconnect, so a test can check both what the caller gets back and what reached the card. A
// test sets up a reader and the card's applet, opens a device on that reader, sends a command and
// then compares the records. The service has to be built before the device and outlive it, because
// destroying an open device still closes its card and context. Tables run the same checks over
// several classes, and the last tests call the pipe parsing functions directly, with no service.
const std::wstring kReader = L"Simulated Reader 0";
const Bytes kSignatureCommand = {0x80, 0xFC, 0x02, 0x00, 0x04};
// The set-up of the type-37 session sends exactly these five bytes in plain, and both the applets
// and GetKeysSent recognise it by comparing the whole command.
const Bytes kGetKey = {0x00, 0x47, 0x47, 0x4B, 0x80};
const Bytes kSessionKey = {0x31, 0x52, 0x73, 0x94, 0xB5, 0xD6, 0xF7, 0x18};

// The returned applet holds its own copy of the reply, so a temporary may be passed in. It ignores
// the command, which means it also answers any set-up command that Open sends while it is
// installed.
SimCard::Applet Answer(const Bytes& reply)
{
    return [reply](const Bytes&) { return reply; };
}

// Distinct nonzero bytes, so that padding shows as the zeros behind them.
Bytes Command(uint32_t n)
{
    Bytes cmd(n);
    // The values run from 1 to 251 and then start again, so index 250 holds 251 and index 251
    // holds 1. Zero never occurs, and the period does not line up with 64-byte blocks, so a block
    // sent twice or left out would show in the comparison.
    for (uint32_t i = 0; i < n; ++i)
        cmd[i] = static_cast<uint8_t>(i % 251 + 1);
    return cmd;
}

// The reply is filled with 0xA5 first and cut to the returned length only on success. After a
// failure it keeps its full capacity, so a caller must look at the result before it reads the
// reply as card data.
uint32_t Send(CKeyDevice& device, const Bytes& cmd, Bytes* reply, uint32_t capacity = 64)
{
    reply->assign(capacity, 0xA5);
    uint32_t len = capacity;
    const uint32_t r = device.SendToCOS(cmd.data(), static_cast<uint32_t>(cmd.size()), reply->data(), &len,
                                        kDeviceTimeoutMs);
    if (r == 0)
        reply->resize(len);
    return r;
}

// ---- the T=1 exchange

TEST(PcscExchange, TheCardGetsTheCommandPaddedPastEachSixtyFourByteBoundary)
{
    CSimulatedCardService service;
    service.AddReader(kReader).applet = Answer(FromHex("90 00"));
    CPcscDevice device(kReader.c_str());
    ASSERT_EQ(0u, device.Open());
    const struct {
        uint32_t cmdLen;
        uint32_t sent;
    } cases[] = {{5, 5}, {54, 54}, {55, 80}, {69, 80}, {70, 70}, {119, 144}, {118, 118}, {5110, 5110}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cmdLen);
        const Bytes cmd = Command(c.cmdLen);
        Bytes reply;
        ASSERT_EQ(0u, Send(device, cmd, &reply));
        EXPECT_EQ("90 00", ToHex(reply));
        ASSERT_FALSE(service.Transmissions().empty());
        const CSimulatedCardService::Transmission& t = service.Transmissions().back();
        // Building the expected bytes from the command and filling up with zeros checks the
        // content of the padding as well as its length.
        Bytes expected = cmd;
        expected.resize(c.sent, 0x00);
        EXPECT_EQ(expected, t.sent);
        EXPECT_EQ(kScardProtocolT1, t.pci.protocol);
        EXPECT_EQ(64u, t.capacity) << "the caller's capacity goes to the service";
    }
}

// The bound applies to the padded length. 5111 and 5125 lie around the boundary at 5120 and would
// both grow to 5136, while 5126 needs no padding and is too long by itself. 70000 would become
// 4464 if it were cut to sixteen bits, so it also shows that the length is compared in full width.
TEST(PcscExchange, ACommandWhosePaddedLengthExceedsTheSendBufferIsRefusedWithNoCall)
{
    CSimulatedCardService service;
    service.AddReader(kReader).applet = Answer(FromHex("90 00"));
    CPcscDevice device(kReader.c_str());
    ASSERT_EQ(0u, device.Open());
    for (uint32_t cmdLen : {5111u, 5125u, 5126u, 70000u}) {
        SCOPED_TRACE(cmdLen);
        Bytes reply(16, 0xA5);
        // The buffer has 16 bytes but only 8 are offered, so the untouched 0xA5 in the second half
        // shows that clearing stops at the caller's capacity.
        uint32_t len = 8;
        const Bytes cmd = Command(cmdLen);
        EXPECT_EQ(CKR_ARGUMENTS_BAD,
                  device.SendToCOS(cmd.data(), cmdLen, reply.data(), &len, kDeviceTimeoutMs));
        EXPECT_EQ(8u, len);
        EXPECT_EQ("00 00 00 00 00 00 00 00 A5 A5 A5 A5 A5 A5 A5 A5", ToHex(reply)) << "cleared all the same";
    }
    EXPECT_TRUE(service.Transmissions().empty());
}

// The capacity is cleared and stays cleared on failure, so a caller that ignores the result finds
// no part of a card reply. The length changes only when the service asks for more room, where it
// becomes the needed 300; in the two device errors it stays 8.
TEST(PcscExchange, TheCallersCapacityHoldsZerosAfterAFailedExchange)
{
    const struct {
        const char* name;
        std::function<void(CSimulatedCardService&)> fail;
        uint32_t expected;
    } cases[] = {
        {"the service fails", [](CSimulatedCardService& s) { s.FailTransmit(kSimRemovedCard); },
         CKR_DEVICE_ERROR},
        {"it writes a part and claims more than the capacity",
         [](CSimulatedCardService& s) { s.NextReplyClaims(9); }, CKR_DEVICE_ERROR},
        {"it needs more room", [](CSimulatedCardService& s) { s.NextReplyNeeds(300); }, CKR_BUFFER_TOO_SMALL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CSimulatedCardService service;
        service.AddReader(kReader).applet = Answer(FromHex("01 02 03 04 05 06 90 00"));
        CPcscDevice device(kReader.c_str());
        ASSERT_EQ(0u, device.Open());
        // The failure is armed only after Open has succeeded, so that it hits the exchange under
        // test.
        c.fail(service);
        // Four bytes more than the offered capacity act as a guard against writes past it.
        Bytes reply(12, 0xA5);
        uint32_t len = 8;
        EXPECT_EQ(c.expected,
                  device.SendToCOS(kSignatureCommand.data(), 5, reply.data(), &len, kDeviceTimeoutMs));
        EXPECT_EQ("00 00 00 00 00 00 00 00 A5 A5 A5 A5", ToHex(reply));
        EXPECT_EQ(c.expected == CKR_BUFFER_TOO_SMALL ? 300u : 8u, len);
    }
}

// Each call leaves out a single pointer, so each check is shown by itself. The length must still
// be 8 afterwards, as a null reply buffer is an error here and not a question for the needed
// length.
TEST(PcscExchange, NullReplyPointersAreRefusedBeforeAnythingIsTouched)
{
    CSimulatedCardService service;
    service.AddReader(kReader).applet = Answer(FromHex("90 00"));
    CPcscDevice device(kReader.c_str());
    ASSERT_EQ(0u, device.Open());
    uint8_t reply[8];
    uint32_t len = sizeof(reply);
    EXPECT_EQ(CKR_ARGUMENTS_BAD,
              device.SendToCOS(kSignatureCommand.data(), 5, nullptr, &len, kDeviceTimeoutMs));
    EXPECT_EQ(sizeof(reply), len);
    EXPECT_EQ(CKR_ARGUMENTS_BAD,
              device.SendToCOS(kSignatureCommand.data(), 5, reply, nullptr, kDeviceTimeoutMs));
    EXPECT_EQ(CKR_ARGUMENTS_BAD, device.SendToCOS(nullptr, 5, reply, &len, kDeviceTimeoutMs));
    EXPECT_TRUE(service.Transmissions().empty());
}

// Connecting succeeds under either protocol, but the exchange names T=1 whatever the card chose.
// The mismatch therefore shows up at the first command and not in Open, and the service still
// records the attempt with the protocol it was given.
TEST(PcscExchange, ACardThatChoseTZeroFailsEveryExchangeUnderTheTOneInformation)
{
    CSimulatedCardService service;
    SimCard& card = service.AddReader(kReader);
    card.protocol = kScardProtocolT0;
    card.applet = Answer(FromHex("90 00"));
    CPcscDevice device(kReader.c_str());
    ASSERT_EQ(0u, device.Open()) << "the connect offers both protocols";
    Bytes reply;
    EXPECT_EQ(CKR_DEVICE_ERROR, Send(device, kSignatureCommand, &reply));
    ASSERT_EQ(1u, service.Transmissions().size());
    EXPECT_EQ(kScardProtocolT1, service.Transmissions()[0].pci.protocol);
}

TEST(PcscExchange, TransmitReachesTheCardThroughTheExchange)
{
    CSimulatedCardService service;
    // Only the exact command gets data and everything else gets 6D 00, so the data in the reply
    // proves that the command arrived unchanged. This class has no session object, which is why
    // GetSM is null at the end.
    service.AddReader(kReader).applet = [](const Bytes& apdu) {
        return apdu == Bytes{0x80, 0xFC, 0x02, 0x00, 0x04} ? FromHex("FE 00 00 91 90 00") : FromHex("6D 00");
    };
    CPcscDevice device(kReader.c_str());
    ASSERT_EQ(0u, device.Open());
    uint8_t reply[8] = {};
    uint32_t len = sizeof(reply);
    ASSERT_EQ(0u, device.TransmitApdu(kSignatureCommand.data(), 5, reply, &len, 0, kDeviceTimeoutMs));
    EXPECT_EQ("FE 00 00 91 90 00", ToHex(Bytes(reply, reply + len)));
    EXPECT_EQ(nullptr, device.GetSM());
}

// ---- opening and closing, for every class that connects the same way

typedef std::function<std::unique_ptr<CKeyDevice>(const std::wstring& reader)> DeviceMaker;

// Pairs a class name, used to trace a failing case, with a maker that builds a closed device for a
// reader. The tests hold the result as a CKeyDevice, so they use only what the classes share.
struct ConnectingClass {
    const char* name;
    DeviceMaker make;
};

// A class listed here runs through all the open and close tests below and through the transport
// contract. The makers pass the reader name alone, so the secure class is built with its default
// service and key material.
std::vector<ConnectingClass> ConnectingClasses()
{
    return {
        {"CPcscDevice",
         [](const std::wstring& r) { return std::unique_ptr<CKeyDevice>(new CPcscDevice(r.c_str())); }},
        {"CPcscDeviceEx",
         [](const std::wstring& r) { return std::unique_ptr<CKeyDevice>(new CPcscDeviceEx(r.c_str())); }},
        {"CPcscSecureDevice",
         [](const std::wstring& r) { return std::unique_ptr<CKeyDevice>(new CPcscSecureDevice(r.c_str())); }},
    };
}

// The device is destroyed inside the loop body, before the counts are read, so the destructor is
// held to the same rule as Close: with nothing open, no context is established and nothing is
// disconnected.
TEST(PcscOpenClose, CloseOfADeviceNeverOpenedReturnsZeroAndCallsNothing)
{
    for (const ConnectingClass& c : ConnectingClasses()) {
        SCOPED_TRACE(c.name);
        CSimulatedCardService service;
        service.AddReader(kReader);
        std::unique_ptr<CKeyDevice> device = c.make(kReader);
        EXPECT_EQ(0u, device->Close());
        device.reset();
        EXPECT_EQ(0u, service.ContextsEstablished());
        EXPECT_TRUE(service.Disconnects().empty());
    }
}

// Open works in two steps, context and then card, and a failure in the second does not undo the
// first. The next Open reuses the context, so two failed tries establish just one, and Close has
// to release it even though no card was ever connected.
TEST(PcscOpenClose, AFailedConnectGivesFiveAndCloseReleasesItsContext)
{
    for (const ConnectingClass& c : ConnectingClasses()) {
        SCOPED_TRACE(c.name);
        CSimulatedCardService service;
        service.AddEmptyReader(kReader);
        std::unique_ptr<CKeyDevice> device = c.make(kReader);
        EXPECT_EQ(CKR_GENERAL_ERROR, device->Open());
        EXPECT_EQ(1u, service.LiveContexts()) << "what succeeded stays";
        EXPECT_EQ(CKR_GENERAL_ERROR, device->Open()) << "a second try keeps its context";
        EXPECT_EQ(1u, service.ContextsEstablished());
        EXPECT_EQ(0u, device->Close());
        EXPECT_EQ(0u, service.LiveContexts());
        EXPECT_EQ(1u, service.ContextsReleased());
    }
}

TEST(PcscOpenClose, NoContextGivesFive)
{
    for (const ConnectingClass& c : ConnectingClasses()) {
        SCOPED_TRACE(c.name);
        CSimulatedCardService service;
        service.AddReader(kReader);
        // Failing from index 0 makes the very first attempt fail. Open has to stop there, so no
        // connect is counted.
        service.FailEstablishFrom(0);
        std::unique_ptr<CKeyDevice> device = c.make(kReader);
        EXPECT_EQ(CKR_GENERAL_ERROR, device->Open());
        EXPECT_EQ(0u, service.Connects());
    }
}

// Follows one object through its whole life. An Open while connected returns 0 without a new
// context or connect; Close disconnects and leaves the card as it is; a second Close does nothing;
// and a later Open connects afresh, which brings the connects to 2. The destructor then has to
// give back both the context and the card handle.
TEST(PcscOpenClose, ASecondOpenDoesNotReconnectAndCloseLeavesTheCard)
{
    for (const ConnectingClass& c : ConnectingClasses()) {
        SCOPED_TRACE(c.name);
        CSimulatedCardService service;
        service.AddReader(kReader);
        std::unique_ptr<CKeyDevice> device = c.make(kReader);
        ASSERT_EQ(0u, device->Open());
        ASSERT_EQ(0u, device->Open());
        EXPECT_EQ(1u, service.ContextsEstablished());
        EXPECT_EQ(1u, service.Connects());
        EXPECT_EQ(0u, device->Close());
        EXPECT_EQ(std::vector<uint32_t>{kScardLeaveCard}, service.Disconnects());
        EXPECT_EQ(0u, service.LiveContexts());
        EXPECT_EQ(0u, device->Close()) << "closed twice";
        ASSERT_EQ(0u, device->Open()) << "and open again";
        EXPECT_EQ(2u, service.Connects());
        device.reset();
        EXPECT_EQ(0u, service.LiveContexts()) << "destroying the object closes it";
        EXPECT_EQ(0u, service.LiveCards());
    }
}

// Close disconnects the card before it releases the context and stops at the first error. Both
// then stay live, so the object can go on sending, and a later Close can finish the work once the
// disconnect succeeds.
TEST(PcscOpenClose, AFailedDisconnectGivesFiveAndChangesNothing)
{
    for (const ConnectingClass& c : ConnectingClasses()) {
        SCOPED_TRACE(c.name);
        CSimulatedCardService service;
        // The secure class sends GET KEY during Open. Answering it with 6D 00 lets Open succeed
        // with no session key, so the same plain command afterwards works for every class in the
        // table.
        service.AddReader(kReader).applet = [](const Bytes& apdu) {
            return apdu == kGetKey ? FromHex("6D 00") : FromHex("90 00");
        };
        std::unique_ptr<CKeyDevice> device = c.make(kReader);
        ASSERT_EQ(0u, device->Open());
        service.FailDisconnect(kSimInvalidHandle);
        EXPECT_EQ(CKR_GENERAL_ERROR, device->Close());
        EXPECT_EQ(1u, service.LiveContexts());
        EXPECT_EQ(1u, service.LiveCards());
        Bytes reply;
        EXPECT_EQ(0u, Send(*device, kSignatureCommand, &reply)) << "still connected";
        service.FailDisconnect(0);
        EXPECT_EQ(0u, device->Close());
        EXPECT_EQ(0u, service.LiveContexts());
    }
}

// ---- the type-37 session

class PcscSecure : public testing::Test {
  protected:
    // The device's key material gets the modulus of the same RSA pair that the tests give to
    // HandOutSessionKey. The two must belong together, or the session key handed out by the card
    // could not be recovered. Until a test asks for keys, the applet answers GET KEY with 6D 00.
    PcscSecure()
    {
        m_material.SetModulus(keydev::SessionClass::PcscSecure, CTestRsaKey::Pair(1).n);
        m_service.AddReader(kReader).applet = [](const Bytes& apdu) {
            return apdu == Bytes{0x80, 0xFC, 0x02, 0x00, 0x04} ? FromHex("FE 00 00 91 90 00")
                                                               : FromHex("6D 00");
        };
    }

    // Counts only transmissions equal to the plain five bytes, so a GET KEY that was wrapped or
    // padded would be missed and the count would come out too low.
    size_t GetKeysSent() const
    {
        size_t n = 0;
        for (const auto& t : m_service.Transmissions())
            n += t.sent == kGetKey ? 1 : 0;
        return n;
    }

    // Goes through TransmitApdu, the path that applies the session, whereas Send above uses
    // SendToCOS directly. On failure the reply is emptied, so no bytes of a failed call can pass
    // for an answer.
    uint16_t Signature(CKeyDevice& device, Bytes* reply)
    {
        reply->assign(8, 0);
        uint32_t len = 8;
        const uint16_t r =
            device.TransmitApdu(kSignatureCommand.data(), 5, reply->data(), &len, 0, kDeviceTimeoutMs);
        reply->resize(r == 0 ? len : 0);
        return r;
    }

    // The device in a test is a local of the test body, so it is destroyed before these members
    // and can still close against the service and use the material.
    CSimulatedCardService m_service;
    CTestKeyMaterial m_material;
};

// Checks the session from both ends: the device has to report a valid key, and the bytes sent must
// equal what SimWrap computes independently from the same key. The record keeps the wrapped bytes
// in sent and the command recovered from them in apdu, so both can be compared.
TEST_F(PcscSecure, GetKeySetsTheKeyAndTheNextCommandGoesKeyChained)
{
    m_service.HandOutSessionKey(kReader, CTestRsaKey::Pair(1), kSessionKey);
    CPcscSecureDevice device(kReader.c_str(), CSimulatedCardService::Api(), m_material);
    ASSERT_EQ(0u, device.Open());
    ASSERT_EQ(1u, m_service.Transmissions().size());
    EXPECT_EQ(kGetKey, m_service.Transmissions()[0].sent) << "GET KEY goes in plain";
    ASSERT_NE(nullptr, device.GetSM());
    EXPECT_FALSE(device.GetSM()->IsKeyInvalid());

    Bytes reply;
    ASSERT_EQ(0u, Signature(device, &reply));
    EXPECT_EQ("FE 00 00 91 90 00", ToHex(reply));
    const CSimulatedCardService::Transmission& t = m_service.Transmissions().back();
    EXPECT_TRUE(t.secure);
    EXPECT_EQ(kSignatureCommand, t.apdu);
    EXPECT_EQ(SimWrap(kSessionKey, kSignatureCommand), t.sent) << "the card's OpenSSL chain";
    EXPECT_EQ(kScardProtocolT1, t.pci.protocol);
}

// 6D 00 to GET KEY counts as a key without sessions and not as an error: Open returns 0. The
// session object exists all the same, only with its key marked invalid, so a caller has to ask
// IsKeyInvalid and cannot take a non-null GetSM as a sign of protection.
TEST_F(PcscSecure, AKeyThatAnswersSixDZeroZeroLeavesANewObjectInPlain)
{
    CPcscSecureDevice device(kReader.c_str(), CSimulatedCardService::Api(), m_material);
    ASSERT_EQ(0u, device.Open());
    EXPECT_EQ(1u, GetKeysSent());
    EXPECT_TRUE(device.GetSM()->IsKeyInvalid());
    Bytes reply;
    ASSERT_EQ(0u, Signature(device, &reply));
    EXPECT_EQ("FE 00 00 91 90 00", ToHex(reply));
    EXPECT_FALSE(m_service.Transmissions().back().secure);
    EXPECT_EQ(kSignatureCommand, m_service.Transmissions().back().sent);
}

// Close does not drop the session key. The second Open asks again, which makes two GET KEYs, but
// 6D 00 leaves the earlier key in place, so commands are still wrapped under it. A change that
// clears the key in Close or on 6D 00 would send this command in plain.
TEST_F(PcscSecure, AReusedObjectRunsTheSetUpAgainAndKeepsItsKeyWhenTheKeyAnswersSixDZeroZero)
{
    m_service.HandOutSessionKey(kReader, CTestRsaKey::Pair(1), kSessionKey);
    CPcscSecureDevice device(kReader.c_str(), CSimulatedCardService::Api(), m_material);
    ASSERT_EQ(0u, device.Open());
    ASSERT_EQ(0u, device.Close());
    m_service.StopHandingOutKeys(kReader);
    ASSERT_EQ(0u, device.Open());
    EXPECT_EQ(2u, GetKeysSent());
    Bytes reply;
    ASSERT_EQ(0u, Signature(device, &reply));
    EXPECT_EQ("FE 00 00 91 90 00", ToHex(reply));
    EXPECT_TRUE(m_service.Transmissions().back().secure) << "under the key of the first set-up";
    EXPECT_EQ(SimWrap(kSessionKey, kSignatureCommand), m_service.Transmissions().back().sent);
}

// Any status other than the accepted ones fails Open, which returns the card's status word with
// SESSION_SW_FLAG set. The card stays connected, so the second Open skips the connect and repeats
// only the set-up: one connect, two GET KEYs, and the same error both times.
TEST_F(PcscSecure, TheSetUpRunsOnAConnectedObjectAndItsFailureIsTheResult)
{
    m_service.Card(kReader).applet = Answer(FromHex("6A 82"));
    CPcscSecureDevice device(kReader.c_str(), CSimulatedCardService::Api(), m_material);
    EXPECT_EQ(keydev::SESSION_SW_FLAG | 0x6A82u, device.Open());
    EXPECT_EQ(keydev::SESSION_SW_FLAG | 0x6A82u, device.Open());
    EXPECT_EQ(1u, m_service.Connects());
    EXPECT_EQ(2u, GetKeysSent());
}

// ---- TransmitGetSW

struct StatusCase {
    const char* name;
    Bytes reply;  // the card's
    int capacity; // -1: null respLen
    bool nullResp;
    uint16_t expected;
    int lengthAfter; // -1: unchanged
    Bytes copied;    // what resp holds
};

// Takes the call as a function so that the cases do not depend on the device class. The service
// and the reader must be the ones the device was opened on, since the applet is exchanged for each
// case.
void RunStatusCases(const std::function<uint16_t(const uint8_t*, uint32_t, uint8_t*, uint32_t*)>& getSW,
                    CSimulatedCardService& service, const std::wstring& reader)
{
    // The last two bytes become the result and the rest is data, so 01 02 03 90 00 gives 0x9000
    // and length 3. A reply under two bytes has no status word and gives 0xFFFF with the length
    // unchanged. With capacity 2 the result is still 0x9000, nothing is copied and the length says
    // 3, so the caller has to compare the length with its capacity to notice the missing data.
    const StatusCase cases[] = {
        {"data and 9000", FromHex("01 02 03 90 00"), 8, false, 0x9000, 3, FromHex("01 02 03")},
        {"status word alone", FromHex("6A 82"), 8, false, 0x6A82, 0, Bytes()},
        {"one byte", FromHex("90"), 8, false, 0xFFFF, -1, Bytes()},
        {"empty reply", Bytes(), 8, false, 0xFFFF, -1, Bytes()},
        {"null reply length", FromHex("01 02 03 90 00"), -1, false, 0x9000, -1, Bytes()},
        {"short buffer is not reported", FromHex("01 02 03 90 00"), 2, false, 0x9000, 3, Bytes()},
        {"null reply buffer", FromHex("01 02 03 61 10"), 8, true, 0x6110, 3, Bytes()},
    };
    for (const StatusCase& c : cases) {
        SCOPED_TRACE(c.name);
        service.Card(reader).applet = Answer(c.reply);
        Bytes resp(8, 0xA5);
        // A negative capacity stands for a null length pointer; len is then only a placeholder and
        // is not checked after the call.
        uint32_t len = c.capacity < 0 ? 0 : static_cast<uint32_t>(c.capacity);
        const uint32_t before = len;
        EXPECT_EQ(c.expected, getSW(kSignatureCommand.data(), 5, c.nullResp ? nullptr : resp.data(),
                                    c.capacity < 0 ? nullptr : &len));
        if (c.capacity >= 0) {
            EXPECT_EQ(c.lengthAfter < 0 ? before : static_cast<uint32_t>(c.lengthAfter), len);
        }
        Bytes expected = c.copied;
        expected.resize(8, 0xA5);
        EXPECT_EQ(ToHex(expected), ToHex(resp));
        EXPECT_EQ(kSignatureCommand, service.Transmissions().back().sent) << "in plain, one command";
    }
    // A failed exchange gives the same 0xFFFF as a reply too short for a status word, so the
    // result alone does not tell the two apart. The length stays as the caller set it.
    service.FailTransmit(kSimTimeout);
    uint8_t resp[8];
    uint32_t len = sizeof(resp);
    EXPECT_EQ(0xFFFF, getSW(kSignatureCommand.data(), 5, resp, &len));
    EXPECT_EQ(sizeof(resp), len);
}

TEST(PcscTransmitGetSW, TheStatusWordComesApartFromTheData)
{
    CSimulatedCardService service;
    service.AddReader(kReader);
    CPcscDeviceEx device(kReader.c_str());
    ASSERT_EQ(0u, device.Open());
    RunStatusCases(
        [&device](const uint8_t* cmd, uint32_t cmdLen, uint8_t* resp, uint32_t* respLen) {
            return device.TransmitGetSW(cmd, cmdLen, resp, respLen, kDeviceTimeoutMs);
        },
        service, kReader);
}

// TransmitGetSW bypasses the session even when a valid key is set. A command that needs the
// session's protection has to go through TransmitApdu instead.
TEST_F(PcscSecure, TransmitGetSWGoesInPlainUnderAKeyedSession)
{
    m_service.HandOutSessionKey(kReader, CTestRsaKey::Pair(1), kSessionKey);
    CPcscSecureDevice device(kReader.c_str(), CSimulatedCardService::Api(), m_material);
    ASSERT_EQ(0u, device.Open());
    ASSERT_FALSE(device.GetSM()->IsKeyInvalid());
    m_service.Card(kReader).applet = Answer(FromHex("6A 82"));
    uint8_t resp[8];
    uint32_t len = sizeof(resp);
    EXPECT_EQ(0x6A82, device.TransmitGetSW(kSignatureCommand.data(), 5, resp, &len, kDeviceTimeoutMs));
    EXPECT_EQ(0u, len);
    EXPECT_FALSE(m_service.Transmissions().back().secure);
}

// ---- the transport contract

class CPcscHarness : public CTransportHarness {
  public:
    explicit CPcscHarness(DeviceMaker make) : m_make(make) {}

    void Reset() override
    {
        // The old device goes first because its destructor closes against the old service. The old
        // service is then destroyed by a separate reset, since reset(new ...) alone would build
        // the new one while the old one still lived. Open runs before the contract installs any
        // reply, so the set-up of the secure class never sees one.
        m_device.reset();
        m_service.reset();
        m_service.reset(new CSimulatedCardService);
        m_service->AddReader(kReader);
        m_device = m_make(kReader);
        ASSERT_EQ(0u, m_device->Open());
    }
    void PeerAnswers(const std::vector<uint8_t>& reply) override
    {
        m_service->Card(kReader).applet = Answer(reply);
    }
    void PeerClaims(uint32_t length) override { m_service->NextReplyNeeds(length); }
    // The card sends 37 bytes while the service reports 4161, so a transport that trusted the
    // reported length would return bytes that never came.
    void PeerClaimsMoreThanItSends() override
    {
        PeerAnswers(transport_contract::Pattern(37));
        m_service->NextReplyClaims(4161);
    }
    void PeerIsSilent() override { m_service->FailTransmit(kSimTimeout); }
    uint32_t SendToCOS(const uint8_t* cmd, uint32_t cmdLen, uint8_t* resp, uint32_t* respLen) override
    {
        return m_device->SendToCOS(cmd, cmdLen, resp, respLen, kDeviceTimeoutMs);
    }
    uint32_t LargestReply() const override { return keydev::kApduReplyMax; }
    // A null reply buffer is refused as a bad argument, so the contract must not expect a length
    // from it.
    bool NullReplyAsksLength() const override { return false; }
    // The exchange zeroes the whole offered capacity before it sends, so the contract has to
    // expect zeros after a failure and not the caller's old bytes.
    bool ClearsCapacity() const override { return true; }
    // The service bounds its own waits; the exchange adds none.
    uint64_t WaitedMs() const override { return 0; }
    uint64_t WaitBoundMs() const override { return 0; }
    // Reports each violation as a non-fatal failure, so one run lists them all.
    void CheckPeer() override
    {
        for (const std::string& v : m_service->Violations())
            ADD_FAILURE() << "simulated card service: " << v;
    }

  private:
    DeviceMaker m_make;
    // Declared before the device so that it is destroyed after it; the device still closes its
    // handles when it goes.
    std::unique_ptr<CSimulatedCardService> m_service;
    std::unique_ptr<CKeyDevice> m_device;
};

TEST(PcscContract, EveryConnectingClassKeepsTheTransportContract)
{
    for (const ConnectingClass& c : ConnectingClasses()) {
        SCOPED_TRACE(c.name);
        CPcscHarness harness(c.make);
        transport_contract::Run(harness);
    }
}

// ---- the reader's pipe device, as far as its card channel goes

const Bytes kGetPipeBase = {0x80, 0xCA, 0x00, 0x01, 0x00};

class PcscPipeChannel : public testing::Test {
  protected:
    // The pipe device sends its GET DATA under the T=0 information, so the card has to have chosen
    // T=0 for the exchange to get through.
    PcscPipeChannel() { m_service.AddReader(kReader).protocol = kScardProtocolT0; }

    void BaseAnswer(const Bytes& reply) { m_service.Card(kReader).applet = Answer(reply); }

    CSimulatedCardService m_service;
};

// A base path must follow 90 00 at the end of the reply and begin with the device prefix, written
// with a dot or a question mark. Behind that prefix, UNC as a whole component is refused in either
// case and with either slash, as Windows would take it to a network share; UNCLE is an ordinary
// device name and passes.
TEST(PcscPipeBasePath, TheGetDataReplyByItsLengthStatusAndPath)
{
    const auto Path = [](const std::string& text) {
        Bytes reply(text.begin(), text.end());
        reply.push_back(0x90);
        reply.push_back(0x00);
        return reply;
    };
    const struct {
        const char* name;
        Bytes reply;
        uint32_t expected;
        std::wstring path;
    } cases[] = {
        {"a pipe path", Path("\\\\.\\pipe\\reader7"), 0, L"\\\\.\\pipe\\reader7"},
        {"a device interface path", Path("\\\\?\\usb#vid_1234&pid_0001#5#{guid}"), 0,
         L"\\\\?\\usb#vid_1234&pid_0001#5#{guid}"},
        {"text ends at its first zero", FromHex("5C 5C 2E 5C 41 00 42 42 90 00"), 0, L"\\\\.\\A"},
        {"status word alone: no path", FromHex("90 00"), CKR_DEVICE_ERROR, L""},
        {"one byte", FromHex("90"), CKR_DEVICE_ERROR, L""},
        {"empty", Bytes(), CKR_DEVICE_ERROR, L""},
        {"another status", FromHex("6D 00"), CKR_DEVICE_ERROR, L""},
        {"9000 not at the end", FromHex("90 00 5C 5C"), CKR_DEVICE_ERROR, L""},
        {"a share", Path("\\\\server\\share\\reader"), CKR_DEVICE_ERROR, L""},
        {"a share behind the long prefix", Path("\\\\?\\UNC\\server\\share"), CKR_DEVICE_ERROR, L""},
        {"the same in lower case, forward slash", Path("\\\\.\\unc/server/share"), CKR_DEVICE_ERROR, L""},
        {"the object manager's way to a share", Path("\\\\?\\GLOBALROOT\\Device\\Mup\\server\\share"),
         CKR_DEVICE_ERROR, L""},
        {"a relative path", Path("pipe\\reader7"), CKR_DEVICE_ERROR, L""},
        {"a drive path", Path("C:\\reader"), CKR_DEVICE_ERROR, L""},
        {"the prefix alone", Path("\\\\.\\"), CKR_DEVICE_ERROR, L""},
        {"a device named like the prefix's word", Path("\\\\.\\UNCLE"), 0, L"\\\\.\\UNCLE"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting from a known text shows that a refused reply leaves the caller's path as it
        // was.
        std::wstring path = L"unchanged";
        EXPECT_EQ(c.expected,
                  keydev::ParsePipeBasePath(c.reply.data(), static_cast<uint32_t>(c.reply.size()), &path));
        EXPECT_TRUE(path == (c.expected == 0 ? c.path : std::wstring(L"unchanged")));
    }
    // The four characters of the prefix and 254 times x make 258, and the status word brings the
    // reply to 260 bytes. The whole text has to come back, with nothing cut off.
    Bytes longest = Path(std::string(258, 'x').replace(0, 4, "\\\\.\\"));
    std::wstring path;
    EXPECT_EQ(0u, keydev::ParsePipeBasePath(longest.data(), 260, &path));
    EXPECT_EQ(258u, path.size());
    longest.insert(longest.begin(), 'x');
    EXPECT_EQ(CKR_DEVICE_ERROR, keydev::ParsePipeBasePath(longest.data(), 261, &path));
}

// The 6D 00 ends Open right after the GET DATA, before any pipe is tried, so the card steps can be
// checked alone: connect, reset through a reconnect, then one command. A failed Open leaves the
// card connected, and a retry repeats only the command. Close powers the card down, unlike the
// other classes, which leave it as it is.
TEST_F(PcscPipeChannel, OpenResetsTheCardAndAsksForTheBaseUnderTheTZeroInformation)
{
    BaseAnswer(FromHex("6D 00"));
    CPcscPipeDevice device(kReader.c_str());
    EXPECT_EQ(CKR_DEVICE_ERROR, device.Open());
    EXPECT_EQ(1u, m_service.Connects());
    EXPECT_EQ(std::vector<uint32_t>{kScardResetCard}, m_service.Reconnects());
    ASSERT_EQ(1u, m_service.Transmissions().size());
    EXPECT_EQ(kGetPipeBase, m_service.Transmissions()[0].sent);
    EXPECT_EQ(kScardProtocolT0, m_service.Transmissions()[0].pci.protocol);
    EXPECT_EQ(268u, m_service.Transmissions()[0].capacity);
    EXPECT_FALSE(device.PipesOpen());

    EXPECT_EQ(CKR_DEVICE_ERROR, device.Open()) << "connected: no second connect or reset";
    EXPECT_EQ(1u, m_service.Connects());
    EXPECT_EQ(1u, m_service.Reconnects().size());
    EXPECT_EQ(2u, m_service.Transmissions().size()) << "but the base path is asked again";

    EXPECT_EQ(0u, device.Close());
    EXPECT_EQ(std::vector<uint32_t>{kScardUnpowerCard}, m_service.Disconnects());
    EXPECT_EQ(0u, m_service.LiveContexts());
}

// The card holds a well-formed path with 90 00, so the reply's content is not what fails here. The
// exchange names T=0 whatever protocol was chosen, the reverse of the T=1 classes above.
TEST_F(PcscPipeChannel, ACardThatChoseTOneFailsTheGetDataUnderTheTZeroInformation)
{
    m_service.Card(kReader).protocol = kScardProtocolT1;
    BaseAnswer(FromHex("5C 5C 2E 5C 70 69 70 65 5C 72 90 00"));
    CPcscPipeDevice device(kReader.c_str());
    EXPECT_EQ(CKR_DEVICE_ERROR, device.Open());
    ASSERT_EQ(1u, m_service.Transmissions().size());
    EXPECT_EQ(kScardProtocolT0, m_service.Transmissions()[0].pci.protocol);
}

// Here even a missing context or card gives CKR_DEVICE_ERROR, where the other classes return
// CKR_GENERAL_ERROR. The connects column shows how far Open came: 0 when the context fails, 1 when
// the reset or the exchange does. However far it came, Close has to leave no context or card
// behind.
TEST(PcscPipeChannelFailure, EveryFailureOfTheCardChannelIsDeviceError)
{
    const struct {
        const char* name;
        std::function<void(CSimulatedCardService&)> fail;
        uint32_t connects;
    } cases[] = {
        {"no context", [](CSimulatedCardService& s) { s.FailEstablishFrom(0); }, 0},
        {"no reset", [](CSimulatedCardService& s) { s.FailReconnect(kSimRemovedCard); }, 1},
        {"no exchange", [](CSimulatedCardService& s) { s.FailTransmit(kSimRemovedCard); }, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CSimulatedCardService service;
        service.AddReader(kReader).protocol = kScardProtocolT0;
        service.Card(kReader).applet = Answer(FromHex("5C 5C 2E 5C 70 69 70 65 5C 72 90 00"));
        c.fail(service);
        CPcscPipeDevice device(kReader.c_str());
        EXPECT_EQ(CKR_DEVICE_ERROR, device.Open());
        EXPECT_EQ(c.connects, service.Connects());
        EXPECT_FALSE(device.PipesOpen());
        EXPECT_EQ(0u, device.Close());
        EXPECT_EQ(0u, service.LiveContexts());
        EXPECT_EQ(0u, service.LiveCards());
    }
    CSimulatedCardService service;
    // An empty reader fails at the connect, so there is no card to reset and no reconnect may be
    // tried.
    service.AddEmptyReader(kReader);
    CPcscPipeDevice device(kReader.c_str());
    EXPECT_EQ(CKR_DEVICE_ERROR, device.Open()) << "no card";
    EXPECT_TRUE(service.Reconnects().empty());
}

// With nothing kept, the call succeeds, sets both lengths to 0 and leaves the buffers alone. A
// null in any of the four places gives the too-small error; it does not work as a length query.
TEST_F(PcscPipeChannel, BeforeAnyExchangeTheKeptCopiesAreEmpty)
{
    CPcscPipeDevice device(kReader.c_str());
    uint8_t cmd[4] = {0xA5, 0xA5, 0xA5, 0xA5};
    uint8_t resp[4] = {0xA5, 0xA5, 0xA5, 0xA5};
    uint32_t cmdLen = sizeof(cmd);
    uint32_t respLen = sizeof(resp);
    EXPECT_EQ(0u, device.GetLastApdu(cmd, &cmdLen, resp, &respLen));
    EXPECT_EQ(0u, cmdLen);
    EXPECT_EQ(0u, respLen);
    EXPECT_EQ("A5 A5 A5 A5", ToHex(Bytes(cmd, cmd + 4)));
    // The successful call set both lengths to 0, so they are set to 4 again; finding 4 at the end
    // shows that no refused call wrote to either.
    cmdLen = respLen = 4;
    EXPECT_EQ(keydev::APDU_E_BUFFER_TOO_SMALL, device.GetLastApdu(cmd, nullptr, resp, &respLen));
    EXPECT_EQ(keydev::APDU_E_BUFFER_TOO_SMALL, device.GetLastApdu(cmd, &cmdLen, resp, nullptr));
    EXPECT_EQ(keydev::APDU_E_BUFFER_TOO_SMALL, device.GetLastApdu(nullptr, &cmdLen, resp, &respLen));
    EXPECT_EQ(keydev::APDU_E_BUFFER_TOO_SMALL, device.GetLastApdu(cmd, &cmdLen, nullptr, &respLen));
    EXPECT_EQ(4u, cmdLen);
    EXPECT_EQ(4u, respLen);
}

// ---- the pipe frames

TEST(PcscPipeFrames, TheRequestCarriesTheLengthHighByteFirst)
{
    // The length 0x1234 has two different bytes, so a swapped order would show as 34 12. The frame
    // is six bytes longer than the command, four of header and two of length, and the caller has
    // to provide that room.
    const Bytes cmd = Command(0x1234);
    Bytes frame(cmd.size() + 6, 0xA5);
    keydev::BuildPipeRequest(cmd.data(), static_cast<uint32_t>(cmd.size()), frame.data());
    EXPECT_EQ("52 36 00 02 12 34", ToHex(Bytes(frame.begin(), frame.begin() + 6)));
    EXPECT_EQ(cmd, Bytes(frame.begin() + 6, frame.end()));
}

// A reply differs from a request in the fourth byte, 00 against 02. The stated length is compared
// with the capacity before it is compared with what arrived: FF FF with one byte present reports
// too small and the length 0xFFFF, whereas 4 stated with 3 present and room for 8 is a device
// error that leaves the length at 8.
TEST(PcscPipeFrames, TheReplyByItsHeaderAndLength)
{
    const uint32_t kGuard = 4;
    const struct {
        const char* name;
        Bytes frame;
        uint32_t capacity;
        uint32_t expected;
        uint32_t lengthAfter;
        Bytes copied;
    } cases[] = {
        {"a reply", FromHex("52 36 00 00 00 03 01 90 00"), 8, 0, 3, FromHex("01 90 00")},
        {"exactly the capacity", FromHex("52 36 00 00 00 03 01 90 00"), 3, 0, 3, FromHex("01 90 00")},
        {"bytes behind the reply are not taken", FromHex("52 36 00 00 00 02 90 00 77 77"), 8, 0, 2,
         FromHex("90 00")},
        {"an empty reply", FromHex("52 36 00 00 00 00"), 8, 0, 0, Bytes()},
        {"a request frame", FromHex("52 36 00 02 00 02 90 00"), 8, CKR_DEVICE_ERROR, 8, Bytes()},
        {"another kind of frame", FromHex("52 36 00 01 00 02 90 00"), 8, CKR_DEVICE_ERROR, 8, Bytes()},
        {"another tag", FromHex("52 37 00 00 00 02 90 00"), 8, CKR_DEVICE_ERROR, 8, Bytes()},
        {"five bytes", FromHex("52 36 00 00 00"), 8, CKR_DEVICE_ERROR, 8, Bytes()},
        {"nothing", Bytes(), 8, CKR_DEVICE_ERROR, 8, Bytes()},
        {"one byte more than came", FromHex("52 36 00 00 00 04 01 02 90"), 8, CKR_DEVICE_ERROR, 8, Bytes()},
        {"above the capacity", FromHex("52 36 00 00 00 09 01 02 03 04 05 06 07 90 00"), 8,
         CKR_BUFFER_TOO_SMALL, 9, Bytes()},
        {"above the capacity, little of it came", FromHex("52 36 00 00 FF FF 01"), 8, CKR_BUFFER_TOO_SMALL,
         0xFFFF, Bytes()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The guard bytes lie past the stated capacity and must keep their 0xA5, as must
        // everything behind a shorter reply.
        Bytes resp(c.capacity + kGuard, 0xA5);
        uint32_t len = c.capacity;
        EXPECT_EQ(c.expected, keydev::ParsePipeReply(c.frame.data(), static_cast<uint32_t>(c.frame.size()),
                                                     resp.data(), &len));
        EXPECT_EQ(c.lengthAfter, len);
        Bytes expected = c.copied;
        expected.resize(resp.size(), 0xA5);
        EXPECT_EQ(ToHex(expected), ToHex(resp));
    }
}

// The device is never opened, so the order of the checks shows: bad arguments are reported first,
// and only a valid call gets as far as the missing pipes and CKR_DEVICE_ERROR.
TEST(PcscPipeExchange, RefusesWhatNoFrameCarriesWithNothingSent)
{
    CSimulatedCardService service;
    CPcscPipeDevice device(kReader.c_str());
    uint8_t reply[8];
    uint32_t len = sizeof(reply);
    // 0x10000 is one more than the largest value of the frame's two-byte length, 0xFFFF; cut to
    // two bytes it would be sent as 0.
    const Bytes tooLong(0x10000, 0x5A);
    EXPECT_EQ(CKR_ARGUMENTS_BAD, device.SendToCOS(tooLong.data(), 0x10000, reply, &len, kDeviceTimeoutMs));
    EXPECT_EQ(CKR_ARGUMENTS_BAD, device.SendToCOS(tooLong.data(), 5, nullptr, &len, kDeviceTimeoutMs));
    EXPECT_EQ(CKR_ARGUMENTS_BAD, device.SendToCOS(tooLong.data(), 5, reply, nullptr, kDeviceTimeoutMs));
    EXPECT_EQ(sizeof(reply), len);
    EXPECT_EQ(CKR_DEVICE_ERROR, device.SendToCOS(tooLong.data(), 5, reply, &len, kDeviceTimeoutMs))
        << "no pipes";
}

} // namespace
