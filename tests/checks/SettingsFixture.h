// The real settings key in the 32-bit registry view, made and removed by the test.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include "checks/state/KeyTypeState.h"
#include "checks/state/Settings.h"

// Runs each test against the machine's real registry, with the key deleted before and after it, so
// a test starts with no key. StoreRaw and StoreText open the key but do not make it, so a test
// must call CreateKey first.
class SettingsKeyTest : public ::testing::Test {
  protected:
    void SetUp() override { DeleteKey(); }
    void TearDown() override { DeleteKey(); }

    // The result is ignored because the key is often absent already. RegDeleteKeyExA refuses a key
    // that has subkeys, so this works only while the tests store plain values.
    static void DeleteKey() { RegDeleteKeyExA(HKEY_LOCAL_MACHINE, GetSettingsKeyPath(), KEY_WOW64_32KEY, 0); }
    static bool KeyExists()
    {
        HKEY h = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, GetSettingsKeyPath(), 0, KEY_READ | KEY_WOW64_32KEY, &h))
            return false;
        RegCloseKey(h);
        return true;
    }
    static void CreateKey()
    {
        HKEY h = nullptr;
        // A failed ASSERT returns from this helper only; the test body carries on after the call.
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, GetSettingsKeyPath(), 0, nullptr, 0,
                                                 KEY_ALL_ACCESS | KEY_WOW64_32KEY, nullptr, &h, nullptr));
        RegCloseKey(h);
    }
    // Stores raw bytes, so a test can leave out the terminating zero.
    static void StoreRaw(const char* name, const void* data, DWORD size, DWORD type = REG_SZ)
    {
        HKEY h = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, GetSettingsKeyPath(), 0,
                                               KEY_SET_VALUE | KEY_WOW64_32KEY, &h));
        ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(h, name, 0, type, static_cast<const BYTE*>(data), size));
        RegCloseKey(h);
    }
    static void StoreText(const char* name, const char* text)
    {
        // The terminating zero is counted in, as REG_SZ data expects: "abc" is stored as 4 bytes.
        StoreRaw(name, text, static_cast<DWORD>(strlen(text) + 1));
    }
    static std::string Stored(const char* name)
    {
        char buffer[300] = {};
        // One byte of the zeroed buffer is held back, so data stored without a terminator still
        // ends in a zero. Data over 299 bytes makes the query fail and reads as "<no value>".
        DWORD size = sizeof(buffer) - 1;
        HKEY h = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, GetSettingsKeyPath(), 0, KEY_QUERY_VALUE | KEY_WOW64_32KEY, &h))
            return "<no key>";
        const LONG rc = RegQueryValueExA(h, name, nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &size);
        RegCloseKey(h);
        return rc ? "<no value>" : std::string(buffer);
    }
};

// The same helpers, usable from another fixture.
struct SettingsKey : SettingsKeyTest {
    using SettingsKeyTest::CreateKey;
    using SettingsKeyTest::DeleteKey;
    using SettingsKeyTest::Stored;
    using SettingsKeyTest::StoreText;
};

// Puts the key-type state back to how the program starts.
inline void ResetKeyTypeState()
{
    // These globals outlive a single test, so without the reset the key type found by one test
    // would be seen by the next.
    g_nKeyType = KEYTYPE_NONE;
    g_bKeyTypeDefaulted = false;
    g_pActiveKeyTypeInfo = nullptr;
    g_strKeyTypeChecked.Set("");
    g_strKeyInfo.Clear();
}
