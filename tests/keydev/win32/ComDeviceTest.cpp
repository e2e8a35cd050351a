// The serial key over the real serial-port calls of Wine, against a host-side peer on a
// pseudo-terminal that the prefix names COM41: the port's settings, the frame on the
// wire, the purge of stale bytes, the read phase's first piece, the write that takes no
// byte, the refused lengths, the transport contract, and the key's Bluetooth port found
// in the system's Ports class and driven through the four calls.
#include "SerialPeer.h" // winsock2.h before windows.h

#include "../LogCapture.h"
#include "../TransportContract.h"
#include "support/Hex.h"

#include <windows.h>

#include <setupapi.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "keydev/BtSerialFinder.h"
#include "keydev/ComDevice.h"
#include "keydev/ComFrame.h"
#include "keydev/DeviceApi.h"
#include "keydev/DeviceRegistry.h"
#include "keydev/DeviceTable.h"

using keydev::CComDevice;
using keydev::CKR_DATA_INVALID;
using keydev::CKR_DEVICE_ERROR;
using testing_support::FromHex;
using testing_support::ToHex;

namespace {

typedef std::vector<uint8_t> Bytes;

const char kComName[] = "COM41";
// The GET CHALLENGE command of ISO 7816-4, asking for four bytes.
const Bytes kChallenge = {0x00, 0x84, 0x00, 0x00, 0x04};
// The five command bytes stand at offset 9. The D3 behind them is the XOR of 53 00 and the
// command: 53 ^ 84 ^ 04 = D3. The last two bytes are the CRC-16.
const char kChallengeFrame[] = "5A100051F5540853000084000004D31A5D";
// 80 FC 02 00 04: XOR 29, CRC-16 D054.
const char kSignatureFrame[] = "5A100051F55408530080FC02000429D054";
// Five command bytes and the twelve that the frame puts around them. The same twelve turn the
// longest command of 1020 bytes into 1032.
const size_t kShortFrame = 17;

// "ok" A5 .. .. 'R' '_' n .. .. reply ...: n counts the reply and three bytes after it.
Bytes ReplyFrame(const Bytes& reply)
{
    // The frame is always 14 bytes longer than the reply: 11 in front and 3 behind. A reply of 6
    // bytes gives n = 9 and a frame of 20 bytes.
    const uint32_t n = static_cast<uint32_t>(reply.size()) + 3;
    Bytes frame = FromHex("6F 6B A5 01 02 52 5F");
    // High byte first, so n = 289 for a reply of 286 bytes is sent as 01 21.
    frame.push_back(static_cast<uint8_t>(n >> 8));
    frame.push_back(static_cast<uint8_t>(n));
    frame.push_back(0x03);
    frame.push_back(0x04);
    for (uint8_t b : reply)
        frame.push_back(b);
    // These three are counted in n but are not part of the reply. Their distinct values would show
    // up in a comparison if the device handed them out.
    for (uint8_t b : {0xC1, 0xC2, 0xC3})
        frame.push_back(b);
    return frame;
}

bool Contains(const CLogCapture& capture, const std::string& text)
{
    return capture.Text().find(text) != std::string::npos;
}

// Gives each test a started peer and an open device on its port. Tests set the peer's answer with
// Expect, call Send and then compare what the peer received.
class ComDeviceTest : public testing::Test {
  protected:
    void SetUp() override
    {
        // The peer has to run before Open, because it is the other end of the port that Open looks
        // for.
        ASSERT_TRUE(m_peer.Start());
        ASSERT_EQ(0u, m_device.Open());
    }

    uint32_t Send(const Bytes& cmd, Bytes* reply, uint32_t capacity = 64)
    {
        // Filled with 0xEE so that bytes the device did not write cannot pass for a reply of
        // zeros.
        reply->assign(capacity, 0xEE);
        uint32_t len = capacity;
        const uint32_t r = m_device.SendToCOS(cmd.data(), static_cast<uint32_t>(cmd.size()), reply->data(),
                                              &len, keydev::kDeviceTimeoutMs);
        // Kept apart from the reply, because a failed call empties the reply and a test may still
        // need the length that came back.
        m_lastLength = len;
        reply->resize(r == 0 ? len : 0);
        return r;
    }

