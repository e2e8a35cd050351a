// The Bluetooth serial-port finder over a table of Ports-class members (Wine lists no
// ports): which instance ids pass, which friendly names give which device path, and the
// scan of type 26 that registers them and builds serial devices for them.
#include "LogCapture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "keydev/BtSerialFinder.h"
#include "keydev/ComDevice.h"
#include "keydev/DeviceFactory.h"
#include "keydev/DeviceRegistry.h"
#include "keydev/DeviceTable.h"

using keydev::CBtSerialFinder;
using keydev::kBtSerialProductId;
using keydev::kBtSerialVendorId;

namespace {

// The finder looks for the vendor as eight hex digits and the product as four, so this id passes
// when its "_VID&00010039_PID&5035" part matches the two constants given to the finder. Each
// doubled backslash is one character in the id.
const wchar_t kKeyId[] =
    L"BTHENUM\\{00001101-0000-1000-8000-00805F9B34FB}_VID&00010039_PID&5035\\7&1A2B3C&0&1";

struct Member {
    std::wstring id;   // empty: the id cannot be read
    std::wstring name; // empty: the name cannot be read
};

// The Ports class as a table; it can also refuse to be listed.
class CPortsTable : public keydev::IPortsClass {
  public:
    // The table is taken by value and kept, so a test can pass a braced temporary.
    explicit CPortsTable(std::vector<Member> members, bool listable = true)
        : m_members(std::move(members)), m_listable(listable)
    {
    }
    // A null result stands for a class that cannot be listed. An empty table still gives a list,
    // one whose first HasMember is already false.
    std::unique_ptr<keydev::IPortsList> OpenPresent() override
    {
        if (!m_listable)
            return nullptr;
        // The list borrows m_members instead of copying it, so the CPortsTable must outlive each
        // list it opens.
        return std::unique_ptr<keydev::IPortsList>(new CList(m_members));
    }

  private:
    class CList : public keydev::IPortsList {
      public:
        explicit CList(const std::vector<Member>& m) : m_members(m) {}
        // The indices run from 0 and the first false ends the list: with two members, 0 and 1 are
        // true and 2 is false.
        bool HasMember(uint32_t i) override { return i < m_members.size(); }
        // at() throws for an index that HasMember refuses, so a walk running past the end fails
        // the test instead of reading stray memory.
        bool InstanceId(uint32_t i, std::wstring* id) override
        {
            *id = m_members.at(i).id;
            return !id->empty();
        }
        bool FriendlyName(uint32_t i, std::wstring* name) override
        {
            *name = m_members.at(i).name;
            return !name->empty();
        }

      private:
        const std::vector<Member>& m_members;
    };

