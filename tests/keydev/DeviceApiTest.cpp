// The four calls over keys registered directly (the scan itself is shown under Wine, with
// real device interfaces): the argument checks and what reaches the key, the reply's
// padding, the dumps, the plain flag's low byte, and the device objects they make, reuse
// and replace. The keys are simulated ones set up like the enumerated types' keys.
#include "LogCapture.h"
#include "PluggedKeys.h"
#include "support/Hex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "keydev/DeviceApi.h"
#include "keydev/DeviceRegistry.h"
#include "keydev/DeviceTable.h"

using keydev::APDU_E_BUFFER_TOO_SMALL;
using keydev::ConnectDevice;
using keydev::DEVAPI_E_NO_DEVICE;
using keydev::DEVAPI_E_PARAM;
using keydev::DisconnectDev;
using keydev::TrasmitData;
using testing_support::FromHex;
using testing_support::ToHex;

namespace {

// Runs the device calls against simulated keys and checks both what the caller gets back and what
// the key saw. A test plugs a key at a path, registers that path with a type code, and calls
// ConnectDevice, which builds the object at that index and opens it; TrasmitData and DisconnectDev
// then work on the object by index. Found paths, found types and device objects are global lists
// that run in parallel, so a test that registers again empties or clears them first. Log captures
// are created after connecting, which keeps the connect's own output out of them.
const std::wstring kPath24 = L"\\\\?\\usbstor#cdrom&ven_tw&prod_lumerin5811&rev_1.00#1#{53f56308}";
const std::wstring kPath22 = L"\\\\?\\usbstor#cdrom&ven_usb&prod_lumerin_5600&rev_1.00#1#{53f56308}";
// The four bytes the type-24 key answers to the signature command. With the status 90 00 behind
// them the reply is six bytes long, the number the buffer sizes 8 and 5 below are chosen around.
const Bytes kSignature = {0xFE, 0x00, 0x00, 0x91};

// Moves on by one character, so overlapping matches count as well: "aa" is found twice in "aaa".
size_t Count(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// Uses the product's own formatter for the expected text, so these tests depend on which bytes
// were dumped and not on the layout.
std::string Dump(const Bytes& bytes)
{
    return keydev::HexDumpLines(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

class DeviceApi : public testing::Test {
  protected:
    // The keys registered as a scan would leave them, with an empty table of their size.
    void Register(const std::vector<std::pair<std::wstring, int>>& found)
    {
        // Position ties a path to its type. AddFoundPath ignores a path it already holds, so a
        // repeated path here would leave the types one longer than the paths and shift those that
        // follow.
        for (const auto& f : found) {
            keydev::AddFoundPath(f.first);
            keydev::g_foundTypes.push_back(f.second);
        }
        keydev::g_deviceObjects.resize(keydev::g_foundPaths.size());
    }

    // The type-24 key, registered at index 0 and connected.
    CSimulatedKey& ConnectedKey()
    {
        CSimulatedKey& key = m_keys.Plug(24, kPath24, kSignature);
        Register({{kPath24, 24}});
        // A gtest ASSERT cannot be used in a function that returns a value, so a failed connect
        // does not stop the test here. That is why callers check IsOpen with an ASSERT before
        // going on.
        EXPECT_EQ(0u, ConnectDevice(0));
        return key;
    }

    // Sends one command to index 0. The reply is cut to the returned length, and that length is
    // also kept in m_lastLength for tests where it exceeds the buffer.
    uint32_t Transmit(const Bytes& cmd, uint32_t plainFlag, Bytes* reply, uint32_t capacity = 64)
    {
        // The filler makes bytes the call did not write recognisable.
        reply->assign(capacity, 0xA5);
        uint32_t len = capacity;
        const uint32_t r =
            TrasmitData(cmd.data(), static_cast<uint32_t>(cmd.size()), plainFlag, reply->data(), &len, 0);
        // The returned length can be larger than the buffer. With capacity 5 and length 6 the five
        // filler bytes are kept for inspection.
        reply->resize(len <= capacity ? len : capacity);
        m_lastLength = len;
        return r;
    }

    CPluggedKeys m_keys;
    uint32_t m_lastLength = 0;
};

TEST_F(DeviceApi, AConnectedKeyAnswersTheSignatureCommandUnderItsSession)
{
    CSimulatedKey& key = ConnectedKey();
    ASSERT_TRUE(key.IsOpen());
    Bytes reply;
    ASSERT_EQ(0u, Transmit(kSignatureCommand, 0, &reply, 8));
    EXPECT_EQ("FE 00 00 91 90 00", ToHex(reply));
    ASSERT_FALSE(key.Exchanges().empty());
    // Connecting may already have exchanged something with the key, so only the latest exchange is
    // looked at.
    EXPECT_TRUE(key.Exchanges().back().secure) << "plainFlag 0 on a keyed device";
    EXPECT_EQ(ToHex(kSignatureCommand), ToHex(key.Exchanges().back().apdu));
    EXPECT_EQ(0u, DisconnectDev(0));
    EXPECT_FALSE(key.IsOpen());
    EXPECT_NE(nullptr, keydev::GetDeviceAt(0)) << "the object stays for the next ConnectDevice";
}

TEST_F(DeviceApi, WithoutADeviceObjectTheCallsReachNoKey)
{
    CSimulatedKey& key = m_keys.Plug(24, kPath24, kSignature);
    Register({{kPath24, 24}});
    Bytes reply;
    // A registered path is not enough: until ConnectDevice has filled the slot, the table holds no
    // object to send through.
    EXPECT_EQ(DEVAPI_E_NO_DEVICE, Transmit(kSignatureCommand, 0, &reply)) << "before ConnectDevice";
    EXPECT_EQ(0u, DisconnectDev(0));
    // The table has one slot, so 1 is the first index past it. The others cover a further one, a
    // negative one and the largest int. Disconnecting at such an index still returns 0.
    for (int index : {1, 2, -1, 0x7FFFFFFF}) {
        SCOPED_TRACE(index);
        EXPECT_EQ(DEVAPI_E_NO_DEVICE, ConnectDevice(index));
        uint8_t buffer[8];
        uint32_t len = sizeof(buffer);
        EXPECT_EQ(DEVAPI_E_NO_DEVICE, TrasmitData(kSignatureCommand.data(), 5, 0, buffer, &len, index));
        EXPECT_EQ(0u, DisconnectDev(index));
    }
    EXPECT_EQ(0u, key.Opens());
    EXPECT_TRUE(key.Requests().empty());
    EXPECT_EQ(1u, keydev::g_deviceObjects.size()) << "a bad index changes nothing";
}

TEST_F(DeviceApi, ARegisteredTypeWithoutADeviceClassCannotBeConnected)
{
    CSimulatedKey& key = m_keys.Plug(24, kPath24, kSignature);
    // The device factory has no class for these codes. 4 is also what a CD-ROM finder reports when
    // its id equals no known row.
    for (int type : {4, 30, 0}) {
        SCOPED_TRACE(type);
        // Without this the second round would change nothing: the path is already known, its new
        // type would land at index 1, and index 0 would still carry the type of the round before.
        CPluggedKeys::Empty();
        Register({{kPath24, type}});
        EXPECT_EQ(DEVAPI_E_NO_DEVICE, ConnectDevice(0));
        EXPECT_EQ(nullptr, keydev::GetDeviceAt(0));
    }
    EXPECT_EQ(0u, key.Opens());
}

TEST_F(DeviceApi, BadArgumentsAreRefusedBeforeAnythingIsSent)
{
    CSimulatedKey& key = ConnectedKey();
    ASSERT_TRUE(key.IsOpen());
    // Taken after connecting, because setting up the session sends requests too.
    const size_t before = key.Requests().size();
    CLogCapture log;
    uint8_t buffer[8] = {};
    uint32_t len = sizeof(buffer);
    const uint8_t* cmd = kSignatureCommand.data();
    // Each row spoils one argument and keeps the others valid, so a refusal can be traced to that
    // argument.
    const struct {
        const char* name;
        const uint8_t* cmd;
        uint32_t cmdLen;
        uint8_t* resp;
        uint32_t* respLen;
    } cases[] = {
        {"null command", nullptr, 5, buffer, &len},
        {"empty command", cmd, 0, buffer, &len},
        {"null reply buffer", cmd, 5, nullptr, &len},
        {"null reply length", cmd, 5, buffer, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        len = sizeof(buffer);
        EXPECT_EQ(DEVAPI_E_PARAM, TrasmitData(c.cmd, c.cmdLen, 0, c.resp, c.respLen, 0));
        // A refused call leaves the caller's length as it was, which the reset before each row
        // makes visible.
        EXPECT_EQ(sizeof(buffer), len);
    }
    EXPECT_EQ(before, key.Requests().size()) << "nothing reached the key";
    // The argument check comes before the first dump, so a null command is never handed to the
    // formatter.
    EXPECT_EQ(0u, Count(log.Text(), "Send:")) << "and nothing was dumped";
}

TEST_F(DeviceApi, TrailingPaddingBytesLeaveTheReplyAndBothDumpsShowWhatWasReceived)
{
    CSimulatedKey& key = ConnectedKey();
    ASSERT_TRUE(key.IsOpen());
    // Installed after the connect, so the key's set-up still gets its normal answers.
    key.SetApplet([](const Bytes&) { return FromHex("01 02 6A 66"); }); // ends in 0x66
    CLogCapture log;
    Bytes reply;
    ASSERT_EQ(0u, Transmit(kSignatureCommand, 0, &reply, 8));
    EXPECT_EQ("01 02 6A", ToHex(reply));
    const std::string text = log.Text();
    EXPECT_EQ(2u, Count(text, "Send:")) << "the interface's dump and TransmitApdu's";
    EXPECT_EQ(2u, Count(text, Dump(kSignatureCommand)));
    // The label and its dump are separate writes, and the search needs them side by side. The
    // four-byte version has to come from below the trimming step.
    EXPECT_NE(std::string::npos, text.find("Recv:" + Dump(FromHex("01 02 6A 66"))))
        << "TransmitApdu shows the reply as received";
    EXPECT_NE(std::string::npos, text.find("\r\nRecv:" + Dump(FromHex("01 02 6A"))))
        << "the interface shows the trimmed reply";
    EXPECT_NE(std::string::npos, text.find("FUNC -> TrasmitData()"));
    EXPECT_NE(std::string::npos, text.find("FUNC <- TrasmitData()"));
}

TEST_F(DeviceApi, AReplyLongerThanTheBufferGivesItsLengthAndNoTrimmedDump)
{
    CSimulatedKey& key = ConnectedKey();
    ASSERT_TRUE(key.IsOpen());
    const size_t before = key.Exchanges().size();
    CLogCapture log;
    Bytes reply;
    // The reply of six bytes does not fit into five. The caller learns the needed size from the
    // length, but the command has run on the key by then, so calling again with a larger buffer
    // sends it a second time.
    EXPECT_EQ(static_cast<uint32_t>(APDU_E_BUFFER_TOO_SMALL), Transmit(kSignatureCommand, 0, &reply, 5));
    EXPECT_EQ(6u, m_lastLength) << "the length the reply needs";
    EXPECT_EQ(std::vector<uint8_t>(5, 0xA5), reply) << "the buffer is untouched";
    EXPECT_EQ(before + 1, key.Exchanges().size()) << "the command went out";
    EXPECT_EQ(std::string::npos, log.Text().find("\r\nRecv:"));
}

// A low byte of zero means secure, whatever the upper bytes hold: 0x100 is secure and 0x101 is
// plain. 0x80 shows that any set bit in the low byte counts, not just the lowest one. The caller
// sees the same reply either way.
TEST_F(DeviceApi, OnlyTheLowByteOfThePlainFlagCounts)
{
    CSimulatedKey& key = ConnectedKey();
    ASSERT_TRUE(key.IsOpen());
    const struct {
        uint32_t flag;
        bool secure;
    } cases[] = {{0, true}, {1, false}, {0x100, true}, {0xFFFFFF00u, true}, {0x101, false}, {0x80, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flag);
        Bytes reply;
        ASSERT_EQ(0u, Transmit(kSignatureCommand, c.flag, &reply, 8));
        EXPECT_EQ("FE 00 00 91 90 00", ToHex(reply));
        EXPECT_EQ(c.secure, key.Exchanges().back().secure);
    }
}

// Follows one table slot through reconnect, disconnect and replacement. The slot's object is kept
// as long as its path matches the registered one.
TEST_F(DeviceApi, ConnectingTheSamePathAgainReusesTheObjectAndAnotherPathReplacesIt)
{
    CSimulatedKey& first = m_keys.Plug(24, kPath24, kSignature);
    CSimulatedKey& second = m_keys.Plug(22, kPath22, FromHex("00 00 00 10"));
    Register({{kPath24, 24}});
    ASSERT_EQ(0u, ConnectDevice(0));
    keydev::CKeyDevice* object = keydev::GetDeviceAt(0);
    ASSERT_NE(nullptr, object);
    ASSERT_EQ(0u, ConnectDevice(0)) << "Open closes first";
    EXPECT_EQ(object, keydev::GetDeviceAt(0));
    // The second ConnectDevice closes the handle and opens a new one on the same object, hence two
    // opens but one close.
    EXPECT_EQ(2u, first.Opens());
    EXPECT_EQ(1u, first.Closes());
    EXPECT_EQ(2u, first.SetUpAnswers()) << "a reused secure device sets up its key again";
    EXPECT_EQ(0u, DisconnectDev(0));
    ASSERT_EQ(0u, ConnectDevice(0));
    EXPECT_EQ(object, keydev::GetDeviceAt(0));

    // Another key comes to stand at index 0.
    CPluggedKeys::Empty();
    // Empties the global lists and with them the object, while the simulated keys stay plugged;
    // the second key is opened below.
    EXPECT_FALSE(first.IsOpen()) << "the old object closed its handle as it went";
    Register({{kPath22, 22}});
    ASSERT_EQ(0u, ConnectDevice(0));
    ASSERT_NE(nullptr, keydev::GetDeviceAt(0));
    // Compares the path and not the pointer, because a new object may be placed at the address of
    // the one just destroyed.
    EXPECT_EQ(kPath22, keydev::GetDeviceAt(0)->Path());
    EXPECT_TRUE(second.IsOpen());
    Bytes reply;
    ASSERT_EQ(0u, Transmit(kSignatureCommand, 0, &reply, 8));
    EXPECT_EQ("00 00 00 10 90 00", ToHex(reply));
}

// Here the stale object is still in its slot when ConnectDevice runs, so the call itself must
// notice that the object's path differs from the registered one.
TEST_F(DeviceApi, AnObjectMadeForAnotherPathIsReplacedOnConnect)
{
    CSimulatedKey& first = m_keys.Plug(24, kPath24, kSignature);
    CSimulatedKey& second = m_keys.Plug(22, kPath22, FromHex("00 00 00 10"));
    Register({{kPath24, 24}});
    ASSERT_EQ(0u, ConnectDevice(0));
    // A new enumeration left the table's object in place but put another key at index 0.
    keydev::ClearFoundDevices();
    // ClearFoundDevices drops the paths and types but not the objects, so the slot is still there
    // and the table needs no resizing.
    keydev::AddFoundPath(kPath22);
    keydev::g_foundTypes.push_back(22);
    ASSERT_EQ(0u, ConnectDevice(0));
    EXPECT_FALSE(first.IsOpen()) << "the old object was destroyed";
    EXPECT_TRUE(second.IsOpen());
    ASSERT_NE(nullptr, keydev::GetDeviceAt(0));
    EXPECT_EQ(kPath22, keydev::GetDeviceAt(0)->Path());
}

TEST_F(DeviceApi, AFailedOpenIsPassedOnAndTheObjectCanBeConnectedAgain)
{
    CSimulatedKey& key = m_keys.Plug(24, kPath24, kSignature);
    Register({{L"\\\\?\\not-plugged", 24}});
    // The object is built before the open is tried, so a failed open leaves it in its slot. The
    // second call tries the open again, as the rack's count of failed opens shows.
    EXPECT_EQ(keydev::CKR_DEVICE_ERROR, ConnectDevice(0));
    EXPECT_NE(nullptr, keydev::GetDeviceAt(0)) << "the object stays in the table";
    EXPECT_EQ(1u, m_keys.Rack().FailedOpens());
    EXPECT_EQ(keydev::CKR_DEVICE_ERROR, ConnectDevice(0));
    EXPECT_EQ(2u, m_keys.Rack().FailedOpens());
    EXPECT_EQ(0u, key.Opens());
}

TEST_F(DeviceApi, AnotherThreadsCallWaitsUntilTheExchangeInProgressHasEnded)
{
    CSimulatedKey& key = ConnectedKey();
    ASSERT_TRUE(key.IsOpen());
    std::atomic<bool> started{false};
    std::atomic<bool> done{false};
    bool doneWhileTheCardWorked = false;
    std::thread other;
    // Must run for one exchange only: assigning to a std::thread that is still joinable ends the
    // program. The thread cannot be joined in here either, since it waits for the exchange this
    // function is part of.
    key.SetApplet([&](const Bytes&) {
        // Another thread closes the key and empties the table while the card works; if
        // it got in now, it would close the handle and destroy the object under the
        // exchange.
        other = std::thread([&] {
            started = true;
            DisconnectDev(0);
            // Type 7 has no finder, so the scan finds nothing and leaves the object table empty,
            // which is checked at the end.
            const int noFinder[] = {7};
            keydev::ScanDeviceTypes(noFinder, 1);
            done = true;
        });
        // Time for it to get through unless it waits (a busy wait: this target's
        // sleep_for returns at once).
        typedef std::chrono::steady_clock Clock;
        // Waits for the thread to have started. Otherwise a slow start would look the same as a
        // call that is properly held back.
        const Clock::time_point limit = Clock::now() + std::chrono::seconds(10);
        while (!started && Clock::now() < limit)
            std::this_thread::yield();
        // The loop ends early if the other call gets through; when it is held back, the full 300
        // ms pass.
        const Clock::time_point grace = Clock::now() + std::chrono::milliseconds(300);
        while (!done && Clock::now() < grace)
            std::this_thread::yield();
        doneWhileTheCardWorked = done;
        return Bytes{0x90, 0x00};
    });
    Bytes reply;
    EXPECT_EQ(0u, Transmit(kSignatureCommand, 0, &reply, 8));
    EXPECT_EQ("90 00", ToHex(reply));
    // Shows that the applet ran and started the thread. The join has to come before the final
    // checks, which look at what that thread changed.
    ASSERT_TRUE(other.joinable());
    other.join();
    EXPECT_TRUE(started);
    EXPECT_FALSE(doneWhileTheCardWorked) << "the other call ran during the exchange";
    EXPECT_TRUE(done);
    EXPECT_FALSE(key.IsOpen());
    EXPECT_TRUE(keydev::g_deviceObjects.empty());
}

// Trimming works from the end and stops at the first byte that is not 0x66, so "01 02 66 90 00"
// keeps all five bytes and "66 01" keeps both. The result is 1 even when nothing is dropped or
// nothing is left.
TEST(TrimResponsePadding, DropsTrailingPaddingBytesOnly)
{
    const struct {
        const char* reply;
        uint32_t trimmed;
    } cases[] = {
        {"01 02 66 90 00", 5}, {"6A 66", 1}, {"90 00 66 66 66", 2}, {"66 66 66", 0}, {"66", 0}, {"", 0},
        {"66 01", 2},          {"65", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        Bytes reply = FromHex(c.reply);
        // Also gives the empty row a real buffer, so that a zero length is tested apart from a
        // null pointer.
        reply.push_back(0x66); // behind the length: never looked at
        uint32_t len = static_cast<uint32_t>(reply.size() - 1);
        EXPECT_EQ(1, keydev::TrimResponsePadding(reply.data(), &len));
        EXPECT_EQ(c.trimmed, len);
    }
    uint32_t len = 2;
    // A null argument gives 0 and leaves the length alone.
    EXPECT_EQ(0, keydev::TrimResponsePadding(nullptr, &len));
    EXPECT_EQ(2u, len);
    const uint8_t b[] = {0x66};
    EXPECT_EQ(0, keydev::TrimResponsePadding(b, nullptr));
}

} // namespace