    // Declared before the device, whose constructor asks it for the path. Members are destroyed in
    // reverse order, so the device goes before its peer.
    CSerialPeer m_peer{kComName};
    CComDevice m_device{m_peer.DevicePath().c_str()};
    uint32_t m_lastLength = 0;
};

TEST_F(ComDeviceTest, OpenSetsTheLineAndTimeOutsThatEndASilentKeyWithinThirtySeconds)
{
    COMMTIMEOUTS t = {};
    ASSERT_TRUE(GetCommTimeouts(m_device.Port(), &t));
    // Once a byte has arrived, a gap of 100 ms ends the read with what is there. The total of 6000
    // ms covers a key that sends nothing.
    EXPECT_EQ(100u, t.ReadIntervalTimeout);
    EXPECT_EQ(0u, t.ReadTotalTimeoutMultiplier);
    EXPECT_EQ(6000u, t.ReadTotalTimeoutConstant);
    // A write may take 5000 ms and 20 ms for each byte, so the 17-byte frame gets 5340 ms.
    EXPECT_EQ(20u, t.WriteTotalTimeoutMultiplier);
    EXPECT_EQ(5000u, t.WriteTotalTimeoutConstant);
    // The longest silence is the number of read attempts times the time one read may take. At 6000
    // ms a read, five attempts just reach the 30 seconds.
    EXPECT_LE(keydev::kComReadAttempts *
                  (t.ReadTotalTimeoutConstant + t.ReadTotalTimeoutMultiplier * keydev::kComReplyBuffer),
              30000u);

    DCB dcb = {};
    // GetCommState needs the structure's size filled in beforehand.
    dcb.DCBlength = sizeof(dcb);
    ASSERT_TRUE(GetCommState(m_device.Port(), &dcb));
    EXPECT_EQ(115200u, dcb.BaudRate);
    EXPECT_EQ(8, dcb.ByteSize);
    EXPECT_EQ(NOPARITY, dcb.Parity);
    EXPECT_EQ(ONESTOPBIT, dcb.StopBits);
    EXPECT_TRUE(dcb.fBinary);
}

TEST_F(ComDeviceTest, ThePeerReceivesExactlyTheEncodedFrameAndTheReplyPartComesBack)
{
    CLogCapture capture;
    // Set up before Send: the peer waits for 17 bytes and then writes the frame, while Send blocks
    // until the answer has come.
    ASSERT_TRUE(m_peer.Expect(kShortFrame, {ReplyFrame(FromHex("11 22 33 44 90 00"))}));
    Bytes reply;
    EXPECT_EQ(0u, Send(kChallenge, &reply));
    EXPECT_EQ("11 22 33 44 90 00", ToHex(reply));
    EXPECT_EQ(kChallengeFrame, m_peer.Request());
    // Labels the exchange writes to the log, from entry to exit. Changing one of these texts in
    // the device breaks this test.
    for (const char* line : {"FUNC -> SendToCOS()",
                             "SEND:", "RECV:", "SendToCos_DERECV:", "SendToCos_RECV:", "FUNC <- SendToCOS()"})
        EXPECT_TRUE(Contains(capture, line)) << line;
    EXPECT_TRUE(Contains(capture, "11 22 33 44 90 00")) << "the reply is dumped";
}

TEST_F(ComDeviceTest, StaleBytesQueuedBeforeTheRequestArePurged)
{
    // A complete, well-formed frame with another status. Were it not purged, Send would take it
    // for the answer and return 6A 82 instead of 90 00.
    const Bytes stale = ReplyFrame(FromHex("6A 82"));
    ASSERT_TRUE(m_peer.Write(stale));
    uint32_t queued = 0;
    // Waits up to 250 * 20 ms, five seconds, for the bytes to cross the pseudo-terminal.
    for (int i = 0; i < 250 && queued < stale.size(); ++i) {
        DWORD errors = 0;
        COMSTAT status = {};
        ASSERT_TRUE(ClearCommError(m_device.Port(), &errors, &status));
        queued = status.cbInQue;
        if (queued < stale.size())
            Sleep(20);
    }
    // Without this the stale bytes might arrive after the purge or not at all, and the test would
    // not exercise what it is named for.
    ASSERT_EQ(stale.size(), queued) << "the stale reply waits in the port";

    ASSERT_TRUE(m_peer.Expect(kShortFrame, {ReplyFrame(FromHex("90 00"))}));
    Bytes reply;
    EXPECT_EQ(0u, Send(kChallenge, &reply));
    EXPECT_EQ("90 00", ToHex(reply));
    EXPECT_EQ(kChallengeFrame, m_peer.Request());
}

TEST_F(ComDeviceTest, TheReadPhaseEndsWithTheFirstPieceAboveFourteenBytes)
{
    // 12 reply bytes and the 14 of the frame.
    const Bytes frame = ReplyFrame(FromHex("01 02 03 04 05 06 07 08 09 0A 90 00")); // 26 bytes
    // Both pieces together make a valid frame. After 14 bytes the device reads on and gets the
    // rest; 15 are enough to end the read phase, so the frame stays incomplete and the call fails.
    const struct {
        size_t firstPiece;
        uint32_t result;
    } cases[] = {{14, 0}, {15, CKR_DEVICE_ERROR}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.firstPiece);
        CLogCapture capture;
        // A second piece a second later: far behind the port's 100 ms between bytes.
        ASSERT_TRUE(m_peer.Expect(kShortFrame,
                                  {Bytes(frame.begin(), frame.begin() + c.firstPiece),
                                   Bytes(frame.begin() + c.firstPiece, frame.end())},
                                  1000));
        Bytes reply;
        // The error case returns before the second piece is sent, so the late bytes must not turn
        // it into a success.
        EXPECT_EQ(c.result, Send(kChallenge, &reply));
        EXPECT_EQ(c.result ? "" : "01 02 03 04 05 06 07 08 09 0A 90 00", ToHex(reply));
        EXPECT_EQ(c.result != 0, Contains(capture, "3Err"));
        // Each turn uses the same port, so the second piece has to be out before the next turn
        // starts.
        EXPECT_EQ(kChallengeFrame, m_peer.Request()) << "and the peer has written its last piece";
    }
}