    std::vector<Member> m_members;
    bool m_listable;
};

// The found paths are a global list, so it is emptied before the walk to keep out earlier results,
// and copied before it is emptied again. The walk must return 0 even when no member is taken.
std::vector<std::wstring> Walk(const std::vector<Member>& members)
{
    keydev::ClearFoundDevices();
    CPortsTable ports(members);
    CBtSerialFinder finder(kBtSerialVendorId, kBtSerialProductId, ports);
    EXPECT_EQ(0, finder.Enumerate());
    std::vector<std::wstring> found = keydev::g_foundPaths;
    keydev::ClearFoundDevices();
    return found;
}

// The friendly name is a good one in each row, so the id alone decides. The last row carries the
// right vendor and product under another enumerator, which shows that matching ids are not enough.
TEST(BtSerialFinder, OnlyBluetoothInstancesOfTheKeysIdsAreTaken)
{
    const std::wstring name = L"Standard Serial over Bluetooth link (COM7)";
    const struct {
        const char* what;
        std::wstring id;
        bool taken;
    } cases[] = {
        {"the key", kKeyId, true},
        {"enumerator in lower case", L"bthenum\\{00001101}_VID&00010039_PID&5035\\1", false},
        {"enumerator without its backslash", L"BTHENUM{00001101}_VID&00010039_PID&5035\\1", false},
        {"another product", L"BTHENUM\\{00001101}_VID&00010039_PID&5036\\1", false},
        {"another vendor", L"BTHENUM\\{00001101}_VID&0001003A_PID&5035\\1", false},
        {"the ids in upper case", L"BTHENUM\\{00001101}_vid&00010039_pid&5035\\1", false},
        {"a USB port with the same ids", L"USB\\{00001101}_VID&00010039_PID&5035\\1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Both arms of the conditional need the same type, hence the spelled-out empty vector. The
        // "\\.\" prefix is what Windows needs to open ports numbered 10 and above.
        EXPECT_EQ(c.taken ? std::vector<std::wstring>{L"\\\\.\\COM7"} : std::vector<std::wstring>{},
                  Walk({{c.id, name}}));
    }
}

// The id passes in each row, so the name alone decides. The search settles on the first "COM" and
// does not try a later one: "COM3 (COM4)" gives nothing although it closes with a well-formed
// port. Three digits are accepted, as in COM256, and four are refused.
TEST(BtSerialFinder, ThePortNameIsTheComNumberClosingTheFriendlyName)
{
    const struct {
        const wchar_t* name;
        const wchar_t* path; // "" when skipped
    } cases[] = {
        {L"Standard Serial over Bluetooth link (COM12)", L"\\\\.\\COM12"},
        {L"Standard Serial over Bluetooth link (COM7)", L"\\\\.\\COM7"},
        {L"x(COM256)", L"\\\\.\\COM256"},
        {L"COM3", L""},                                // begins with COM
        {L"COM3 (COM4)", L""},                         // the first COM begins it
        {L"Standard Serial over Bluetooth link", L""}, // no COM
        {L"Port COM3", L""},                           // no closing parenthesis
        {L"Link (COM7) extra", L""},                   // does not end with it
        {L"Link (COM)", L""},                          // no number
        {L"Link (COM1234)", L""},                      // four digits
        {L"Link (COM7\\..\\..\\x)", L""},              // a path, not a port
        {L"Bluetooth COMmunication link (COM5)", L""}, // the first COM is a word's
    };
    for (const auto& c : cases) {
        // The trace is narrow text, so the wide name is turned into a printable form first.
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.name)));
        const std::wstring path = c.path;
        EXPECT_EQ(path.empty() ? std::vector<std::wstring>{} : std::vector<std::wstring>{path},
                  Walk({{kKeyId, c.name}}));
    }
}

// Each skipped member is followed by one that is taken, so a walk that stopped at the first
// unreadable or foreign member would lose COM8 or COM9.
TEST(BtSerialFinder, UnreadableMembersAreSkippedAndADuplicateIsRegisteredOnce)
{
    const std::vector<Member> members = {
        {L"", L"Link (COM1)"}, // id unreadable
        {kKeyId, L""},         // name unreadable
        {kKeyId, L"Link (COM8)"},
        {L"ROOT\\PORTS\\0000", L"Communications Port (COM1)"},
        {kKeyId, L"Link (COM8)"}, // the same port again
        {kKeyId, L"Link (COM9)"},
    };
    // The paths keep the order of the table, and the second COM8 neither adds an entry nor moves
    // the first.
    EXPECT_EQ((std::vector<std::wstring>{L"\\\\.\\COM8", L"\\\\.\\COM9"}), Walk(members));
}

// "COM3" yields no path and is still written, so the output happens before the name is judged. The
// ROOT member fails the id test and its name does not appear.
TEST(BtSerialFinder, TheFriendlyNamesOfTakenInstancesGoToTheDebugOutput)
{
    CLogCapture capture;
    Walk(
        {{kKeyId, L"Link (COM8)"}, {L"ROOT\\PORTS\\0000", L"Communications Port (COM1)"}, {kKeyId, L"COM3"}});
    EXPECT_EQ((std::vector<std::string>{"Link (COM8)", "COM3"}), capture.Writes());
}

// The table holds a member that would be taken, so the empty result comes from the refused
// listing. The walk reports this as 1, against 0 for a completed one.
TEST(BtSerialFinder, AClassThatCannotBeListedFailsTheWalk)
{
    CPortsTable ports({{kKeyId, L"Link (COM8)"}}, false);
    CBtSerialFinder finder(kBtSerialVendorId, kBtSerialProductId, ports);
    keydev::ClearFoundDevices();
    EXPECT_EQ(1, finder.Enumerate());
    EXPECT_TRUE(keydev::g_foundPaths.empty());
}

