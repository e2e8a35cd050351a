// The HID finders over the system's own HID interfaces: the walk runs through SetupAPI
// for real, and none of the devices the system has (Wine brings a few of its own) is
// taken for a key. Then the scan end to end, with the HID calls of a simulated key that
// stands at the path of one of those interfaces: it is found as its type, and the device
// object the four calls make for it exchanges commands with it.
#include "doubles/SimulatedHidKey.h"
#include "doubles/TestKeyMaterial.h"
#include "support/Hex.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "keydev/DeviceApi.h"
#include "keydev/DeviceFactory.h"
#include "keydev/DeviceRegistry.h"
#include "keydev/DeviceTable.h"
#include "keydev/HidCryptDevice.h"
#include "keydev/HidDevice.h"
#include "keydev/HidDeviceFinder.h"
#include "keydev/HidIo.h"

using testing_support::ToHex;

namespace {

const int kHidFinderTypes[] = {3, 9, 11, 19, 36, 39};

// A finder of a type that notes every path the walk offers it.
class CListingFinder : public keydev::CHidDeviceFinder {
  public:
    CListingFinder(uint16_t vendorId, uint16_t productId) : CHidDeviceFinder(vendorId, productId) {}
    int Match(const std::wstring& path) override
    {
        m_paths.push_back(path);
        const int matched = CHidDeviceFinder::Match(path);
        m_matches += matched;
        return matched;
    }
    std::vector<std::wstring> m_paths;
    int m_matches = 0;
};

std::vector<std::wstring> SystemHidPaths()
{
    CListingFinder finder(0, 0);
    EXPECT_EQ(0, finder.Enumerate());
    return finder.m_paths;
}

void Empty()
{
    keydev::g_deviceObjects.clear();
    keydev::ClearFoundDevices();
}

class HidScan : public testing::Test {
  protected:
    void SetUp() override { Empty(); }
    void TearDown() override
    {
        Empty();
        keydev::SetDeviceParts(nullptr);
    }
};

TEST_F(HidScan, TheSystemsHidClassIsTheOneTheFinderWalks)
{
    keydev::DeviceGuid guid = {};
    ASSERT_TRUE(keydev::SystemHidIo().HidGuid(&guid));
    const keydev::DeviceGuid hid = {
        0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};
    EXPECT_TRUE(guid == hid);
    EXPECT_TRUE(keydev::CHidDeviceFinder(0xFFF1, 0x0003).Guid() == hid);
}

TEST_F(HidScan, NoneOfTheSystemsOwnHidDevicesIsAKey)
{
    const std::vector<std::wstring> paths = SystemHidPaths();
    ASSERT_FALSE(paths.empty()) << "the walk lists no HID interface at all";
    for (int type : kHidFinderTypes) {
        SCOPED_TRACE(type);
        uint16_t vendorId = 0;
        uint16_t productId = 0;
        ASSERT_TRUE(keydev::HidIdsOfType(type, &vendorId, &productId));
        CListingFinder finder(vendorId, productId);
        EXPECT_EQ(0, finder.Enumerate());
        EXPECT_EQ(paths, finder.m_paths);
        EXPECT_EQ(0, finder.m_matches);
    }
    EXPECT_EQ(0u,
              keydev::ScanDeviceTypes(kHidFinderTypes, sizeof(kHidFinderTypes) / sizeof(kHidFinderTypes[0])));
    EXPECT_EQ(0u, keydev::g_foundPaths.size());
}

TEST_F(HidScan, AKeyAtAListedPathIsFoundAndAnswersThroughTheFourCalls)
{
    const std::vector<std::wstring> paths = SystemHidPaths();
    ASSERT_FALSE(paths.empty());
    struct Case {
        int type;
        SimHidWire wire;
        SimHidSession session;
    };
    const Case cases[] = {
        {3, SimHidWire::ReportA, SimHidSession::None},  {39, SimHidWire::ReportA, SimHidSession::None},
        {9, SimHidWire::Feature, SimHidSession::None},  {11, SimHidWire::ReportA, SimHidSession::Reports},
        {36, SimHidWire::ReportA, SimHidSession::Apdu},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        Empty();
        uint16_t vendorId = 0;
        uint16_t productId = 0;
        ASSERT_TRUE(keydev::HidIdsOfType(c.type, &vendorId, &productId));
        CSimulatedHidKey key(c.wire, paths.back(), vendorId, productId);
        key.SetApplet([](const Bytes& apdu) {
            return apdu == Bytes{0x80, 0xFC, 0x02, 0x00, 0x04} ? Bytes{0xFE, 0x00, 0x91, 0x90, 0x00}
                                                               : Bytes{0x6D, 0x00};
        });
        CTestKeyMaterial material;
        if (c.session != SimHidSession::None) {
            material.SetModulus(c.type == 11 ? keydev::SessionClass::HidCrypt
                                             : keydev::SessionClass::HidSecure,
                                CTestRsaKey::Pair(1).n);
            key.AnswerGetKey(CTestRsaKey::Pair(1), {0x3C, 0x91, 0x5E, 0x07, 0xA2, 0x4D, 0xE8, 0x16},
                             c.session);
        }
        const keydev::DeviceParts parts = {&key, &material, nullptr, &key};
        keydev::SetDeviceParts(&parts);

        // The key's type among others: each scan keeps what the ones before found, and
        // the count is that of the last.
        const int types[] = {19, c.type, 19};
        EXPECT_EQ(1u, keydev::ScanDeviceTypes(types, 3));
        ASSERT_EQ(1u, keydev::g_foundPaths.size());
        EXPECT_EQ(c.type, keydev::GetFoundType(0));
        EXPECT_EQ(paths.back(), keydev::GetFoundPath(0));

        EXPECT_EQ(0u, keydev::ConnectDevice(0));
        const keydev::CKeyDevice* device = keydev::GetDeviceAt(0);
        ASSERT_NE(nullptr, device);
        const uint8_t cmd[] = {0x80, 0xFC, 0x02, 0x00, 0x04};
        uint8_t reply[64];
        uint32_t len = sizeof(reply);
        EXPECT_EQ(0u, keydev::TrasmitData(cmd, sizeof(cmd), 0, reply, &len, 0));
        EXPECT_EQ("FE 00 91 90 00", ToHex(reply, len));
        EXPECT_EQ(Bytes(cmd, cmd + sizeof(cmd)), key.Apdus().back());
        if (c.session == SimHidSession::Reports) {
            EXPECT_FALSE(key.Blocks().empty()) << "the command went in plain";
        }
        EXPECT_EQ(0u, keydev::DisconnectDev(0));
        Empty();
        keydev::SetDeviceParts(nullptr);
        EXPECT_EQ(0u, key.OpenHandles());
        for (const std::string& v : key.Violations())
            ADD_FAILURE() << v;
    }
}

} // namespace
