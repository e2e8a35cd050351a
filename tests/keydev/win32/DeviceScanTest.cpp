// The scan over real device interfaces: present CD-ROM interfaces that the tests make
// through SetupAPI carry the hardware ids of the enumerated key types, the finders walk
// them for real, and the device objects that the four calls make reach simulated keys
// at those paths (opening such an interface fails under Wine, so the device calls are the
// one seam). Also "SetURL.ini" beside the test program and the library paths the
// factory builds. The tests share the prefix's CD-ROM interfaces with the checks' tests
// and write "SetURL.ini" beside the key device tests, hence their locks.
#include <windows.h>

#include <winioctl.h>

#include "../PluggedKeys.h"
#include "SetUrlFile.h"
#include "key/CdromDevices.h"
#include "support/Hex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <typeinfo>
#include <vector>

#include "checks/key/KeyDetect.h"
#include "keydev/DeviceApi.h"
#include "keydev/DeviceFactory.h"
#include "keydev/DeviceFinder.h"
#include "keydev/DeviceRegistry.h"
#include "keydev/DeviceTable.h"
#include "keydev/ScsiDes3Device.h"
#include "keydev/ScsiSecureDevice.h"

using keydev::ConnectDevice;
using keydev::DEVAPI_E_NO_DEVICE;
using keydev::DEVAPI_E_PARAM;
using keydev::DisconnectDev;
using keydev::EnumDevice;
using keydev::ScanDeviceType;
using keydev::TrasmitData;
using testing_support::ToHex;