// The vendor 0xABCDEF is padded to "00abcdef" and the product gives "beef". The two tests are
// independent: "BthEnum" fails the enumerator test and still matches on its ids. Both work on the
// string passed in, so the table can be empty.
TEST(BtSerialFinder, TheIdTestsAreCaseSensitiveAndTheIdsLowerCaseHex)
{
    CPortsTable ports({});
    CBtSerialFinder finder(0xABCDEF, 0xBEEF, ports);
    const struct {
        std::wstring id;
        int bluetooth;
        int match;
    } cases[] = {
        {L"BTHENUM\\_VID&00abcdef_PID&beef", 1, 1},
        {L"BTHENUM\\_VID&00ABCDEF_PID&BEEF", 1, 0},
        {L"BTHENUM\\", 1, 0},
        {L"BTHENUM", 0, 0},
        {L"BthEnum\\_VID&00abcdef_PID&beef", 0, 1},
        {L"", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.id));
        EXPECT_EQ(c.bluetooth, finder.IsBluetoothInstance(c.id));
        EXPECT_EQ(c.match, finder.Match(c.id));
    }
    EXPECT_EQ(26, finder.GetDeviceType());
}

// The type-26 scan builds its finder over the Ports class the tests hand in.
class BtSerialScan : public testing::Test {
  protected:
    // SetPortsClass was given the address of a table local to the test body, which is destroyed
    // before TearDown runs. The pointer has to be dropped here so that no later scan uses it. The
    // device objects and found paths are global too and would carry over into the next test.
    void TearDown() override
    {
        keydev::SetPortsClass(nullptr);
        keydev::g_deviceObjects.clear();
        keydev::ClearFoundDevices();
    }
};

TEST_F(BtSerialScan, RegistersEachKeysPortWithTypeTwentySixAndMakesASerialDevice)
{
    CPortsTable ports({{kKeyId, L"Standard Serial over Bluetooth link (COM12)"},
                       {L"ROOT\\PORTS\\0000", L"Communications Port (COM1)"},
                       {kKeyId, L"Standard Serial over Bluetooth link (COM13)"}});
    keydev::SetPortsClass(&ports);
    const int types[] = {26};
    // The second argument is the number of entries in types. The result counts the registered
    // ports, so the ROOT member is left out.
    EXPECT_EQ(2u, keydev::ScanDeviceTypes(types, 1));
    EXPECT_EQ((std::vector<std::wstring>{L"\\\\.\\COM12", L"\\\\.\\COM13"}), keydev::g_foundPaths);
    // Paths and types are parallel lists: entry i of one belongs to entry i of the other.
    EXPECT_EQ((std::vector<keydev::DeviceType>{26, 26}), keydev::g_foundTypes);
    // The index is zero-based into the found devices, so 1 is COM13. A fatal check follows because
    // the lines after it dereference the pointer.
    keydev::CKeyDevice* device = keydev::AcquireDevice(1);
    ASSERT_NE(nullptr, device);
    // typeid compares the exact dynamic class, which is what the static_casts below rely on.
    EXPECT_EQ(typeid(keydev::CComDevice), typeid(*device));
    EXPECT_EQ(L"\\\\.\\COM13", device->Path());
    EXPECT_EQ(keydev::kComBaudRate, static_cast<keydev::CComDevice*>(device)->BaudRate());
    EXPECT_EQ(keydev::serial::NoPort(), static_cast<keydev::CComDevice*>(device)->Port()) << "not opened";
}

// The scan does not pass on the walk's failure result: a class that cannot be listed looks the
// same to its caller as one without ports.
TEST_F(BtSerialScan, AClassThatCannotBeListedCountsNothing)
{
    CPortsTable ports({{kKeyId, L"Link (COM12)"}}, false);
    keydev::SetPortsClass(&ports);
    const int types[] = {26};
    EXPECT_EQ(0u, keydev::ScanDeviceTypes(types, 1));
    EXPECT_TRUE(keydev::g_foundPaths.empty());
}

} // namespace
