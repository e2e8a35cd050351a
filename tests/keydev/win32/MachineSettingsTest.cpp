// The RSA device's private key in the machine store: the REG_BINARY value beside the
// debug switch (HKLM, 32-bit view), read afresh by every set-up. These tests write the
// value and remove it again.
#include <windows.h>

#include "doubles/SimulatedKey.h"
#include "doubles/TestRsaKey.h"
#include "support/Hex.h"

#include <gtest/gtest.h>

#include <string>

#include "keydev/KeyMaterial.h"
#include "keydev/Port.h"
#include "keydev/ScsiRsaDevice.h"

using testing_support::FromHex;
using testing_support::ToHex;

namespace {

// Starts with no value in either view and removes what it set (and a key it made).
class CPrivateKeySetting {
  public:
    // Creates the settings key in each registry view if it is absent, so that Set can simply open
    // it, and notes which views it had to create. Writing under HKEY_LOCAL_MACHINE takes
    // administrator rights; without them the expectation here fails.
    CPrivateKeySetting()
    {
        for (REGSAM view : {KEY_WOW64_32KEY, KEY_WOW64_64KEY}) {
            HKEY key = nullptr;
            DWORD disposition = 0;
            EXPECT_EQ(ERROR_SUCCESS,
                      RegCreateKeyExA(HKEY_LOCAL_MACHINE, keydev::port::kMachineSettingsKey, 0, nullptr, 0,
                                      KEY_SET_VALUE | view, nullptr, &key, &disposition));
            if (key) {
                // The result is ignored because a missing value is the usual case.
                RegDeleteValueA(key, keydev::kRsaDeviceKeyValue);
                RegCloseKey(key);
            }
            // If the creation failed, disposition is still 0 and not REG_CREATED_NEW_KEY, so the
            // destructor will not delete a key this object did not make.
            if (view == KEY_WOW64_32KEY)
                m_created32 = disposition == REG_CREATED_NEW_KEY;
            else
                m_created64 = disposition == REG_CREATED_NEW_KEY;
        }
    }
    // The value is removed from both views, whichever one Set wrote to. The key itself goes only
    // from a view where the constructor created it, and after its handle is closed.
    ~CPrivateKeySetting()
    {
        for (REGSAM view : {KEY_WOW64_32KEY, KEY_WOW64_64KEY}) {
            HKEY key = nullptr;
            if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, keydev::port::kMachineSettingsKey, 0, KEY_SET_VALUE | view,
                              &key) == ERROR_SUCCESS) {
                RegDeleteValueA(key, keydev::kRsaDeviceKeyValue);
                RegCloseKey(key);
            }
            if (view == KEY_WOW64_32KEY ? m_created32 : m_created64)
                RegDeleteKeyExA(HKEY_LOCAL_MACHINE, keydev::port::kMachineSettingsKey, view, 0);
        }
    }
    CPrivateKeySetting(const CPrivateKeySetting&) = delete;
    CPrivateKeySetting& operator=(const CPrivateKeySetting&) = delete;

    // Type and view are the caller's choice so that a test can store a value the reader has to
    // reject. The constructor must have run first, since the key is opened here and not created.
    void Set(DWORD type, const Bytes& bytes, REGSAM view = KEY_WOW64_32KEY)
    {
        HKEY key = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, keydev::port::kMachineSettingsKey, 0,
                                               KEY_SET_VALUE | view, &key));
        EXPECT_EQ(ERROR_SUCCESS, RegSetValueExA(key, keydev::kRsaDeviceKeyValue, 0, type, bytes.data(),
                                                static_cast<DWORD>(bytes.size())));
        RegCloseKey(key);
    }

  private:
    bool m_created32 = false;
    bool m_created64 = false;
};

