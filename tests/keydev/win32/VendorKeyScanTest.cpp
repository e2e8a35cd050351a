// The framed and the key-manager keys end to end: present CD-ROM interfaces that the test
// makes through SetupAPI carry the hardware ids of types 35 and 30, the scan registers
// them (type 30's finder registers its paths as type 7), and the four calls reach a
// simulated framed key, or the test key-manager library placed where the device factory
// looks for the real one: below the system folder, which a 32-bit program on 64-bit
// Windows sees redirected to syswow64. The tests share the prefix's CD-ROM interfaces and
// that folder, hence their locks.
#include "KeyManagerDouble.h"

#include "doubles/SimulatedKey.h"
#include "doubles/SimulatedKeyRack.h"
#include "doubles/TestKeyMaterial.h"
#include "key/CdromDevices.h"
#include "support/Hex.h"

#include <gtest/gtest.h>

#include <string>
#include <typeinfo>
#include <vector>

#include "keydev/DeviceApi.h"
#include "keydev/DeviceFactory.h"
#include "keydev/DeviceRegistry.h"
#include "keydev/DeviceTable.h"
#include "keydev/QwDllDevice.h"
#include "keydev/ScsiFramedDevice.h"

using keydev::ConnectDevice;
using keydev::DisconnectDev;
using keydev::TrasmitData;
using testing_support::FromHex;
using testing_support::ToHex;

namespace {

const char kPart35[] = "CdRom&Ven_Rovel&Prod_Placeholder_35&Rev_1.00";
const char kPart30[] = "CdRom&Ven_Rovel&Prod_Placeholder_30&Rev_1.00";
const Bytes kCommand = {0x80, 0xFC, 0x02, 0x00, 0x04};

std::wstring Wide(const std::string& s)
{
    return std::wstring(s.begin(), s.end());
}

// The library's state is emptied before and after, device objects first.
class VendorKeyScan : public testing::Test {
  protected:
    void SetUp() override { Empty(); }
    void TearDown() override
    {
        Empty();
        keydev::SetDeviceParts(nullptr);
    }
    static void Empty()
    {
        keydev::g_deviceObjects.clear();
        keydev::ClearFoundDevices();
    }
};

TEST_F(VendorKeyScan, AFramedKeyIsFoundAndUsedThroughTheFourCalls)
{
    CTestCdromDevices devices;
    const std::string path = devices.Add(kPart35, "a");
    CSimulatedKey key(Wide(path));
    key.UseBlocks(SimBlocks::Framed, true);
    key.SetApplet(
        [](const Bytes& apdu) { return apdu == kCommand ? FromHex("FE 00 00 91 90 00") : FromHex("6D 00"); });
    CSimulatedKeyRack rack;
    rack.Plug(key);
    CTestKeyMaterial material;
    const keydev::DeviceParts parts = {&rack, &material};
    keydev::SetDeviceParts(&parts);

    const int types[] = {35};
    ASSERT_EQ(1u, keydev::ScanDeviceTypes(types, 1));
    EXPECT_EQ(35, keydev::GetFoundType(0));
    ASSERT_EQ(0u, ConnectDevice(0));
    ASSERT_NE(nullptr, keydev::GetDeviceAt(0));
    EXPECT_TRUE(typeid(*keydev::GetDeviceAt(0)) == typeid(keydev::CScsiFramedDevice));
    uint8_t reply[16];
    uint32_t len = sizeof(reply);
    ASSERT_EQ(0u, TrasmitData(kCommand.data(), 5, 0, reply, &len, 0));
    EXPECT_EQ("FE 00 00 91 90 00", ToHex(reply, len));
    ASSERT_EQ(1u, key.Exchanges().size());
    EXPECT_EQ("43 00 05 80 FC 02 00 04", ToHex(key.Exchanges()[0].wire));
    EXPECT_EQ(0u, DisconnectDev(0));
    EXPECT_FALSE(key.IsOpen());
    Empty();
    for (const std::string& v : key.Violations())
        ADD_FAILURE() << "simulated key: " << v;
}

// The test library copied to the factory's path for the life of the object.
class CPlacedKeyManager {
  public:
    CPlacedKeyManager() : m_target(keydev::KeyManagerLibraryPath())
    {
        const size_t file = m_target.rfind(L'\\');
        const size_t product = m_target.rfind(L'\\', file - 1);
        m_folders = {m_target.substr(0, product), m_target.substr(0, file)};
        for (const std::wstring& f : m_folders)
            CreateDirectoryW(f.c_str(), nullptr);
        m_placed = CopyFileW(KeyManagerDoublePath().c_str(), m_target.c_str(), FALSE) != FALSE;
    }
    ~CPlacedKeyManager()
    {
        DeleteFileW(m_target.c_str());
        for (auto f = m_folders.rbegin(); f != m_folders.rend(); ++f)
            RemoveDirectoryW(f->c_str());
    }
    CPlacedKeyManager(const CPlacedKeyManager&) = delete;
    CPlacedKeyManager& operator=(const CPlacedKeyManager&) = delete;

    bool Placed() const { return m_placed; }
    const std::wstring& Path() const { return m_target; }

  private:
    std::wstring m_target;
    std::vector<std::wstring> m_folders;
    bool m_placed = false;
};

TEST_F(VendorKeyScan, AKeyManagerKeyIsUsedThroughTheLibraryBelowTheSystemFolder)
{
    const std::wstring tail = L"\\Quillwright\\Quillwright Bank CSP v3.3\\qwkmgr.dll";
    CPlacedKeyManager placed;
    ASSERT_TRUE(placed.Placed());
    wchar_t wow64[MAX_PATH] = {};
    ASSERT_GT(GetSystemWow64DirectoryW(wow64, MAX_PATH), 0u) << "a 32-bit program on 64-bit Windows";
    EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW((std::wstring(wow64) + tail).c_str()))
        << "the system folder of a 32-bit program is syswow64";
    {
        CKeyManagerDouble library(placed.Path());
        ASSERT_TRUE(library.Loaded());
        library.Answer(FromHex("FE 00 00 91"), 0x9000);

        CTestCdromDevices devices;
        const std::string path = devices.Add(kPart30, "a");
        const int types[] = {30};
        ASSERT_EQ(1u, keydev::ScanDeviceTypes(types, 1));
        EXPECT_EQ(7, keydev::GetFoundType(0));
        ASSERT_EQ(0u, ConnectDevice(0));
        auto* device = dynamic_cast<keydev::CQwDllDevice*>(keydev::GetDeviceAt(0));
        ASSERT_NE(nullptr, device);
        EXPECT_EQ(placed.Path(), device->LibraryPath());
        EXPECT_EQ(path, library.OpenedPath());

        uint8_t reply[16];
        uint32_t len = sizeof(reply);
        ASSERT_EQ(0u, TrasmitData(kCommand.data(), 5, 0, reply, &len, 0));
        EXPECT_EQ("FE 00 00 91 90 00", ToHex(reply, len));
        ASSERT_EQ(1u, library.Exchanges());
        EXPECT_EQ(kCommand, library.Command(0));
        EXPECT_EQ(0u, DisconnectDev(0));
        EXPECT_FALSE(KeyManagerHandleOpen(library.State()));
        Empty(); // the device object frees its hold on the library
    }
    EXPECT_EQ(nullptr, GetModuleHandleW(placed.Path().c_str()));
}

} // namespace
