// The key-manager device against the test key-manager library, in this process: the
// library loaded and freed with the object, the device path in the system's ANSI code
// page, the handle opened, closed once and closed on destruction, the status word put
// behind the library's data, the room it is offered and the lengths it reports, GET
// RESPONSE chaining over it, and the transport contract.
#include "KeyManagerDouble.h"

#include "../TransportContract.h"
#include "support/Hex.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "keydev/QwDllDevice.h"

using keydev::CKR_ARGUMENTS_BAD;
using keydev::CKR_BUFFER_TOO_SMALL;
using keydev::CKR_DEVICE_ERROR;
using keydev::CKR_FUNCTION_FAILED;
using keydev::CQwDllDevice;
using keydev::kDeviceTimeoutMs;
using testing_support::FromHex;
using testing_support::ToHex;

namespace {

// Plain ASCII, so the path has the same bytes in code page 936 and just the code page test needs
// one of its own. The test library answers for the device, so no such drive has to exist.
const wchar_t kPath[] = L"\\\\?\\usbstor#cdrom&ven_rovel&prod_placeholder_30&rev_1.00#1#{53f56308}";
// Five bytes, and the calls below pass that 5 as a literal, so a command of another length means
// changing them too.
const Bytes kCommand = {0x80, 0xFC, 0x02, 0x00, 0x04};

std::wstring SystemLibrary(const wchar_t* name)
{
    wchar_t folder[MAX_PATH] = {};
    GetSystemDirectoryW(folder, MAX_PATH);
    return std::wstring(folder) + L"\\" + name;
}

// A failed load shows in IsLibraryLoaded and then as CKR_ARGUMENTS_BAD from the calls that need
// the library. The third library does load and is still refused by Open: a module without the two
// functions serves no better than no module.
TEST(KeyManagerDeviceLibrary, AMissingLibraryOrFunctionShowsFirstInOpenAndSendToCos)
{
    const struct {
        const char* name;
        std::wstring library;
        bool loaded;
    } cases[] = {
        {"no such file", L"C:\\no-such-folder\\qwkmgr.dll", false},
        {"no path", L"", false},
        {"a library without the two functions", SystemLibrary(L"version.dll"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CQwDllDevice device(kPath, c.library.c_str());
        EXPECT_EQ(c.loaded, device.IsLibraryLoaded());
        EXPECT_EQ(CKR_ARGUMENTS_BAD, device.Open());
        uint8_t reply[16];
        uint32_t len = sizeof(reply);
        EXPECT_EQ(CKR_ARGUMENTS_BAD, device.SendToCOS(kCommand.data(), 5, reply, &len, kDeviceTimeoutMs));
        // A refused call leaves the caller's length alone: 16 goes in and 16 comes out. Close
        // after it still returns 0, though nothing was opened.
        EXPECT_EQ(sizeof(reply), len);
        EXPECT_EQ(0u, device.Close());
    }
}

// No CKeyManagerDouble may live in this test. It holds a load of the same library, which would
// keep the module in the process after the device has given up its own load, and both null checks
// would fail. That is why the fixture below is not used here.
TEST(KeyManagerDeviceLibrary, TheConstructorLoadsTheLibraryAndTheDestructorFreesIt)
{
    const std::wstring library = KeyManagerDoublePath();
    ASSERT_EQ(nullptr, GetModuleHandleW(library.c_str()));
    for (bool open : {false, true}) {
        SCOPED_TRACE(open ? "opened" : "never opened");
        {
            // The inner block ends the device's life before the module is looked up again, once
            // with an open handle and once without, so freeing the library cannot depend on Open.
            CQwDllDevice device(kPath, library.c_str());
            EXPECT_TRUE(device.IsLibraryLoaded());
            EXPECT_NE(nullptr, GetModuleHandleW(library.c_str()));
            if (open) {
                EXPECT_EQ(0u, device.Open());
            }
        }
        EXPECT_EQ(nullptr, GetModuleHandleW(library.c_str())) << "freed with the object";
    }
}

TEST(KeyManagerDeviceLibrary, TheLibrarysOwnFolderServesItsImports)
{
    const std::wstring library = KeyManagerDoublePath(L"keymanager-dependency");
    // The control: a plain load by full path has to fail for want of the imported library. If it
    // succeeded, the device's own load below would show nothing about where imports are looked
    // for.
    HMODULE plain = LoadLibraryW(library.c_str());
    EXPECT_EQ(nullptr, plain) << "the search path does not hold the library's folder";
    // Reached with a module only when the expectation above has failed; the load is given back so
    // that the device does not find the library already in the process.
    if (plain)
        FreeLibrary(plain);

    CQwDllDevice device(kPath, library.c_str());
    ASSERT_TRUE(device.IsLibraryLoaded());
    EXPECT_EQ(0u, device.Open());
}

// Both members load the same path and so share one module and one state: what a test scripts
// through m_library is what m_device meets. m_library is declared first, so it empties the state
// before the device exists and is destroyed after the device has closed its handle.
class KeyManagerDeviceTest : public ::testing::Test {
  protected:
    // A fatal failure here skips the test body, which matters because State() dereferences a
    // pointer that is null when the library did not load.
    void SetUp() override { ASSERT_TRUE(m_library.Loaded()); }

    CKeyManagerDouble m_library;
    CQwDllDevice m_device{kPath, KeyManagerDoublePath().c_str()};
};

TEST_F(KeyManagerDeviceTest, OpenHandsTheLibraryTheDevicePathInTheAnsiCodePage)
{
    // The expected bytes BC FC hold for this code page alone, so under another one the test stops
    // here instead of failing on the path.
    ASSERT_EQ(936u, GetACP()) << "the tests run with the system's code page 936";
    // 键 is BC FC in code page 936.
    const std::wstring path =
        L"\\\\?\\usbstor#cdrom&ven_rovel&prod_placeholder_30&rev_1.00#\u952e1#{53f56308}";
    CQwDllDevice device(path.c_str(), KeyManagerDoublePath().c_str());
    ASSERT_EQ(0u, device.Open());
    EXPECT_EQ(1u, m_library.State().opens);
    EXPECT_EQ("\\\\?\\usbstor#cdrom&ven_rovel&prod_placeholder_30&rev_1.00#\xBC\xFC"
              "1#{53f56308}",
              m_library.OpenedPath());
    EXPECT_TRUE(KeyManagerHandleOpen(m_library.State()));

    // Opened again: the first handle goes before the library opens another.
    const std::string first = m_library.State().openedName;
    ASSERT_EQ(0u, device.Open());
    EXPECT_EQ(2u, m_library.State().opens);
    // The event's name can be opened only while some handle to it remains, so a null result shows
    // that the second Open gave the first handle back.
    HANDLE stale = OpenEventA(SYNCHRONIZE, FALSE, first.c_str());
    EXPECT_EQ(nullptr, stale) << "the first handle was closed";
    if (stale)
        CloseHandle(stale);
    EXPECT_TRUE(KeyManagerHandleOpen(m_library.State()));
}

TEST_F(KeyManagerDeviceTest, WithoutAnOpenDeviceNothingReachesTheLibrary)
{
    const struct {
        const char* name;
        bool openFails;
        bool open;
        bool close;
        uint32_t openResult;
    } cases[] = {
        {"never opened", false, false, false, 0},
        {"OpenQwDev returned no handle", true, true, false, CKR_FUNCTION_FAILED},
        {"closed again", false, true, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CQwDllDevice device(kPath, KeyManagerDoublePath().c_str());
        m_library.State().openFails = c.openFails;
        // A good answer is scripted in each round, so a call that did reach the library would
        // succeed. CKR_ARGUMENTS_BAD can then come only from the device itself.
        m_library.Answer(FromHex("90 00"), 0x9000);
        if (c.open) {
            EXPECT_EQ(c.openResult, device.Open());
        }
        if (c.close) {
            EXPECT_EQ(0u, device.Close());
        }
        uint8_t reply[16];
        uint32_t len = sizeof(reply);
        EXPECT_EQ(CKR_ARGUMENTS_BAD, device.SendToCOS(kCommand.data(), 5, reply, &len, kDeviceTimeoutMs));
        EXPECT_EQ(sizeof(reply), len);
        EXPECT_EQ(0u, m_library.Exchanges());
        // Clears openFails, the unused answer and the record for the next round. The device is
        // still alive here but holds no handle in any of the three cases, so its destructor does
        // not need the wiped state.
        std::memset(&m_library.State(), 0, sizeof(QwDoubleState));
    }
}

TEST_F(KeyManagerDeviceTest, CloseTwiceClosesTheLibrarysHandleOnceAndDestructionClosesIt)
{
    ASSERT_EQ(0u, m_device.Open());
    ASSERT_TRUE(KeyManagerHandleOpen(m_library.State()));
    EXPECT_EQ(0u, m_device.Close());
    EXPECT_FALSE(KeyManagerHandleOpen(m_library.State()));

    // A handle made now may take the closed one's value; a second Close must leave it.
    HANDLE mine = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(nullptr, mine);
    EXPECT_EQ(0u, m_device.Close());
    // The event was never set, so waiting on a live handle times out at once, while a closed
    // handle would give WAIT_FAILED.
    EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(mine, 0))
        << "the second Close did nothing";
    CloseHandle(mine);

    {
        CQwDllDevice device(kPath, KeyManagerDoublePath().c_str());
        ASSERT_EQ(0u, device.Open());
        ASSERT_TRUE(KeyManagerHandleOpen(m_library.State()));
    }
    EXPECT_FALSE(KeyManagerHandleOpen(m_library.State())) << "closed by the destructor";
}

TEST_F(KeyManagerDeviceTest, TheStatusWordGoesBehindTheLibrarysDataWithinTheCapacity)
{
    // Stands for "length unchanged" in the table; it cannot be mistaken for a real length there,
    // the largest being 102.
    const uint32_t kNone = UINT32_MAX;
    enum class Script { Data, Claim, ClaimBeyondOffered };
    // The device offers the library the capacity less 2 and adds those 2 to what it reports. With
    // capacity 64 and four data bytes the status word lands at offsets 4 and 5 and the length is
    // 6. With capacity 5 only 3 are offered, the library needs 4, and the caller is told 6. Values
    // up to EFFF pass as status words; F000 and above are failures.
    const struct {
        const char* name;
        uint32_t capacity;
        bool nullReply;
        Script script;
        uint32_t value;
        std::string data; // Data: what the library writes
        // A failure that claims 100 does not fit in 16, so the caller is told 102; one that claims
        // 14 needs exactly 16, so room was not the trouble and it is a device error. For
        // ClaimBeyondOffered this is the excess: 14 offered plus 1 makes 15.
        uint32_t length;  // Claim: the length it sets
        uint32_t result;
        uint32_t replyLength; // kNone: left as it was
        std::string bytes;    // the buffer's first bytes afterwards; the rest untouched
        // 0 where the device must refuse before it calls the library: no room for a status word,
        // or no reply buffer.
        uint32_t calls;
    } cases[] = {
        {"four data bytes and 9000", 64, false, Script::Data, 0x9000, "11 22 33 44", 0, 0, 6,
         "11 22 33 44 90 00", 1},
        {"the status word alone", 2, false, Script::Data, 0x6A82, "", 0, 0, 2, "6A 82", 1},
        {"data that fills the room offered", 6, false, Script::Data, 0x6283, "11 22 33 44", 0, 0, 6,
         "11 22 33 44 62 83", 1},
        {"the highest status word", 4, false, Script::Data, 0xEFFF, "01 02", 0, 0, 4, "01 02 EF FF", 1},
        {"failure value F000", 64, false, Script::Data, 0xF000, "11 22", 0, CKR_DEVICE_ERROR, kNone, "11 22",
         1},
        {"failure value F001", 64, false, Script::Data, 0xF001, "", 0, CKR_DEVICE_ERROR, kNone, "", 1},
        {"data one byte beyond the room: the library asks for more", 5, false, Script::Data, 0x9000,
         "11 22 33 44", 0, CKR_BUFFER_TOO_SMALL, 6, "", 1},
        {"a failure with the length it needs", 16, false, Script::Claim, 0xF00A, "", 100,
         CKR_BUFFER_TOO_SMALL, 102, "", 1},
        {"a failure with a length that fits", 16, false, Script::Claim, 0xF00A, "", 14, CKR_DEVICE_ERROR,
         kNone, "", 1},
        {"a status word with more data than offered", 16, false, Script::ClaimBeyondOffered, 0x9000, "", 1,
         CKR_DEVICE_ERROR, kNone, "", 1},
        {"capacity 1", 1, false, Script::Data, 0x9000, "", 0, CKR_BUFFER_TOO_SMALL, 2, "", 0},
        {"capacity 0", 0, false, Script::Data, 0x9000, "", 0, CKR_BUFFER_TOO_SMALL, 2, "", 0},
        {"no reply buffer", 16, true, Script::Data, 0x9000, "", 0, CKR_ARGUMENTS_BAD, kNone, "", 0},
    };
    ASSERT_EQ(0u, m_device.Open());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QwDoubleState& state = m_library.State();
        // Only the script and the exchange count start over. Clearing the whole state would also
        // wipe openedHandle, which the one Open before the loop recorded and the check below
        // compares.
        state.answerCount = 0;
        state.exchanges = 0;
        switch (c.script) {
        case Script::Data:
            m_library.Answer(FromHex(c.data), c.value);
            break;
        case Script::Claim:
            m_library.Claim(c.length, c.value);
            break;
        case Script::ClaimBeyondOffered:
            m_library.ClaimBeyondOffered(c.length, c.value);
            break;
        }
        const uint32_t kGuard = 16;
        // The 16 bytes past the capacity catch a write beyond it. They also keep the buffer
        // non-empty at capacity 0, so that case tests the length and not a null pointer.
        std::vector<uint8_t> buffer(c.capacity + kGuard, 0xA5);
        uint32_t len = c.capacity;
        EXPECT_EQ(c.result, m_device.SendToCOS(kCommand.data(), 5, c.nullReply ? nullptr : buffer.data(),
                                               &len, kDeviceTimeoutMs));
        EXPECT_EQ(c.replyLength == kNone ? c.capacity : c.replyLength, len);
        const Bytes expected = FromHex(c.bytes);
        EXPECT_EQ(c.bytes, ToHex(buffer.data(), expected.size()));
        // In the first case the buffer is 64 + 16 = 80 bytes, 6 are expected, and the other 74
        // must still be A5.
        EXPECT_EQ(std::vector<uint8_t>(buffer.size() - expected.size(), 0xA5),
                  std::vector<uint8_t>(buffer.begin() + expected.size(), buffer.end()))
            << "nothing written behind what the library wrote and the status word";

        ASSERT_EQ(c.calls, m_library.Exchanges());
        // Guards the record, which has no call to show otherwise, and the subtraction: capacities
        // 0 and 1 would wrap below zero, and both have calls 0.
        if (c.calls) {
            const QwCall& call = m_library.Call(0);
            EXPECT_EQ(state.openedHandle, call.device);
            EXPECT_EQ(kCommand, m_library.Command(0));
            EXPECT_EQ(c.capacity - 2, call.offered) << "room for the status word is kept back";
        }
    }
}

// The 05 of 61 05 becomes the length byte of the second command, 00 C0 00 00 05. The caller gets 3
// + 5 data bytes and the final 90 00, ten in all, with the 61 05 in between dropped.
TEST_F(KeyManagerDeviceTest, A61xxReplyIsFollowedThroughTransmitApdu)
{
    m_library.Answer(FromHex("01 02 03"), 0x6105);
    m_library.Answer(FromHex("04 05 06 07 08"), 0x9000);
    ASSERT_EQ(0u, m_device.Open());
    uint8_t reply[32];
    uint32_t len = sizeof(reply);
    ASSERT_EQ(0u, m_device.TransmitApdu(kCommand.data(), 5, reply, &len, 0, kDeviceTimeoutMs));
    EXPECT_EQ("01 02 03 04 05 06 07 08 90 00", ToHex(reply, len));
    ASSERT_EQ(2u, m_library.Exchanges());
    EXPECT_EQ(kCommand, m_library.Command(0));
    EXPECT_EQ("00 C0 00 00 05", ToHex(m_library.Command(1)));
    EXPECT_EQ(8198u - 2, m_library.Call(0).offered) << "Transmit's reply buffer less the status word";
}

// The transport contract: a reply always ends with the library's status word, so an
// empty one is a library that failed; the library is never asked for a length alone.
class CKeyManagerHarness : public CTransportHarness {
  public:
    // The device goes first, while the library it has a handle from is still held by the double.
    // Both loads are given back before the new double loads the library and empties its state, and
    // Open comes last so that the handle is recorded in that state.
    void Reset() override
    {
        m_device.reset();
        m_library.reset();
        m_library.reset(new CKeyManagerDouble);
        ASSERT_TRUE(m_library->Loaded());
        m_device.reset(new CQwDllDevice(kPath, KeyManagerDoublePath().c_str()));
        ASSERT_EQ(0u, m_device->Open());
    }
    void PeerAnswers(const std::vector<uint8_t>& reply) override
    {
        // Fewer than two bytes cannot hold a status word, so such a reply is played as the failure
        // value F001, which the device turns into CKR_DEVICE_ERROR.
        if (reply.size() < 2) {
            m_library->Answer(reply, 0xF001);
            return;
        }
        // The contract speaks of whole replies, the library of data and a value. 01 02 90 00 gives
        // n = 2, data 01 02 and value 0x90 << 8 | 0x00 = 0x9000.
        const size_t n = reply.size() - 2;
        m_library->Answer(Bytes(reply.begin(), reply.begin() + n),
                          static_cast<uint32_t>(reply[n] << 8 | reply[n + 1]));
    }
    // The contract's length counts the status word, which the device adds itself: a claim of 102
    // is scripted as 100. A length below 2 would wrap.
    void PeerClaims(uint32_t length) override { m_library->Claim(length - 2, kQwNoRoom); }
    void PeerClaimsMoreThanItSends() override { m_library->ClaimBeyondOffered(1, 0x9000); }
    void PeerIsSilent() override {} // no answer scripted: a failure value
    uint32_t SendToCOS(const uint8_t* cmd, uint32_t cmdLen, uint8_t* resp, uint32_t* respLen) override
    {
        return m_device->SendToCOS(cmd, cmdLen, resp, respLen, kDeviceTimeoutMs);
    }
    uint32_t LargestReply() const override { return 8198; }
    // A null reply buffer is refused with CKR_ARGUMENTS_BAD before the library is called, as the
    // last case of the table above shows.
    bool NullReplyAsksLength() const override { return false; }
    uint32_t EmptyReplyResult() const override { return CKR_DEVICE_ERROR; }
    uint64_t WaitedMs() const override { return 0; }
    uint64_t WaitBoundMs() const override { return 0; }
    void CheckPeer() override
    {
        for (uint32_t i = 0; i < m_library->Exchanges(); ++i)
            EXPECT_EQ(m_library->State().openedHandle, m_library->Call(i).device);
    }

  private:
    // Declared before the device so that it is destroyed after it, in the same order that Reset
    // keeps.
    std::unique_ptr<CKeyManagerDouble> m_library;
    std::unique_ptr<CQwDllDevice> m_device;
};

TEST(KeyManagerDeviceContract, KeepsTheTransportContract)
{
    // The harness starts with neither library nor device; both pointers stay null until Reset has
    // run.
    CKeyManagerHarness harness;
    transport_contract::Run(harness);
}

} // namespace
