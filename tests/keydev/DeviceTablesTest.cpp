// The tables behind a scan: the finder and the device class of every type code, the
// hardware-id rows with the type each registers, the CD-ROM finder's match, and the
// registry's one-entry-per-path rule.
#include "doubles/SimulatedCardService.h"
#include "doubles/SimulatedKey.h"
#include "doubles/TestKeyMaterial.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <typeinfo>

#include "keydev/DeviceFactory.h"
#include "keydev/DeviceFinder.h"
#include "keydev/BtSerialFinder.h"
#include "keydev/ComDevice.h"
#include "keydev/DeviceRegistry.h"
#include "keydev/NetDevice.h"
#include "keydev/PcscDevice.h"
#include "keydev/PcscPipeDevice.h"
#include "keydev/HidCryptDevice.h"
#include "keydev/HidDevice.h"
#include "keydev/HidDeviceFinder.h"
#include "keydev/HidFeatureDevice.h"
#include "keydev/HidOverlappedDevice.h"
#include "keydev/HidSecureDevice.h"
#include "keydev/QwDllDevice.h"
#include "keydev/ReaderFinder.h"
#include "keydev/ScsiDes3Device.h"
#include "keydev/ScsiDevice.h"
#include "keydev/ScsiDirectDevice.h"
#include "keydev/ScsiFramedDevice.h"
#include "keydev/ScsiRsaDevice.h"
#include "keydev/ScsiSecureDevice.h"

using keydev::CCdromFinder;
using keydev::CDeviceFinder;
using keydev::CDiskFinder;
using keydev::CKeyDevice;
using keydev::CreateDeviceByType;
using keydev::CreateFinderByType;
using keydev::HardwareIdRow;