TEST_F(ComDeviceTest, AWriteThatTakesNoByteFailsWithANonzeroResultAndNoReply)
{
    ASSERT_TRUE(m_peer.Xoff()); // the key's receiver stops the port's output
    CLogCapture capture;
    Bytes reply;
    // The system reports error 0 for this write, as the log line below shows. Passing that code on
    // would look like success, hence a result of the device's own.
    EXPECT_EQ(keydev::kComWriteNoProgress, Send(kChallenge, &reply));
    // Send passed in 64, so the 0 was stored by the failing call.
    EXPECT_EQ(0u, m_lastLength) << "the reply length is 0 after a failed write";
    EXPECT_TRUE(Contains(capture, "WriteFile_ERROR: 0"));
    EXPECT_TRUE(Contains(capture, "WriteFileSize : 0"));
    // Lets the output run again before the fixture is torn down.
    ASSERT_TRUE(m_peer.Xon());
}

TEST_F(ComDeviceTest, CommandsTheFrameCannotCarryAreRefusedBeforeAnythingIsWritten)
{
    const Bytes longest(1020, 0x5A);
    uint32_t frameLen = 0;
    // The first call has no buffer and yields the frame's length, the second fills a buffer of
    // that size.
    ASSERT_EQ(1, keydev::EncodeComFrame(longest.data(), 1020, nullptr, &frameLen));
    Bytes frame(frameLen);
    ASSERT_EQ(1, keydev::EncodeComFrame(longest.data(), 1020, frame.data(), &frameLen));

    Bytes reply;
    // One byte above the longest command that can be framed. No Expect is set yet, since nothing
    // may reach the peer.
    EXPECT_EQ(CKR_DATA_INVALID, Send(Bytes(1021, 0x5A), &reply));
    EXPECT_EQ(CKR_DATA_INVALID, Send(Bytes(16383, 0x5A), &reply));
    // Set after the refused commands: bytes they had written would stand in front of this frame
    // and spoil the comparison below.
    ASSERT_TRUE(m_peer.Expect(frame.size(), {ReplyFrame(FromHex("90 00"))}));
    // Written as 300 + 300 + 300 + 132 bytes, which must arrive joined without a gap or a repeat.
    EXPECT_EQ(0u, Send(longest, &reply)) << "1032 bytes in chunks of 300";
    EXPECT_EQ(HexText(frame), m_peer.Request()) << "the longest command's frame and nothing before it";
}

