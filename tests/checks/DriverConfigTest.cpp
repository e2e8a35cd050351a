/*
 * Checks the fixed driver records and the lookups built on them: which record DriverConfigFor
 * gives each reader, what the records contain, and how GetInstallPath treats its output. The last
 * test writes to HKEY_LOCAL_MACHINE, so it needs the rights to create and delete the QP product
 * key there.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include "checks/state/KeyDriverConfig.h"
#include "checks/state/KeyTypeState.h"

TEST(DriverConfig, EachReaderGetsTheRecordsOfItsOwnKeyTypes)
{
    const KeyDriverConfig* qp = &g_driverConfigQP;
    const KeyDriverConfig* q = &g_driverConfigQKey;
    const KeyDriverConfig* a = &g_driverConfig480Auto;
    const KeyDriverConfig* z = &g_driverConfigZKey;
    // Records are matched by address, so a copy with equal fields would fail. Column i belongs to
    // types[i]: {nullptr, a, q, z} expects no record for type 1 and g_driverConfig480Auto for type
    // 11.
    const struct {
        DriverConfigReader reader;
        const KeyDriverConfig* forType[4]; // key types 1, 11, 12, 13
    } table[] = {
        {READER_ONLINE_UPDATE, {qp, a, q, z}},          {READER_DRIVER_INSTALLED, {qp, a, q, z}},
        {READER_CERT_MONITOR, {nullptr, a, q, z}},      {READER_CERT_VALIDITY, {nullptr, a, q, z}},
        {READER_P11_LIBRARY, {nullptr, nullptr, q, z}}, {READER_AUX_LIBRARY, {a, a, a, a}},
    };
    const int types[4] = {1, 11, 12, 13};
    for (const auto& row : table) {
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(row.forType[i], DriverConfigFor(row.reader, types[i]))
                << row.reader << " type " << types[i];
        // The auxiliary reader gets one record for all four types, so nothing is asserted about
        // what it returns for -1 or 0.
        if (row.reader != READER_AUX_LIBRARY) {
            EXPECT_EQ(nullptr, DriverConfigFor(row.reader, -1));
            EXPECT_EQ(nullptr, DriverConfigFor(row.reader, 0));
        }
    }
}

TEST(DriverConfig, RecordsHoldTheMiddlewareFactsOfEachGeneration)
{
    EXPECT_STREQ("SOFTWARE\\ROVEL\\NVQ-KEY_MVBK", g_driverConfigQKey.szProductKey);
    EXPECT_STREQ("MVBK_nvqkeyCSP.dll", g_driverConfigQKey.szLibrary);
    EXPECT_STREQ("60D40029-49CC-4f4c-9F77-FCE496935A94", g_driverConfigQKey.szMonitorGuid);
    EXPECT_EQ(90, g_driverConfigQKey.nCertWarnDays);
    EXPECT_STREQ("ks480aCSP_MVBK.dll", g_driverConfig480Auto.szLibrary);
    EXPECT_STREQ("KS480Auto_DD6D9719-CB81-4842-8E94-76214ABF023F_MVBK", g_driverConfig480Auto.szUninstallKey);
    EXPECT_EQ(30, g_driverConfigQP.nCertWarnDays);
    EXPECT_STREQ("QPUKClient", g_driverConfigQP.szUninstallKey);

    // The third family's record is all zeros: nothing to load, the mutex name is the suffix alone.
    const auto* bytes = reinterpret_cast<const unsigned char*>(&g_driverConfigZKey);
    // Going byte by byte covers the whole record without naming its fields; ASSERT stops at the
    // first nonzero byte and prints its offset.
    for (size_t i = 0; i < sizeof(KeyDriverConfig); ++i)
        ASSERT_EQ(0, bytes[i]) << i;
}

TEST(DriverConfig, GetInstallPathReadsTheOlderEditionsPathOrLeavesTheOutputAlone)
{
    const char* key = g_driverConfigQP.szProductKey;
    // Clears a key left by a run that stopped at an ASSERT; the result is ignored because the key
    // may not exist.
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, key);
    CString path("unchanged");
    GetInstallPath(path);
    EXPECT_STREQ("unchanged", path);

    HKEY h = nullptr;
    ASSERT_EQ(ERROR_SUCCESS,
              RegCreateKeyExA(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr));
    GetInstallPath(path); // no "Path" value yet
    EXPECT_STREQ("unchanged", path);
    // Stored without its terminating zero: still read as the same text.
    const char value[] = "C:\\QP";
    // Five bytes cover C, :, \, Q and P; sizeof(value) would be 6 and store the zero too.
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(h, "Path", 0, REG_SZ, reinterpret_cast<const BYTE*>(value), 5));
    RegCloseKey(h);
    GetInstallPath(path);
    EXPECT_STREQ("C:\\QP", path);
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, key);
}