namespace {

// Pins the tables that turn a type code into a finder, a hardware id and a device class, and the
// registry that a scan fills. Expected finders and classes are listed by type code from 0 to 46
// and compared with what CreateFinderByType and CreateDeviceByType build. The type a finder
// reports is what gets registered for a found path, and it can differ from the code the finder was
// made with, so the two tables must be read together. The registry is global state, which its
// fixture clears around each test.
const wchar_t kRow22[] = L"cdrom&ven_usb&prod_lumerin_5600&rev_1.00";
const wchar_t kRow23[] = L"cdrom&ven_tw&prod_volsk5811auto&rev_1.00";
const wchar_t kRow24[] = L"cdrom&ven_tw&prod_lumerin5811&rev_1.00";

// Puts the id between the '#' marks of a device interface path, so a match has to find it in the
// middle of a longer text.
std::wstring InterfacePath(const std::wstring& hardwareId)
{
    return L"\\\\?\\usbstor#" + hardwareId + L"#7&2a5c3f1&0#{53f56308-b6bf-11d0-94f2-00a0c91efb8b}";
}

// The kind of finder expected for a type, not its exact class. Select and Disk are special forms
// of Atr and Cdrom and pass the casts for those as well.
enum class Finder { None, Cdrom, Disk, BtSerial, Net, Atr, Select, Hid, NotYet };

struct FinderCase {
    // Repeats the row's index; the loop compares the two so that a row inserted or lost in the
    // middle is noticed at once.
    int type;
    Finder finder;
    // May differ from the scan code. Type 1 registers 6, so a key found that way gets the device
    // class of 6 and not the one the factory gives for 1. Types 32, 33 and 34 all register 15.
    int registered; // its GetDeviceType
};

// Types 0 to 46. NotYet: the row is there, its finder class comes with its transport.
const FinderCase kFinderCases[] = {
    {0, Finder::None, 0},    {1, Finder::Cdrom, 6},   {2, Finder::Select, 2},     {3, Finder::Hid, 3},
    {4, Finder::Cdrom, 13},  {5, Finder::Cdrom, 5},   {6, Finder::Cdrom, 6},      {7, Finder::None, 0},
    {8, Finder::Cdrom, 8},   {9, Finder::Hid, 9},     {10, Finder::None, 0},      {11, Finder::Hid, 11},
    {12, Finder::None, 0},   {13, Finder::None, 0},   {14, Finder::None, 0},      {15, Finder::Atr, 15},
    {16, Finder::None, 0},   {17, Finder::None, 0},   {18, Finder::Cdrom, 18},    {19, Finder::Hid, 19},
    {20, Finder::Cdrom, 20}, {21, Finder::Cdrom, 21}, {22, Finder::Cdrom, 22},    {23, Finder::Cdrom, 23},
    {24, Finder::Cdrom, 24}, {25, Finder::Atr, 25},   {26, Finder::BtSerial, 26}, {27, Finder::Cdrom, 27},
    {28, Finder::None, 0},   {29, Finder::Net, 29},   {30, Finder::Cdrom, 7},     {31, Finder::Atr, 2},
    {32, Finder::Atr, 15},   {33, Finder::Atr, 15},   {34, Finder::Atr, 15},      {35, Finder::Cdrom, 35},
    {36, Finder::Hid, 36},   {37, Finder::Atr, 37},   {38, Finder::Net, 38},      {39, Finder::Hid, 39},
    {40, Finder::Cdrom, 40}, {41, Finder::None, 0},   {42, Finder::Atr, 42},      {43, Finder::Cdrom, 43},
    {44, Finder::Disk, 44},  {45, Finder::Cdrom, 45}, {46, Finder::None, 0},
};

TEST(FinderFactory, EveryTypeFromZeroToFortySixGetsItsFinderWithItsRowGuidAndRegisteredType)
{
    // The loop indexes the table directly, so a missing row must stop the test before it reads
    // past the end.
    ASSERT_EQ(47u, sizeof(kFinderCases) / sizeof(kFinderCases[0]));
    for (int i = 0; i <= 46; ++i) {
        const FinderCase& c = kFinderCases[i];
        ASSERT_EQ(i, c.type);
        SCOPED_TRACE("type " + std::to_string(c.type));
        // Every type gets the same second argument. The CD-ROM and disk finders must still take
        // their id from HardwareIdRow, as compared below.
        std::unique_ptr<CDeviceFinder> finder = CreateFinderByType(c.type, L"127.0.0.1:9:k");
        if (c.finder == Finder::None || c.finder == Finder::NotYet) {
            EXPECT_EQ(nullptr, finder);
            continue;
        }
        ASSERT_NE(nullptr, finder);
        EXPECT_EQ(c.registered, finder->GetDeviceType());
        if (c.finder == Finder::BtSerial || c.finder == Finder::Net) {
            // Through a reference typeid yields the class of the object itself. The comparison is
            // exact, so a derived class would fail it, unlike the casts used for the other kinds.
            const CDeviceFinder& made = *finder;
            EXPECT_TRUE(typeid(made) == (c.finder == Finder::Net ? typeid(keydev::CNetDeviceFinder)
                                                                 : typeid(keydev::CBtSerialFinder)));
            EXPECT_TRUE(finder->Guid() == keydev::DeviceGuid{}) << "these walk no interface class";
            continue;
        }
        if (c.finder == Finder::Atr || c.finder == Finder::Select) {
            EXPECT_NE(nullptr, dynamic_cast<keydev::CAtrReaderFinder*>(finder.get()));
            // A select finder also passes the cast above, so this second one tells the two apart:
            // it must succeed for Select and fail for Atr.
            EXPECT_EQ(c.finder == Finder::Select,
                      dynamic_cast<keydev::CSelectReaderFinder*>(finder.get()) != nullptr);
            EXPECT_TRUE(finder->Guid() == keydev::DeviceGuid()) << "a reader finder walks no interface class";
            continue;
        }
        if (c.finder == Finder::Hid) {
            EXPECT_NE(nullptr, dynamic_cast<keydev::CHidDeviceFinder*>(finder.get()));
            // HID finders are not matched by a hardware id, so their types must have no row.
            EXPECT_EQ(nullptr, HardwareIdRow(c.type));
            continue;
        }
        // The branches above have all continued, so only Cdrom and Disk come this far. A disk
        // finder passes this cast too.
        auto* cdrom = dynamic_cast<CCdromFinder*>(finder.get());
        ASSERT_NE(nullptr, cdrom);
        EXPECT_EQ(c.finder == Finder::Disk, dynamic_cast<CDiskFinder*>(finder.get()) != nullptr);
        ASSERT_NE(nullptr, HardwareIdRow(c.type));
        EXPECT_EQ(std::wstring(HardwareIdRow(c.type)), cdrom->HardwareId());
        // The interface class decides which devices a finder walks. A disk finder with the CD-ROM
        // class would never come across its device.
        EXPECT_TRUE(finder->Guid() ==
                    (c.finder == Finder::Disk ? keydev::kDiskInterfaceGuid : keydev::kCdromInterfaceGuid));
    }
}

// Spells the values out again so that a changed digit in the constants is caught. The two differ
// in one digit of the first field, 08 against 07, so the last check also shows that the comparison
// looks at that field.
TEST(FinderFactory, InterfaceClassesAreTheCdromAndDiskGuids)
{
    const keydev::DeviceGuid cdrom = {
        0x53F56308, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};
    const keydev::DeviceGuid disk = {
        0x53F56307, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};
    EXPECT_TRUE(keydev::kCdromInterfaceGuid == cdrom);
    EXPECT_TRUE(keydev::kDiskInterfaceGuid == disk);
    EXPECT_FALSE(cdrom == disk);
}

TEST(HardwareIdRows, EnumeratedTypesCarryTheirIdsAndEveryRowIsNonEmptyUniqueAndOfItsForm)
{
    EXPECT_EQ(std::wstring(kRow22), HardwareIdRow(22));
    EXPECT_EQ(std::wstring(kRow23), HardwareIdRow(23));
    EXPECT_EQ(std::wstring(kRow24), HardwareIdRow(24));
    EXPECT_EQ(std::wstring(L"cdrom&ven_rovel&prod_nv_q-key&rev_1.00"), HardwareIdRow(1));
    EXPECT_EQ(std::wstring(L"cdrom&ven_usbkey&prod_auto"), HardwareIdRow(8));

    // Equal rows would make GetDeviceType report the first one's type for both; an empty
    // one would match nothing.
    std::set<std::wstring> seen;
    // Counts the types that have a row, so a row added or dropped without updating this test is
    // noticed.
    int rows = 0;
    for (int type = 0; type <= 46; ++type) {
        // Most checks do not apply to a type without a row, which is normal for finders that do
        // not go by hardware id.
        const wchar_t* row = HardwareIdRow(type);
        if (!row)
            continue;
        ++rows;
        const std::wstring id(row);
        SCOPED_TRACE("row of type " + std::to_string(type));
        EXPECT_FALSE(id.empty());
        EXPECT_TRUE(seen.insert(id).second) << "another row has the same id";
        // Position 0 means the id starts with this text. Type 44 is the one row for a disk.
        EXPECT_EQ(0u, id.find(type == 44 ? L"disk&ven_" : L"cdrom&ven_"));
        EXPECT_NE(std::wstring::npos, id.find(L"&prod_"));
    }
    EXPECT_EQ(20, rows) << "17 CD-ROM rows, the disk row and the two rows only GetDeviceType knows";
    EXPECT_EQ(nullptr, HardwareIdRow(0));
    // No row carries 7 as its own type. That code is registered through the row of type 30.
    EXPECT_EQ(nullptr, HardwareIdRow(7));
}

// The type is looked up from the id alone, so a finder does not know the code it was created for.
// The whole id must be equal, including case: one character more or less falls back to 4.
TEST(CdromFinder, DeviceTypeComesFromTheRowItsIdEquals)
{
    const struct {
        const char* name;
        std::wstring id;
        int expected;
    } cases[] = {
        {"row of type 1", HardwareIdRow(1), 6},
        {"row of type 4", HardwareIdRow(4), 13},
        {"row of type 6", HardwareIdRow(6), 6},
        {"row of type 30", HardwareIdRow(30), 7},
        {"row of type 14, which no finder carries", HardwareIdRow(14), 14},
        {"row of type 17, which no finder carries", HardwareIdRow(17), 17},
        {"row of type 22", kRow22, 22},
        {"row of type 44 in a CD-ROM finder", HardwareIdRow(44), 44},
        {"empty id", L"", 4},
        {"another make's drive", L"cdrom&ven_aardvark&prod_dvd-rw&rev_1.00", 4},
        {"row of type 24 in upper case", L"CDROM&VEN_TW&PROD_LUMERIN5811&REV_1.00", 4},
        {"prefix of the row of type 24", L"cdrom&ven_tw&prod_lumerin5811", 4},
        {"row of type 24 and one character more", std::wstring(kRow24) + L"0", 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CCdromFinder finder(c.id.c_str());
        EXPECT_EQ(c.expected, finder.GetDeviceType());
    }
    // A null id is taken as an empty one and gets the same fallback.
    CCdromFinder none(nullptr);
    EXPECT_TRUE(none.HardwareId().empty());
    EXPECT_EQ(4, none.GetDeviceType());
}

// Here the id may sit anywhere in the path, unlike the lookup of the type, which needs equality.
// Case counts in both.
TEST(CdromFinder, MatchFindsItsIdExactlyAnywhereInThePath)
{
    const struct {
        const char* name;
        std::wstring id;
        std::wstring path;
        // An empty id must give 0 even for an empty path. A plain substring search would find it
        // everywhere, so such a finder would claim every device.
        int expected;
    } cases[] = {
        {"the key's interface path", kRow24, InterfacePath(kRow24), 1},
        {"the path is the id", kRow24, kRow24, 1},
        {"the id at the very end", kRow24, std::wstring(L"\\\\?\\x#") + kRow24, 1},
        {"another key model", kRow23, InterfacePath(kRow24), 0},
        {"another make's drive", kRow24, InterfacePath(L"cdrom&ven_aardvark&prod_dvd-rw&rev_1.00"), 0},
        {"the id in upper case in the path", kRow24, InterfacePath(L"CdRom&Ven_TW&Prod_Lumerin5811&Rev_1.00"),
         0},
        {"the path holds only the id's start", kRow24, InterfacePath(L"cdrom&ven_tw&prod_lumerin58"), 0},
        {"an id longer than the path", kRow24, L"cdrom", 0},
        {"an empty id", L"", InterfacePath(kRow24), 0},
        {"an empty id and an empty path", L"", L"", 0},
        {"an empty path", kRow24, L"", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CCdromFinder finder(c.id.c_str());
        EXPECT_EQ(c.expected, finder.Match(c.path));
        // Shares the expectations, so a change to the match rule for one finder has to hold for
        // the other.
        CDiskFinder disk(c.id.c_str());
        EXPECT_EQ(c.expected, disk.Match(c.path)) << "the disk finder matches alike";
    }
}

// Names the expected device class for a type code. Two names may stand for one class, as with Hid3
// and Hid39 or Feat9 and Feat19.
enum class Class {
    None,
    NotYet, // its class comes with its transport
    Scsi,
    Secure6,
    Rsa8,
    Ex13,
    Ex14,
    Ex20,
    Des3_22,
    Secure23,
    Ex27,
    Ex40,
    Ex43,
    Ex45,
    Direct17,
    Framed35,
    KeyManager7,
    Com26,
    Net29,
    NetRaw38,
    Pcsc,
    PcscEx,
    PcscSecure,
    PcscPipe,
    Hid3,
    Feat9,
    Crypt11,
    HidC16,
    Feat19,
    Secure36,
    Hid39,
};

// Returns a pointer because the value can be absent. The type_info objects live as long as the
// program, so the pointer stays valid.
const std::type_info* TypeOf(Class c)
{
    switch (c) {
    case Class::Scsi:
        return &typeid(keydev::CScsiDevice);
    case Class::Secure6:
        return &typeid(keydev::CScsiSecureDevice);
    case Class::Rsa8:
        return &typeid(keydev::CScsiRsaDevice);
    case Class::Ex13:
        return &typeid(keydev::CScsiSecureDeviceEx13);
    case Class::Ex14:
        return &typeid(keydev::CScsiSecureDeviceEx14);
    case Class::Ex20:
        return &typeid(keydev::CScsiSecureDeviceEx20);
    case Class::Des3_22:
        return &typeid(keydev::CScsiDes3Device);
    case Class::Secure23:
        return &typeid(keydev::CScsiSecureDevice23);
    case Class::Ex27:
        return &typeid(keydev::CScsiSecureDeviceEx27);
    case Class::Ex40:
        return &typeid(keydev::CScsiSecureDeviceEx40);
    case Class::Ex43:
        return &typeid(keydev::CScsiSecureDeviceEx43);
    case Class::Ex45:
        return &typeid(keydev::CScsiSecureDeviceEx45);
    case Class::Direct17:
        return &typeid(keydev::CScsiDirectDevice);
    case Class::Framed35:
        return &typeid(keydev::CScsiFramedDevice);
    case Class::KeyManager7:
        return &typeid(keydev::CQwDllDevice);
    case Class::Com26:
        return &typeid(keydev::CComDevice);
    case Class::Net29:
        return &typeid(keydev::CNetDevice);
    case Class::NetRaw38:
        return &typeid(keydev::CNetRawDevice);
    case Class::Pcsc:
        return &typeid(keydev::CPcscDevice);
    case Class::PcscEx:
        return &typeid(keydev::CPcscDeviceEx);
    case Class::PcscSecure:
        return &typeid(keydev::CPcscSecureDevice);
    case Class::PcscPipe:
        return &typeid(keydev::CPcscPipeDevice);
    case Class::Hid3:
    case Class::Hid39:
        return &typeid(keydev::CHidDevice);
    case Class::Feat9:
    case Class::Feat19:
        return &typeid(keydev::CHidFeatureDevice);
    case Class::Crypt11:
        return &typeid(keydev::CHidCryptDevice);
    case Class::HidC16:
        return &typeid(keydev::CHidOverlappedDevice);
    case Class::Secure36:
        return &typeid(keydev::CHidSecureDevice);
    // None and NotYet end here and mean that no device is expected. A new enumerator without its
    // own case would also end here, and the test would then ask for a null device.
    default:
        return nullptr;
    }
}

// Types 0 to 46.
const Class kClassCases[] = {
    Class::None,     Class::Scsi,        Class::Pcsc,     Class::Hid3,   Class::None,     Class::Scsi,
    Class::Secure6,  Class::KeyManager7, Class::Rsa8,     Class::Feat9,  Class::PcscPipe, Class::Crypt11,
    Class::None,     Class::Ex13,        Class::Ex14,     Class::PcscEx, Class::HidC16,   Class::Direct17,
    Class::Scsi,     Class::Feat19,      Class::Ex20,     Class::Scsi,   Class::Des3_22,  Class::Secure23,
    Class::Secure23, Class::Pcsc,        Class::Com26,    Class::Ex27,   Class::None,     Class::Net29,
    Class::None,     Class::Pcsc,        Class::None,     Class::None,   Class::Pcsc,     Class::Framed35,
    Class::Secure36, Class::PcscSecure,  Class::NetRaw38, Class::Hid39,  Class::Ex40,     Class::None,
    Class::Pcsc,     Class::Ex43,        Class::Scsi,     Class::Ex45,   Class::None,
};

// The class table has entries without a finder of the same code: 14 and 17 have device classes but
// no finder is made for them. Types 23 and 24 share one class.
TEST(DeviceFactory, EveryTypeFromZeroToFortySixGetsItsClassBuiltUnopenedOnACopyOfThePath)
{
    ASSERT_EQ(47u, sizeof(kClassCases) / sizeof(kClassCases[0]));
    // Stands before the devices built in the loop and so outlives each of them.
    CSimulatedCardService readers; // the PC/SC classes are built over it
    CSimulatedKey key;
    CTestKeyMaterial material;
    // A key-manager library that is not there: the type-7 object loads nothing.
    const wchar_t kNoLibrary[] = L"C:\\no-such-folder\\qwkmgr.dll";
    const keydev::DeviceParts parts = {&key, &material, kNoLibrary};
    for (int type = 0; type <= 46; ++type) {
        SCOPED_TRACE("type " + std::to_string(type));
        // A fresh copy for each round, because the text is changed further down.
        std::wstring path = key.Path();
        std::unique_ptr<CKeyDevice> device = CreateDeviceByType(type, path.c_str(), parts);
        const std::type_info* expected = TypeOf(kClassCases[type]);
        if (!expected) {
            EXPECT_EQ(nullptr, device);
            continue;
        }
        ASSERT_NE(nullptr, device);
        const CKeyDevice& made = *device;
        // Exact comparison: a class derived from the expected one, which would pass a
        // dynamic_cast, fails here.
        EXPECT_TRUE(typeid(made) == *expected) << typeid(made).name();
        // Changes the buffer the factory was given. An object that had kept the pointer would now
        // report a path starting with X.
        path[0] = L'X';
        EXPECT_EQ(key.Path(), device->Path()) << "the object keeps its own copy of the path";
        EXPECT_FALSE(device->IsOpen());
        // The cast succeeds for type 7 alone, the one entry that uses the library path.
        if (auto* keyManager = dynamic_cast<keydev::CQwDllDevice*>(device.get())) {
            EXPECT_EQ(std::wstring(kNoLibrary), keyManager->LibraryPath()) << "the parts' library";
        }
    }
    // Checked after the loop, so the zero covers all 47 types.
    EXPECT_EQ(0u, key.Opens()) << "the factory opens nothing";
    EXPECT_TRUE(key.Requests().empty());
    // Type 22 has a class, so the null result comes from the missing path. In the next line the
    // path is good and the type is out of range.
    EXPECT_EQ(nullptr, CreateDeviceByType(22, nullptr, parts));
    EXPECT_EQ(nullptr, CreateDeviceByType(-1, key.Path().c_str(), parts));
}

TEST(DeviceFactory, SystemPartsBuildTheProductsObjects)
{
    const keydev::DeviceParts system = keydev::SystemDeviceParts();
    // Compares addresses: the parts must point to the shared instances and not to copies of them.
    EXPECT_EQ(&keydev::SystemDeviceIo(), system.io);
    EXPECT_EQ(&keydev::EditionKeyMaterial(), system.material);
    // Called without parts, so the system ones are used. The path names no device, which does not
    // matter because building an object opens nothing.
    std::unique_ptr<CKeyDevice> device = CreateDeviceByType(24, L"\\\\?\\no-such-key");
    ASSERT_NE(nullptr, device);
    const CKeyDevice& made = *device;
    EXPECT_TRUE(typeid(made) == typeid(keydev::CScsiSecureDevice23));
}

class DeviceRegistry : public testing::Test {
  protected:
    // Clearing first protects the test from entries left by others, and clearing afterwards keeps
    // its own entries from reaching the next one.
    void SetUp() override { keydev::ClearFoundDevices(); }
    void TearDown() override { keydev::ClearFoundDevices(); }
};

// Returns 1 for a known path too, so the result does not tell whether an entry was added. Four
// calls leave three entries.
TEST_F(DeviceRegistry, APathIsRegisteredOnceComparedExactly)
{
    const std::wstring a = InterfacePath(kRow24);
    std::wstring upper = a;
    // Index 4 is the first letter after the four-character "\\?\" start.
    upper[4] = L'U'; // "usbstor" -> "Usbstor"
    EXPECT_EQ(1, keydev::AddFoundPath(a));
    EXPECT_EQ(1, keydev::AddFoundPath(a));
    EXPECT_EQ(1, keydev::AddFoundPath(upper));
    EXPECT_EQ(1, keydev::AddFoundPath(a + L"0"));
    ASSERT_EQ(3u, keydev::g_foundPaths.size());
    EXPECT_EQ(a, keydev::GetFoundPath(0));
    EXPECT_EQ(upper, keydev::GetFoundPath(1));
    EXPECT_EQ(a + L"0", keydev::GetFoundPath(2));
    EXPECT_TRUE(keydev::IsPathFound(upper));
    // A path that is the beginning of a registered one does not count as found.
    EXPECT_FALSE(keydev::IsPathFound(a.substr(0, a.size() - 1)));
    EXPECT_TRUE(keydev::g_foundTypes.empty()) << "registering a path gives it no type";
}

// 0 doubles as "no such entry". Nothing is lost by that, since type 0 has neither a finder nor a
// device class.
TEST_F(DeviceRegistry, IndexesOutsideTheRegistryGiveNullAndZero)
{
    EXPECT_EQ(nullptr, keydev::GetFoundPath(0));
    EXPECT_EQ(0, keydev::GetFoundType(0));
    keydev::AddFoundPath(L"p");
    keydev::g_foundTypes.push_back(23);
    EXPECT_EQ(std::wstring(L"p"), keydev::GetFoundPath(0));
    EXPECT_EQ(23, keydev::GetFoundType(0));
    // Equal to the number of entries and so the first index past the end. The largest unsigned
    // value, which is what -1 turns into, is refused as well.
    EXPECT_EQ(nullptr, keydev::GetFoundPath(1));
    EXPECT_EQ(0, keydev::GetFoundType(1));
    EXPECT_EQ(nullptr, keydev::GetFoundPath(0xFFFFFFFFu));
    EXPECT_EQ(0, keydev::GetFoundType(0xFFFFFFFFu));
}

// The earlier entry must survive each call: scanning a single type adds to the registry and does
// not clear it first. -1 lies outside the table, and the others are inside it but have no finder.
TEST_F(DeviceRegistry, ATypeWithoutAFinderScansNothingAndReturnsZero)
{
    keydev::AddFoundPath(L"earlier");
    keydev::g_foundTypes.push_back(22);
    for (int type : {0, 7, 12, 46, -1}) {
        SCOPED_TRACE(type);
        EXPECT_EQ(0u, keydev::ScanDeviceType(type));
        EXPECT_EQ(1u, keydev::g_foundPaths.size());
        EXPECT_EQ(1u, keydev::g_foundTypes.size());
    }
}

} // namespace
