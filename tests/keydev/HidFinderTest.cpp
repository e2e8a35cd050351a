// The HID finder through the HID calls of a simulated key: what Match accepts, the
// device types of the USB id pairs, and the finders and device classes the factories
// build for each type.
#include "doubles/SimulatedHidKey.h"
#include "doubles/TestKeyMaterial.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <typeinfo>

#include "keydev/DeviceFactory.h"
#include "keydev/DeviceFinder.h"
#include "keydev/HidCryptDevice.h"
#include "keydev/HidDevice.h"
#include "keydev/HidDeviceFinder.h"
#include "keydev/HidFeatureDevice.h"
#include "keydev/HidOverlappedDevice.h"
#include "keydev/HidSecureDevice.h"

using keydev::CHidDeviceFinder;
using keydev::HidDeviceType;

namespace {

// Changes only a to z and leaves digits, signs and other letters alone, which is enough for the
// device paths used here. The argument is a copy, so the key's own path stays as it is.
std::wstring Upper(std::wstring s)
{
    for (wchar_t& c : s) {
        if (c >= L'a' && c <= L'z')
            c = static_cast<wchar_t>(c - L'a' + L'A');
    }
    return s;
}

TEST(HidFinder, MatchesTheDeviceOfItsOwnVendorAndProductOnly)
{
    struct Case {
        const char* name;
        uint16_t vendorId;
        uint16_t productId;
        bool path; // the key's own path, else one that does not open
        int expected;
    };
    const Case cases[] = {
        {"its own pair", 0xFFF1, 0x0003, true, 1},
        {"another product of the vendor", 0xFFF1, 0x0009, true, 0},
        {"the product id of another vendor", 0xFFF2, 0x0003, true, 0},
        {"a path that does not open", 0xFFF1, 0x0003, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The key takes the ids of the case while the finder always looks for FFF1:0003, so each
        // mismatch differs from the wanted pair in just one id.
        CSimulatedHidKey key(SimHidWire::ReportA, CSimulatedHidKey::kDefaultPath, c.vendorId, c.productId);
        CHidDeviceFinder finder(0xFFF1, 0x0003, key);
        // The key's path goes in as upper case, so the comparison below fails unless Match
        // lower-cases it before opening.
        const std::wstring path =
            c.path ? Upper(key.Path()) : std::wstring(L"\\\\?\\hid#vid_046d&pid_c077#keyboard");
        EXPECT_EQ(c.expected, finder.Match(path));
        // The ids are read from the opened device, so even a path that fails must show exactly one
        // attempt, and no handle may be left afterwards.
        ASSERT_EQ(1u, key.OpenedPaths().size());
        if (c.path) {
            EXPECT_EQ(key.Path(), key.OpenedPaths()[0]) << "the path is lower-cased first";
        }
        EXPECT_EQ(0u, key.OpenHandles());
        for (const std::string& v : key.Violations())
            ADD_FAILURE() << v;
    }
}

TEST(HidFinder, WalksTheInterfaceClassThatHidReports)
{
    CSimulatedHidKey key(SimHidWire::ReportA);
    CHidDeviceFinder finder(0xFFF1, 0x0003, key);
    keydev::DeviceGuid hid = {};
    ASSERT_TRUE(key.HidGuid(&hid));
    EXPECT_TRUE(finder.Guid() == hid);
}

// Vendor and product decide together: product 0009 gives 9 under FFF1 but 4 under FFF2. An
// unlisted product of FFF1, such as 7777, falls back to 3, and a wholly unknown pair falls back to
// 4. Two products, 0011 and 0111, share type 11.
TEST(HidFinder, UsbIdPairsGiveTheirDeviceTypes)
{
    struct Pair {
        uint16_t vendorId;
        uint16_t productId;
        keydev::DeviceType type;
    };
    const Pair pairs[] = {
        {0xFFF1, 0x0009, 9},  {0xFFF1, 0x0019, 19}, {0xFFF1, 0x0036, 36}, {0xFFF1, 0x0011, 11},
        {0xFFF1, 0x0111, 11}, {0xFFF1, 0x0003, 3},  {0xFFF1, 0x7777, 3},  {0xFFF2, 0x0003, 39},
        {0xFFF2, 0x0009, 4},  {0xFFF3, 0x0016, 16}, {0xFFF4, 0x0041, 41}, {0x046D, 0xC077, 4},
        {0x0000, 0x0000, 4},
    };
    for (const Pair& p : pairs) {
        // The ids appear in decimal in a failure message, so FFF1:0009 reads 65521:9.
        SCOPED_TRACE(std::to_string(p.vendorId) + ":" + std::to_string(p.productId));
        EXPECT_EQ(p.type, HidDeviceType(p.vendorId, p.productId));
        EXPECT_EQ(p.type, CHidDeviceFinder(p.vendorId, p.productId).GetDeviceType());
    }
}

// Going from type to finder and back must give the same number, which ties the factory's id pairs
// to the mapping tested above. Type 16 has a device class but no finder, so it can only be built
// by asking for the type directly.
TEST(HidFinder, TheFactoryBuildsAFinderForEachHidKeyTypeThatMapsBackToIt)
{
    for (int type : {3, 9, 11, 19, 36, 39}) {
        SCOPED_TRACE(type);
        std::unique_ptr<keydev::CDeviceFinder> finder = keydev::CreateFinderByType(type, std::wstring());
        ASSERT_NE(nullptr, finder);
        EXPECT_NE(nullptr, dynamic_cast<CHidDeviceFinder*>(finder.get()));
        EXPECT_EQ(type, finder->GetDeviceType());
    }
    // No finder looks for these; type 41 has no class either.
    EXPECT_EQ(nullptr, keydev::CreateFinderByType(16, std::wstring()));
    EXPECT_EQ(nullptr, keydev::CreateFinderByType(41, std::wstring()));
}

TEST(HidFactory, EachHidTypeGetsItsClassOverTheGivenHidCalls)
{
    struct Row {
        int type;
        const std::type_info& cls;
    };
    const Row rows[] = {
        {3, typeid(keydev::CHidDevice)},        {39, typeid(keydev::CHidDevice)},
        {9, typeid(keydev::CHidFeatureDevice)}, {19, typeid(keydev::CHidFeatureDevice)},
        {11, typeid(keydev::CHidCryptDevice)},  {16, typeid(keydev::CHidOverlappedDevice)},
        {36, typeid(keydev::CHidSecureDevice)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.type);
        CSimulatedHidKey key(SimHidWire::ReportA);
        CTestKeyMaterial material;
        // The parts hold plain pointers, so the key and the material are declared before the
        // device and outlive it.
        const keydev::DeviceParts parts = {&key, &material, nullptr, &key};
        std::unique_ptr<keydev::CKeyDevice> device =
            keydev::CreateDeviceByType(row.type, key.Path().c_str(), parts);
        ASSERT_NE(nullptr, device);
        const keydev::CKeyDevice& made = *device;
        // The exact type is compared because a dynamic_cast to CHidDevice would also accept a
        // class derived from it, such as the secure device.
        EXPECT_TRUE(typeid(made) == row.cls);
        EXPECT_EQ(0u, key.Opens()) << "the factory opens nothing";
        // The result is ignored on purpose: the key speaks report A whatever the row's type, and
        // only the use of the given HID calls matters.
        device->Open();
        EXPECT_LT(0u, key.Opens()) << "the object opens through the HID calls it was given";
        // There is no Close before this, so the destructor itself has to release the handles.
        device.reset();
        EXPECT_EQ(0u, key.OpenHandles());
    }
    // Type 41 is found by its ids but has no class.
    CSimulatedHidKey key(SimHidWire::ReportA);
    CTestKeyMaterial material;
    const keydev::DeviceParts parts = {&key, &material, nullptr, &key};
    EXPECT_EQ(nullptr, keydev::CreateDeviceByType(41, key.Path().c_str(), parts));
}

} // namespace