namespace {

// As the keys report them; Windows (and Wine) write them in lower case in the paths.
const char kPart22[] = "CdRom&Ven_USB&Prod_Lumerin_5600&Rev_1.00";
// Differs from the type-24 id only in the product part, so a finder that matched on the vendor
// alone would take both keys.
const char kPart23[] = "CdRom&Ven_TW&Prod_Volsk5811Auto&Rev_1.00";
const char kPart24[] = "CdRom&Ven_TW&Prod_Lumerin5811&Rev_1.00";

// Four bytes; the simulated key returns them followed by the status 90 00.
const Bytes kSignature = {0xFE, 0x00, 0x00, 0x91};

// Widens char by char, which suits the ASCII interface paths used here.
std::wstring Wide(const std::string& s)
{
    return std::wstring(s.begin(), s.end());
}

std::string Lower(std::string s)
{
    // The cast to unsigned char is needed because tolower and toupper are undefined for negative
    // values other than EOF.
    for (char& c : s)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string Upper(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return s;
}

// Returns a copy, so a list taken earlier does not change with a later scan.
std::vector<std::wstring> FoundPaths()
{
    return keydev::g_foundPaths;
}

class DeviceScan : public testing::Test {
  protected:
    // The found paths, their types and the device objects are globals that outlive a test, so the
    // state is emptied on both sides of each one.
    void SetUp() override { CPluggedKeys::Empty(); }
    void TearDown() override { CPluggedKeys::Empty(); }
};

TEST_F(DeviceScan, EachKeyIsRegisteredByItsOwnFinderOnlyAndAnotherMakeByNone)
{
    CTestCdromDevices devices;
    const std::string p22 = devices.Add(kPart22, "a");
    const std::string p23 = devices.Add(kPart23, "b");
    const std::string p24 = devices.Add(kPart24, "c");
    devices.Add(kOrdinaryDriveHardware, "d");
    ASSERT_NE(std::string::npos, p24.find(Lower(kPart24))) << "the interface path holds the id in lower case";

    const struct {
        int type;
        std::string path;
    } cases[] = {{22, p22}, {23, p23}, {24, p24}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        // Counts add up over scans, so without this the second case would return 2 and list the
        // first key as well.
        keydev::ClearFoundDevices();
        EXPECT_EQ(1u, ScanDeviceType(c.type));
        EXPECT_EQ(std::vector<std::wstring>{Wide(c.path)}, FoundPaths());
        EXPECT_EQ(std::vector<keydev::DeviceType>{c.type}, keydev::g_foundTypes);
    }
    // The other rows' finders walk the same interfaces and find none of them.
    for (int type : {1, 4, 8, 30, 44}) {
        SCOPED_TRACE(type);
        keydev::ClearFoundDevices();
        EXPECT_EQ(0u, ScanDeviceType(type));
        EXPECT_TRUE(FoundPaths().empty());
    }
    // Where a system kept the id's case in the path, the finder would not take it.
    keydev::CCdromFinder finder(keydev::HardwareIdRow(24));
    // Match compares case-sensitively, with the id in lower case: the path as listed gives 1, the
    // same path in upper case 0.
    EXPECT_EQ(1, finder.Match(Wide(p24)));
    EXPECT_EQ(0, finder.Match(Wide(Upper(p24))));
}

TEST_F(DeviceScan, TheThreeScansRegisterInScanOrderWithTheirTypes)
{
    // The system's list order and the scan order are set against each other here, so a registry
    // that kept the list order would fail.
    CTestCdromDevices devices;
    // Made the other way round: the order of the scans decides.
    const std::string p24 = devices.Add(kPart24, "a");
    const std::string p23 = devices.Add(kPart23, "b");
    const std::string p22 = devices.Add(kPart22, "c");

    EXPECT_EQ(1u, ScanDeviceType(22));
    EXPECT_EQ(2u, ScanDeviceType(23));
    EXPECT_EQ(3u, ScanDeviceType(24)) << "the count includes the earlier scans' paths";
    const std::vector<std::wstring> expected = {Wide(p22), Wide(p23), Wide(p24)};
    EXPECT_EQ(expected, FoundPaths());
    EXPECT_EQ((std::vector<keydev::DeviceType>{22, 23, 24}), keydev::g_foundTypes);

    // The paths of the three single scans are still registered at this point; the result is again
    // these three in the same order.
    EXPECT_EQ(3u, keydev::ScanDeviceTypes(keydev::kEnumeratedTypes, 3)) << "the registry is emptied first";
    EXPECT_EQ(expected, FoundPaths());
    // The object table has one slot for each counted path, although no device is connected yet.
    EXPECT_EQ(3u, keydev::g_deviceObjects.size());
}

TEST_F(DeviceScan, APathThatTwoScansMatchKeepsTheFirstScansType)
{
    CTestCdromDevices devices;
    // The instance part of the id carries the type-24 id as well.
    const std::string both = devices.Add(kPart23, std::string("_") + Lower(kPart24));
    ASSERT_NE(std::string::npos, both.find(Lower(kPart24)));

    // Type 22 finds nothing, 23 registers the path, and 24 matches the same path without adding it
    // again: one path, type 23.
    EXPECT_EQ(1u, keydev::ScanDeviceTypes(keydev::kEnumeratedTypes, 3));
    EXPECT_EQ(std::vector<std::wstring>{Wide(both)}, FoundPaths());
    EXPECT_EQ(std::vector<keydev::DeviceType>{23}, keydev::g_foundTypes);
}

TEST_F(DeviceScan, AScanThatFindsNothingLeavesTheNextScanItsOwnType)
{
    CTestCdromDevices devices;
    const std::string p23 = devices.Add(kPart23, "a");
    // The empty scan must leave nothing behind that would shift the types against the paths: the
    // first path belongs to the second scan and has to carry 23.
    EXPECT_EQ(0u, ScanDeviceType(22));
    EXPECT_EQ(1u, ScanDeviceType(23));
    EXPECT_EQ(std::vector<std::wstring>{Wide(p23)}, FoundPaths());
    EXPECT_EQ(std::vector<keydev::DeviceType>{23}, keydev::g_foundTypes);
}

TEST_F(DeviceScan, AFailingLastScanCountsZeroAlthoughEarlierScansRegisteredPaths)
{
    CTestCdromDevices devices;
    const std::string p22 = devices.Add(kPart22, "a");
    const std::string p23 = devices.Add(kPart23, "b");
    const int types[] = {22, 23, 7}; // 7: no finder
    // The result is the last scan's count and not a sum or maximum: 1 after type 22, 2 after type
    // 23, then 0 for type 7.
    EXPECT_EQ(0u, keydev::ScanDeviceTypes(types, 3));
    EXPECT_EQ((std::vector<std::wstring>{Wide(p22), Wide(p23)}), FoundPaths());
    EXPECT_TRUE(keydev::g_deviceObjects.empty()) << "the table follows the count";
    // Two paths are still registered, yet index 0 is refused, because the object table was sized
    // by the count of 0.
    EXPECT_EQ(DEVAPI_E_NO_DEVICE, ConnectDevice(0));
}

// Present CD-ROM interfaces as SetupAPI lists them; the key's place among them.
int IndexOf(const std::string& path)
{
    const std::vector<std::string> listed = ListedCdromPaths();
    const auto at = std::find(listed.begin(), listed.end(), path);
    return at == listed.end() ? -1 : static_cast<int>(at - listed.begin());
}

TEST_F(DeviceScan, TheWalkExaminesTheFirstOneHundredTwentyEightMembersOnly)
{
    CTestCdromDevices devices;
    const std::string key = devices.Add(kPart24, "key");
    // Drives of another make sort before the key in the system's order: enough of them to
    // make the key the 128th member, then one more.
    const int first = IndexOf(key);
    ASSERT_GE(first, 0);
    ASSERT_LE(first, 127);
    // Adds 127 - first drives. With the key at place 3 these are d003 to d126, 124 drives, which
    // push it to place 127. The three-digit numbers keep the suffixes distinct.
    for (int drive = first; drive < 127; ++drive) {
        char suffix[16];
        std::snprintf(suffix, sizeof(suffix), "d%03d", drive);
        devices.Add(kOrdinaryDriveHardware, suffix);
    }
    // Guards the assumption about the sort order; if it did not hold, the scan results below would
    // prove nothing about the limit.
    ASSERT_EQ(127, IndexOf(key)) << "the drives come before the key";
    EXPECT_EQ(1u, ScanDeviceType(24)) << "the 128th member is examined";

    devices.Add(kOrdinaryDriveHardware, "last");
    ASSERT_EQ(128, IndexOf(key)) << "the key is the 129th member now";
    // The path from the scan before is still registered and would be counted again.
    keydev::ClearFoundDevices();
    EXPECT_EQ(0u, ScanDeviceType(24));
    EXPECT_TRUE(FoundPaths().empty());
}

TEST_F(DeviceScan, TheNetworkedKeysAddressComesFromSetUrlBesideTheProgram)
{
    const std::string seventy = "127.0.0.1:9000:" + std::string(55, 'k');
    ASSERT_EQ(70u, seventy.size());
    const std::string kNoFile = "(no file)";
    const struct {
        const char* name;
        std::string content;
        int read;
        std::string address; // after the read; "before" when unchanged
    } cases[] = {
        {"no file", kNoFile, 0, "before"},
        {"host, port and name", "[URL]\r\nIP=127.0.0.1:9000:SimKey\r\n", 1, "127.0.0.1:9000:SimKey"},
        {"no IP key", "[URL]\r\nHost=127.0.0.1\r\n", 0, "before"},
        {"an empty value", "[URL]\r\nIP=\r\n", 0, "before"},
        {"another section", "[Net]\r\nIP=127.0.0.1:1:x\r\n", 0, "before"},
        {"seventy characters", "[URL]\r\nIP=" + seventy + "\r\n", 1, seventy.substr(0, 63)},
        {"sixty-three characters", "[URL]\r\nIP=" + seventy.substr(0, 63) + "\r\n", 1, seventy.substr(0, 63)},
    };
    CSetUrlFile file;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts without the file, so "no file" cannot pick up the content of the case
        // before.
        file.Remove();
        if (c.content != kNoFile)
            file.Write(c.content);
        // A marker that no case's file contains, so an address left alone can be told from one
        // that was read.
        keydev::g_serverAddress = L"before";
        EXPECT_EQ(c.read, keydev::LoadServerAddress());
        EXPECT_EQ(Wide(c.address), keydev::g_serverAddress);
    }

    // Every scan reads it again first; a file without a value keeps the last one read.
    file.Write("[URL]\r\nIP=127.0.0.1:9001:Second\r\n");
    // The scan's count does not matter here; it is called for the address it loads on the way.
    ScanDeviceType(22);
    EXPECT_EQ(std::wstring(L"127.0.0.1:9001:Second"), keydev::g_serverAddress);
    file.Write("[URL]\r\n");
    ScanDeviceType(22);
    EXPECT_EQ(std::wstring(L"127.0.0.1:9001:Second"), keydev::g_serverAddress);
}

TEST(DeviceLibraryPaths, TheProgramFolderAndTheKeyManagerLibraryAreBuiltFromTheSystemsFolders)
{
    wchar_t module[MAX_PATH * 4] = {};
    const DWORD n = GetModuleFileNameW(nullptr, module, MAX_PATH * 4);
    ASSERT_GT(n, 0u);
    std::wstring folder(module, n);
    // Cuts after the last backslash, so the folder is expected with its trailing separator.
    folder.resize(folder.rfind(L'\\') + 1);
    EXPECT_EQ(folder, keydev::GetModuleDir());

    wchar_t system[MAX_PATH] = {};
    ASSERT_GT(GetSystemDirectoryW(system, MAX_PATH), 0u);
    // The system folder comes without a trailing backslash, so the expected path supplies it.
    EXPECT_EQ(std::wstring(system) + L"\\Quillwright\\Quillwright Bank CSP v3.3\\qwkmgr.dll",
              keydev::KeyManagerLibraryPath());
}

TEST(DeviceLibraryPaths, TheFinderClassesAreTheSystemsCdromAndDiskInterfaceClasses)
{
    // Compares the raw bytes, so the library's constant need not have the system's GUID type.
    EXPECT_EQ(0, std::memcmp(&keydev::kCdromInterfaceGuid, &GUID_DEVINTERFACE_CDROM, sizeof(GUID)));
    EXPECT_EQ(0, std::memcmp(&keydev::kDiskInterfaceGuid, &GUID_DEVINTERFACE_DISK, sizeof(GUID)));
}

TEST_F(DeviceScan, OneKeyEndToEndThroughTheFourCalls)
{
    CTestCdromDevices devices;
    const std::string path = devices.Add(kPart24, "a");
    CPluggedKeys keys;
    // The simulated key is tied to the interface by its path, so the path must be the one the scan
    // will register.
    CSimulatedKey& key = keys.Plug(24, Wide(path), kSignature);

    ASSERT_EQ(1u, EnumDevice());
    uint8_t reply[8] = {};
    uint32_t len = sizeof(reply);
    // Enumerating only fills the registry and sizes the table; the object is made by
    // ConnectDevice. Until then a command is refused and nothing reaches the key.
    EXPECT_EQ(DEVAPI_E_NO_DEVICE, TrasmitData(kSignatureCommand.data(), 5, 0, reply, &len, 0))
        << "no object before ConnectDevice";
    EXPECT_TRUE(key.Requests().empty());
    ASSERT_EQ(0u, ConnectDevice(0));
    ASSERT_NE(nullptr, keydev::GetDeviceAt(0));
    // Type 24 is served by the class whose name ends in 23.
    EXPECT_TRUE(typeid(*keydev::GetDeviceAt(0)) == typeid(keydev::CScsiSecureDevice23));

    // len goes in as the room in reply and comes back as the reply's length, so it is set again
    // before each call. Here 8 goes in and 6 comes out: four signature bytes and the status 90 00.
    len = sizeof(reply);
    ASSERT_EQ(0u, TrasmitData(kSignatureCommand.data(), 5, 0, reply, &len, 0));
    EXPECT_EQ("FE 00 00 91 90 00", ToHex(reply, len));
    EXPECT_TRUE(key.Exchanges().back().secure);

    // Taken after the successful command, so the comparison below shows that the refused call
    // added no request.
    const size_t before = key.Requests().size();
    len = sizeof(reply);
    EXPECT_EQ(DEVAPI_E_PARAM, TrasmitData(kSignatureCommand.data(), 0, 0, reply, &len, 0));
    EXPECT_EQ(before, key.Requests().size()) << "cmdLen 0 sends nothing";

    EXPECT_EQ(0u, DisconnectDev(0));
    EXPECT_FALSE(key.IsOpen());
}

TEST_F(DeviceScan, TheChecksSignatureReadGoesThroughTheFourCalls)
{
    CTestCdromDevices devices;
    const std::string path = devices.Add(kPart22, "a");
    CPluggedKeys keys;
    CSimulatedKey& key = keys.Plug(22, Wide(path), kSignature);
    uint8_t signature[4] = {};
    // Takes the narrow path and does its own enumerating, connecting and reading. The caller gets
    // the four signature bytes without the status.
    ASSERT_EQ(0, ReadKeySignatureViaDevice(signature, path.c_str()));
    EXPECT_EQ(ToHex(kSignature), ToHex(signature, 4));
    EXPECT_FALSE(key.IsOpen()) << "disconnected after the read";
    EXPECT_EQ(1u, key.SetUpAnswers());
}

TEST_F(DeviceScan, TwoKeysCountTwoWithTheTypeTwentyTwoKeyAtIndexZero)
{
    CTestCdromDevices devices;
    const std::string p24 = devices.Add(kPart24, "a");
    const std::string p22 = devices.Add(kPart22, "b");
    CPluggedKeys keys;
    // The last signature byte names the key's type, so a command sent to the wrong index would
    // show in the reply.
    CSimulatedKey& key24 = keys.Plug(24, Wide(p24), {0x01, 0x02, 0x03, 0x24});
    CSimulatedKey& key22 = keys.Plug(22, Wide(p22), {0x01, 0x02, 0x03, 0x22});

    ASSERT_EQ(2u, EnumDevice());
    // The type-24 key was added first; the scan order 22, 23, 24 puts the other one at index 0.
    EXPECT_EQ(22, keydev::GetFoundType(0));
    EXPECT_EQ(24, keydev::GetFoundType(1));
    const struct {
        int index;
        CSimulatedKey* key;
        const char* reply;
    } cases[] = {{0, &key22, "01 02 03 22 90 00"}, {1, &key24, "01 02 03 24 90 00"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        ASSERT_EQ(0u, ConnectDevice(c.index));
        EXPECT_TRUE(c.key->IsOpen());
        uint8_t reply[8] = {};
        uint32_t len = sizeof(reply);
        ASSERT_EQ(0u, TrasmitData(kSignatureCommand.data(), 5, 0, reply, &len, c.index));
        EXPECT_EQ(c.reply, ToHex(reply, len));
        EXPECT_EQ(0u, DisconnectDev(c.index));
    }
    // The object is still in the table after DisconnectDev, which closes the key but does not
    // destroy its device object.
    EXPECT_TRUE(typeid(*keydev::GetDeviceAt(0)) == typeid(keydev::CScsiDes3Device));
}

TEST_F(DeviceScan, ANewScanKeepsTheObjectOfTheSameKeyAndReplacesAnotherKeys)
{
    // Declared outside both blocks because firstKey is used after the first block's interfaces are
    // gone and after a second Plug, so the simulated keys must stay where they are.
    CPluggedKeys keys;
    keydev::CKeyDevice* first = nullptr;
    CSimulatedKey* firstKey = nullptr;
    {
        CTestCdromDevices devices;
        const std::string path = devices.Add(kPart24, "a");
        firstKey = &keys.Plug(24, Wide(path), kSignature);
        ASSERT_EQ(1u, EnumDevice());
        ASSERT_EQ(0u, ConnectDevice(0));
        first = keydev::GetDeviceAt(0);
        ASSERT_EQ(1u, EnumDevice());
        EXPECT_EQ(first, keydev::GetDeviceAt(0)) << "the scan leaves the object in place";
        ASSERT_EQ(0u, ConnectDevice(0));
        EXPECT_EQ(first, keydev::GetDeviceAt(0)) << "the same key reuses its object";
        // One object, two opens: the second ConnectDevice opened the key again through the object
        // it had kept.
        EXPECT_EQ(2u, firstKey->Opens());
    }
    {
        CTestCdromDevices devices;
        const std::string path = devices.Add(kPart22, "b");
        CSimulatedKey& other = keys.Plug(22, Wide(path), {0x00, 0x00, 0x00, 0x10});
        // The first key's interface went with its block, so the count is 1 again, but index 0 now
        // stands for another path.
        ASSERT_EQ(1u, EnumDevice());
        ASSERT_EQ(0u, ConnectDevice(0));
        ASSERT_NE(nullptr, keydev::GetDeviceAt(0));
        EXPECT_EQ(Wide(path), keydev::GetDeviceAt(0)->Path());
        EXPECT_TRUE(typeid(*keydev::GetDeviceAt(0)) == typeid(keydev::CScsiDes3Device));
        // ConnectDevice found an object for a different path in slot 0 and replaced it. The first
        // key was never disconnected, so its handle could only be closed by the destruction of
        // that object.
        EXPECT_FALSE(firstKey->IsOpen()) << "the old object closed its handle as it went";
        EXPECT_TRUE(other.IsOpen());
    }
}

TEST_F(DeviceScan, NoKeyEmptiesTheTableAndConnectFindsNoDevice)
{
    CPluggedKeys keys;
    CSimulatedKey* key = nullptr;
    {
        // This inner block stands for pulling the key out: at its end the interface is gone while
        // the device object is still connected.
        CTestCdromDevices devices;
        const std::string path = devices.Add(kPart24, "a");
        key = &keys.Plug(24, Wide(path), kSignature);
        ASSERT_EQ(1u, EnumDevice());
        ASSERT_EQ(0u, ConnectDevice(0));
        ASSERT_TRUE(key->IsOpen());
    }
    // An empty scan shrinks the table to nothing, which destroys the connected object and closes
    // its handle without a DisconnectDev.
    EXPECT_EQ(0u, EnumDevice());
    EXPECT_TRUE(keydev::g_deviceObjects.empty());
    EXPECT_FALSE(key->IsOpen()) << "the object was destroyed";
    EXPECT_EQ(DEVAPI_E_NO_DEVICE, ConnectDevice(0));
    // With no object at the index there is nothing to close, and that counts as success, unlike
    // ConnectDevice just above.
    EXPECT_EQ(0u, DisconnectDev(0));
}

} // namespace