TEST_F(ComDeviceTest, OpenTwiceAndCloseTwiceEachGiveZero)
{
    // The fixture has already opened the port.
    EXPECT_EQ(0u, m_device.Open()) << "closes the open port first";
    ASSERT_NE(keydev::serial::NoPort(), m_device.Port());
    // A full exchange shows that the port from the second Open works, which its return value alone
    // would not.
    ASSERT_TRUE(m_peer.Expect(kShortFrame, {ReplyFrame(FromHex("90 00"))}));
    Bytes reply;
    EXPECT_EQ(0u, Send(kChallenge, &reply));
    EXPECT_EQ(kChallengeFrame, m_peer.Request());
    EXPECT_EQ(0u, m_device.Close());
    EXPECT_EQ(keydev::serial::NoPort(), m_device.Port());
    EXPECT_EQ(0u, m_device.Close());
}

TEST(ComDevice, APortThatCannotBeOpenedIsADeviceErrorWithItsCodeInTheDebugOutput)
{
    const wchar_t path[] = L"\\\\.\\COM49";
    // Opens the same name directly to learn the system's error code, which the device is then
    // expected to log.
    const HANDLE h = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_EQ(INVALID_HANDLE_VALUE, h) << "COM49 is no port of the test prefix";
    // Read before a later system call can replace it.
    const DWORD code = GetLastError();
    CLogCapture capture;
    CComDevice device(path);
    EXPECT_EQ(CKR_DEVICE_ERROR, device.Open());
    EXPECT_EQ(keydev::serial::NoPort(), device.Port());
    // Compares everything that was captured, so one additional line of output would fail the test.
    EXPECT_EQ(std::vector<std::string>{"ERRCODE:" + std::to_string(code)}, capture.Writes());
}

TEST(ComDevice, AnExchangeOnAClosedPortFailsInItsWriteWithTheSystemsCode)
{
    CComDevice device(L"\\\\.\\COM49");
    Bytes reply(16);
    uint32_t len = 16;
    // The device was never opened. The write fails on the invalid handle, and the system's code is
    // returned as it is instead of CKR_DEVICE_ERROR.
    EXPECT_EQ(static_cast<uint32_t>(ERROR_INVALID_HANDLE),
              device.SendToCOS(kChallenge.data(), 5, reply.data(), &len, keydev::kDeviceTimeoutMs));
    EXPECT_EQ(0u, len);
    // A null command, an empty one and a null length pointer are refused as bad arguments even
    // though the port is closed, so these checks come before the write.
    EXPECT_EQ(keydev::CKR_ARGUMENTS_BAD, device.SendToCOS(nullptr, 5, reply.data(), &len, 0));
    EXPECT_EQ(keydev::CKR_ARGUMENTS_BAD, device.SendToCOS(kChallenge.data(), 0, reply.data(), &len, 0));
    EXPECT_EQ(keydev::CKR_ARGUMENTS_BAD, device.SendToCOS(kChallenge.data(), 5, reply.data(), nullptr, 0));
}

// The transport contract, played by the peer on the pseudo-terminal.
class CComHarness : public CTransportHarness {
  public:
    explicit CComHarness(CSerialPeer& peer) : m_peer(peer) {}

    void Reset() override
    {
        // Replaces the previous case's device before the peer is reset, and the port is opened
        // after that, so a case does not meet bytes of the one before.
        m_device.reset(new CComDevice(m_peer.DevicePath().c_str()));
        ASSERT_TRUE(m_peer.Reset());
        ASSERT_EQ(0u, m_device->Open());
        m_requestSent = true;
    }
    void PeerAnswers(const std::vector<uint8_t>& reply) override
    {
        ASSERT_TRUE(m_peer.Expect(kShortFrame, {ReplyFrame(reply)}));
    }
    // The read takes the whole frame; only the caller's capacity can be short.
    void PeerClaims(uint32_t length) override { PeerAnswers(transport_contract::Pattern(length)); }
    // A length field of 40 and only 20 of the reply's bytes.
    void PeerClaimsMoreThanItSends() override
    {
        // The full frame is 37 + 14 = 51 bytes. Cut at 31 it has the 11 leading bytes and 20 of
        // the reply, while its length field still says 40.
        const Bytes frame = ReplyFrame(transport_contract::Pattern(37));
        ASSERT_TRUE(m_peer.Expect(kShortFrame, {Bytes(frame.begin(), frame.begin() + 31)}));
    }
    // With no pieces to send, the peer takes the request and stays quiet.
    void PeerIsSilent() override { ASSERT_TRUE(m_peer.Expect(kShortFrame, {})); }
    uint32_t SendToCOS(const uint8_t* cmd, uint32_t cmdLen, uint8_t* resp, uint32_t* respLen) override
    {
        // CheckPeer uses this to skip the frame comparison for a call that sends nothing.
        m_requestSent = respLen != nullptr; // refused before the port is touched
        // Real time around the whole call, so the write counts towards the bound as well as the
        // reads.
        const ULONGLONG start = GetTickCount64();
        const uint32_t r = m_device->SendToCOS(cmd, cmdLen, resp, respLen, keydev::kDeviceTimeoutMs);
        m_waited = GetTickCount64() - start;
        return r;
    }
    // The 300-byte read buffer holds a frame of 14 bytes around the reply.
    uint32_t LargestReply() const override { return 286; }
    // A reply frame with n = 3 carries nothing: "3Err".
    uint32_t EmptyReplyResult() const override { return CKR_DEVICE_ERROR; }
    uint64_t WaitedMs() const override { return m_waited; }
    uint64_t WaitBoundMs() const override { return 30000; }
    void CheckPeer() override
    {
        if (m_requestSent) {
            // The contract sends 80 FC 02 00 04 in all its cases, so one frame fits them all.
            EXPECT_EQ(kSignatureFrame, m_peer.Request());
        }
    }