TEST(RsaDeviceKeySetting, OnlyABinaryValueOfTheWholeLayoutInThe32BitViewCounts)
{
    const Bytes stored = CTestRsaKey::Pair(2).Stored();
    Bytes text(stored.size(), 'A');
    // A REG_SZ value is stored with its terminator, and the size given to RegSetValueExA has to
    // count it.
    text.push_back(0);
    struct Case {
        const char* name;
        DWORD type;
        Bytes bytes;
        REGSAM view;
        bool read;
    };
    const Case cases[] = {
        {"the layout, REG_BINARY", REG_BINARY, stored, KEY_WOW64_32KEY, true},
        {"one byte short", REG_BINARY, Bytes(stored.begin(), stored.end() - 1), KEY_WOW64_32KEY, false},
        {"one byte over", REG_BINARY,
         [&] {
             Bytes b = stored;
             b.push_back(0);
             return b;
         }(),
         KEY_WOW64_32KEY, false},
        {"a text value", REG_SZ, text, KEY_WOW64_32KEY, false},
        {"the 64-bit view only", REG_BINARY, stored, KEY_WOW64_64KEY, false},
    };
    {
        // Its constructor clears both views, so the key is known to be absent, and the block ends
        // before the cases begin to write.
        CPrivateKeySetting none;
        keydev::CRsaKeyParts parts;
        EXPECT_FALSE(keydev::EditionKeyMaterial().RsaDevicePrivateKey(&parts)) << "absent";
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new object for each case removes what the one before stored. Otherwise the good value
        // of the first case would still be in the 32-bit view when the last one writes only to the
        // 64-bit view.
        CPrivateKeySetting setting;
        setting.Set(c.type, c.bytes, c.view);
        keydev::CRsaKeyParts parts;
        EXPECT_EQ(c.read, keydev::EditionKeyMaterial().RsaDevicePrivateKey(&parts));
        // A rejected value must leave the parts at zero, so no piece of a wrong layout gets
        // through: 128 zero bytes for n and 64 for qp.
        const Bytes expectedN = c.read ? CTestRsaKey::Pair(2).n : Bytes(128, 0x00);
        EXPECT_EQ(ToHex(expectedN), ToHex(parts.n, 128));
        EXPECT_EQ(ToHex(c.read ? CTestRsaKey::Pair(2).qp : Bytes(64, 0x00)), ToHex(parts.qp, 64));
    }
}

// The device as the product builds it, with the edition's key material.
TEST(RsaDeviceKeySetting, TheDeviceSetsUpWithTheInstalledKeyAndFailsCleanlyWithout)
{
    const Bytes payload = FromHex("0102030405060708 1112131415161718 2122232425262728"
                                  "3132333435363738 4142434445464748 5152535455565758");
    // The payload is 48 bytes, and its first 24 are the triple DES key that the commands are
    // wrapped with.
    const Bytes sessionKey(payload.begin(), payload.begin() + 24);
    const Bytes command = FromHex("80 FC 02 00 04");

    CPrivateKeySetting setting;
    {
        CSimulatedKey key;
        key.AnswerSelect(CTestRsaKey::Pair(2), payload);
        keydev::CScsiRsaDevice device(key.Path().c_str(), key);
        // Open reports the failed set-up, yet the device counts as open afterwards, so the return
        // value and IsOpen answer different questions.
        EXPECT_EQ(keydev::CKR_ARGUMENTS_BAD, device.Open());
        EXPECT_TRUE(device.IsOpen());
        EXPECT_TRUE(key.Requests().empty()) << "nothing is sent without the key";
    }

    // Stored before the second device opens, because set-up reads the value at that moment; no
    // restart or reload lies between the two devices.
    setting.Set(REG_BINARY, CTestRsaKey::Pair(2).Stored());
    CSimulatedKey key;
    key.AnswerSelect(CTestRsaKey::Pair(2), payload);
    keydev::CScsiRsaDevice device(key.Path().c_str(), key);
    ASSERT_EQ(0u, device.Open());
    uint8_t reply[32];
    uint32_t len = sizeof(reply);
    ASSERT_EQ(0, device.TransmitApdu(command.data(), 5, reply, &len, 0, keydev::kDeviceTimeoutMs));
    // The bytes on the wire match the command wrapped under the payload's own key. That can only
    // be so if the device recovered the payload with the private key from the registry.
    EXPECT_EQ(ToHex(SimDes3Wrap(sessionKey, command, SimPadding::Counted)),
              ToHex(key.Exchanges().back().wire));
    for (const std::string& v : key.Violations())
        ADD_FAILURE() << "simulated key: " << v;
}

} // namespace