  private:
    CSerialPeer& m_peer;
    std::unique_ptr<CComDevice> m_device;
    bool m_requestSent = true;
    uint64_t m_waited = 0;
};

TEST(ComDeviceContract, TheSerialKeyKeepsTheTransportContract)
{
    // One peer serves the whole table. The harness resets it and opens a new device for each case.
    CSerialPeer peer(kComName);
    ASSERT_TRUE(peer.Start());
    CComHarness harness(peer);
    transport_contract::Run(harness);
}

// Ports-class members of the tests, in the system's device list for real: a Bluetooth
// port of the key and others. Every instance id carries a marker, so that members an
// aborted run left behind are swept first.
class CTestPorts {
  public:
    CTestPorts()
    {
        // Runs before this object adds members of its own, which carry the same marker and would
        // be swept too.
        Sweep();
        m_set = SetupDiCreateDeviceInfoList(&kPortsClass, nullptr);
    }
    ~CTestPorts()
    {
        // Registered members stay in the system's device list when the process ends, so they are
        // removed here, while the set they belong to still exists.
        for (SP_DEVINFO_DATA& member : m_members)
            SetupDiRemoveDevice(m_set, &member);
        if (m_set != INVALID_HANDLE_VALUE)
            SetupDiDestroyDeviceInfoList(m_set);
    }
    // A copy would remove the members and destroy the set a second time.
    CTestPorts(const CTestPorts&) = delete;
    CTestPorts& operator=(const CTestPorts&) = delete;

    // A present member "<enumerator and ids>\<marker><n>" with this friendly name.
    testing::AssertionResult Add(const std::wstring& ids, const std::wstring& friendlyName)
    {
        // The member count makes the id unique within this object: the first ends in
        // CONCIERGETEST0, the next in CONCIERGETEST1.
        const std::wstring id = ids + L"\\" + kMarker + std::to_wstring(m_members.size());
        SP_DEVINFO_DATA member = {};
        member.cbSize = sizeof(member);
        if (m_set == INVALID_HANDLE_VALUE ||
            !SetupDiCreateDeviceInfoW(m_set, id.c_str(), &kPortsClass, nullptr, nullptr, 0, &member))
            return testing::AssertionFailure() << "cannot create the member: " << GetLastError();
        // Recorded as soon as it is created, so the destructor also removes a member whose name or
        // registration fails below.
        m_members.push_back(member);
        // The size is in bytes and includes the terminator: the 23 characters of "USB Serial Port
        // (COM42)" take 48 bytes.
        const DWORD bytes = static_cast<DWORD>((friendlyName.size() + 1) * sizeof(wchar_t));
        if (!SetupDiSetDeviceRegistryPropertyW(m_set, &member, SPDRP_FRIENDLYNAME,
                                               reinterpret_cast<const BYTE*>(friendlyName.c_str()), bytes) ||
            !SetupDiRegisterDeviceInfo(m_set, &member, 0, nullptr, nullptr, nullptr))
            return testing::AssertionFailure() << "cannot register the member: " << GetLastError();
        return testing::AssertionSuccess();
    }

  private:
    static void Sweep()
    {
        // Flags of 0 leave out DIGCF_PRESENT, so members without a present device are listed as
        // well, as leftovers may be.
        const HDEVINFO all = SetupDiGetClassDevsW(&kPortsClass, nullptr, nullptr, 0);
        if (all == INVALID_HANDLE_VALUE)
            return;
        SP_DEVINFO_DATA member = {};
        // SetupDiEnumDeviceInfo fails unless the size is set first.
        member.cbSize = sizeof(member);
        for (DWORD i = 0; SetupDiEnumDeviceInfo(all, i, &member); ++i) {
            wchar_t id[512] = {};
            // The machine's other ports are in this list too. A member is removed only if its id
            // could be read and contains the marker.
            if (SetupDiGetDeviceInstanceIdW(all, &member, id, 512, nullptr) &&
                std::wstring(id).find(kMarker) != std::wstring::npos)
                SetupDiRemoveDevice(all, &member);
        }
        SetupDiDestroyDeviceInfoList(all);
    }

    static const GUID kPortsClass;
    static const wchar_t kMarker[];
    HDEVINFO m_set = INVALID_HANDLE_VALUE;
    std::vector<SP_DEVINFO_DATA> m_members;
};

// The system's device setup class for COM and LPT ports.
const GUID CTestPorts::kPortsClass = {
    0x4D36E978, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
// Sweep recognises leftovers by this text alone, so after a change it would no longer find those
// registered under the old one.
const wchar_t CTestPorts::kMarker[] = L"CONCIERGETEST";

// The scan results and device objects are global to the process. They are emptied before and after
// a test, so that neither an earlier test nor this one leaves devices behind.
class SerialKeyScan : public testing::Test {
  protected:
    void SetUp() override { Empty(); }
    void TearDown() override { Empty(); }
    static void Empty()
    {
        keydev::SetPortsClass(nullptr);
        keydev::g_deviceObjects.clear();
        keydev::ClearFoundDevices();
    }
};

TEST_F(SerialKeyScan, TheKeysBluetoothPortIsFoundInTheSystemsPortsClassAndDrivenThroughTheFourCalls)
{
    CSerialPeer peer(kComName);
    ASSERT_TRUE(peer.Start());
    CTestPorts ports;
    // Shared by the first and the third port, so the two differ in the enumerator, USB against
    // BTHENUM, and in their friendly names.
    const std::wstring ids = L"{00001101-0000-1000-8000-00805F9B34FB}_VID&00010039_PID&5035";
    ASSERT_TRUE(ports.Add(L"USB\\" + ids, L"USB Serial Port (COM42)")); // not Bluetooth
    ASSERT_TRUE(ports.Add(L"BTHENUM\\{00001101-0000-1000-8000-00805F9B34FB}_VID&00010039_PID&5036",
                          L"Standard Serial over Bluetooth link (COM43)")); // another product
    // Added last, so a scan that simply took the first port would pick the wrong one.
    ASSERT_TRUE(ports.Add(L"BTHENUM\\" + ids, L"Standard Serial over Bluetooth link (COM41)"));

    const int types[] = {26};
    // Three ports are registered and one may match. A count of 2 or 3 would mean that the
    // enumerator or the product id was not checked.
    ASSERT_EQ(1u, keydev::ScanDeviceTypes(types, 1));
    // The members were given no port name apart from the friendly name, so the path has to come
    // from the "(COM41)" in it.
    EXPECT_EQ(std::vector<std::wstring>{peer.DevicePath()}, keydev::g_foundPaths);
    EXPECT_EQ(std::vector<keydev::DeviceType>{26}, keydev::g_foundTypes);

    ASSERT_EQ(0u, keydev::ConnectDevice(0));
    // A six-byte reply. It must come back whole, with its status word and without the frame's
    // bytes.
    ASSERT_TRUE(peer.Expect(kShortFrame, {ReplyFrame(FromHex("FE 00 00 91 90 00"))}));
    uint8_t reply[16] = {};
    // Capacity on the way in, reply length on the way out. The comparison below uses the new
    // value.
    uint32_t len = sizeof(reply);
    EXPECT_EQ(0u, keydev::TrasmitData(kChallenge.data(), 5, 0, reply, &len, 0));
    EXPECT_EQ("FE 00 00 91 90 00", ToHex(Bytes(reply, reply + len)));
    EXPECT_EQ(kChallengeFrame, peer.Request());
    EXPECT_EQ(0u, keydev::DisconnectDev(0));
    EXPECT_EQ(0u, keydev::DisconnectDev(0)) << "the serial key's Close is always 0";
}

} // namespace
