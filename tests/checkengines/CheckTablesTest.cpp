/*
 * Holds the record tables of the registry and file engines against the profiles, driver records
 * and edition constants they must agree with. Two lists pair tables with the count their reader
 * hands over; the first two tests walk these lists for bounds and completeness. The later tests
 * look up single records by value name or folder kind and compare names, signatures, autostart
 * values, zones and certificate keys. Only the empty tables are run through an engine, so the
 * machine's own registry and files do not influence the results.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "checks/engines/CheckTables.h"
#include "checks/state/Edition.h"
#include "checks/state/KeyDriverConfig.h"
#include "checks/state/KeyTypeState.h"

namespace {

// A table, the records it stores and the number its reader hands over.
template <typename Item> struct Table {
    const char* name;
    const Item* items;
    // The array's real length; it may exceed handedOver, and records past that count are still
    // checked for form here.
    int stored;
    int handedOver;
    // Marks a table that is expected to hold just a placeholder, so its first record is tested
    // instead of its contents.
    bool empty;
};
using RegTable = Table<RegCheckItem>;
using FileTable = Table<FileCheckItem>;

// std::size needs the array itself, so the length is taken here, before the struct keeps a mere
// pointer. #t turns the table's name into the label that SCOPED_TRACE prints on failure.
#define TABLE(t, n, empty)                                                                                   \
    {                                                                                                        \
#t, t, static_cast < int>(std::size(t)), n, empty                                                    \
    }

// The four Run tables share one count, the two empty ones included, so even an empty table needs a
// real record for the engine to read.
const RegTable kRegTables[] = {
    TABLE(g_securityControlRegs, kSecurityControlRegsChecked, false),
    TABLE(g_qpCspRegs, kQpCspRegsChecked, false),
    TABLE(g_zkeyCspRegs, kZkeyCspRegsChecked, false),
    TABLE(g_qkeyCspRegs, kQkeyCspRegsChecked, false),
    TABLE(g_480AutoCspRegs, k480AutoCspRegsChecked, false),
    TABLE(g_qkeyRunRegs, kRunRegsChecked, false),
    TABLE(g_480AutoRunRegs, kRunRegsChecked, false),
    TABLE(g_qpRunRegs, kRunRegsChecked, true),
    TABLE(g_zkeyRunRegs, kRunRegsChecked, true),
    TABLE(g_trustedSiteRegsIE6, kTrustedSiteRegsChecked, false),
    TABLE(g_trustedSiteRegs, kTrustedSiteRegsChecked, false),
    TABLE(g_ieSecurityRegs, kIeSecurityRegsChecked, false),
};

const FileTable kFileTables[] = {
    TABLE(g_securityControlFiles, kSecurityControlFilesChecked, false),
    TABLE(g_securityControlFiles64, kSecurityControlFiles64Checked, false),
    TABLE(g_qpDriverFiles, kQpDriverFilesChecked, true),
    TABLE(g_zkeyDriverFiles, kZkeyDriverFilesChecked, true),
    TABLE(g_zkeyDriverFiles64, kZkeyDriverFiles64Checked, true),
    TABLE(g_qkeyDriverFiles, kQkeyDriverFilesChecked, false),
    TABLE(g_qkeyDriverFiles64, kQkeyDriverFiles64Checked, false),
    TABLE(g_480AutoDriverFiles, k480AutoDriverFilesChecked, false),
    TABLE(g_480AutoDriverFiles64, k480AutoDriverFiles64Checked, true),
};

// Returns a pointer into the table to the first record whose value name matches exactly, case
// included, or null if there is none. Records with a null value name are skipped, since strcmp
// must not see them.
const RegCheckItem* FindValue(const RegCheckItem* items, int n, const char* pszValue)
{
    for (int i = 0; i < n; ++i) {
        if (items[i].szValueName && std::strcmp(items[i].szValueName, pszValue) == 0)
            return &items[i];
    }
    return nullptr;
}

// Keeps table order and duplicates, so comparing two results with EXPECT_EQ also compares their
// order. Names of the wanted kind must not be null, because each becomes a std::string.
std::vector<std::string> NamesOfKind(const FileCheckItem* items, int n, int kind)
{
    std::vector<std::string> names;
    for (int i = 0; i < n; ++i) {
        if (items[i].nFolderKind == kind)
            names.push_back(items[i].szName);
    }
    return names;
}

bool Contains(const std::vector<std::string>& v, const std::string& s)
{
    for (const std::string& x : v) {
        if (x == s)
            return true;
    }
    return false;
}

// The size test comes first: with a tail longer than s the unsigned subtraction would wrap and
// compare would throw.
bool EndsWith(const std::string& s, const std::string& tail)
{
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

} // namespace

// A count above the stored length would send an engine past the end of the array, and a count
// below 1 would make a check pass without looking at anything. A smaller count than stored is
// allowed.
TEST(CheckTables, EveryCountHandedOverFitsItsTable)
{
    for (const RegTable& t : kRegTables) {
        SCOPED_TRACE(t.name);
        EXPECT_GE(t.handedOver, 1);
        EXPECT_LE(t.handedOver, t.stored);
    }
    for (const FileTable& t : kFileTables) {
        SCOPED_TRACE(t.name);
        EXPECT_GE(t.handedOver, 1);
        EXPECT_LE(t.handedOver, t.stored);
    }
    // The certificate arrays have no separate handed-over count, so their length must equal the
    // constant exactly.
    EXPECT_EQ(static_cast<int>(std::size(g_rootCertKeysUser)), kRootCertKeyCount);
    EXPECT_EQ(static_cast<int>(std::size(g_rootCertKeysMachine)), kRootCertKeyCount);
}

// An empty table is one record of zeros, which the engines pass at once; every other
// table holds a complete record wherever a reader looks.
TEST(CheckTables, EmptyTablesAreEmptyAndTheOthersComplete)
{
    for (const RegTable& t : kRegTables) {
        SCOPED_TRACE(t.name);
        if (t.empty) {
            EXPECT_EQ(0u, t.items[0].hRoot);
            // The engines report success differently: 1 is a pass here, while CheckFileItems below
            // gives 0 when nothing is missing.
            EXPECT_EQ(1, CheckRegItems(t.items, t.handedOver));
            continue;
        }
        // Runs to stored rather than handedOver, so records beyond the reader's count must be
        // complete too.
        for (int i = 0; i < t.stored; ++i) {
            const RegCheckItem& r = t.items[i];
            SCOPED_TRACE(i);
            EXPECT_TRUE(r.hRoot == REGROOT_CLASSES_ROOT || r.hRoot == REGROOT_CURRENT_USER ||
                        r.hRoot == REGROOT_LOCAL_MACHINE);
            // ASSERT rather than EXPECT, because strlen and the dereference of szValueName below
            // would crash on null. A failure leaves the whole test, so later tables are then not
            // looked at.
            ASSERT_NE(nullptr, r.szKey);
            EXPECT_LT(std::strlen(r.szKey), 260u);
            ASSERT_NE(nullptr, r.szValueName);
            ASSERT_NE(nullptr, r.szDescription);
            EXPECT_STREQ("", r.szDescription);
            // An empty value name marks a record about the key alone: it has no data to compare,
            // so bCompare must be 0 and the type stays REG_SZ.
            if (!*r.szValueName) {
                EXPECT_EQ(static_cast<DWORD>(REG_SZ), r.dwValueType) << "key only";
                EXPECT_EQ(0, r.bCompare);
            } else {
                EXPECT_EQ(1, r.bCompare) << "every value record of the tables is compared";
            }
            // Binary data may contain zero bytes, so its length cannot be found from the data and
            // must be in the record. The pointers are compared, not the bytes: a record with its
            // own copy of a signature would fail.
            if (r.dwValueType == REG_BINARY) {
                EXPECT_EQ(kCspSignatureBytes, r.cbExpected) << "binary records carry their length";
                EXPECT_TRUE(r.abExpected == g_qpCspSignature.ab || r.abExpected == g_nvqkeyCspSignature.ab);
            }
        }
    }
    for (const FileTable& t : kFileTables) {
        SCOPED_TRACE(t.name);
        if (t.empty) {
            // Both a null and a blank name count as the empty record.
            EXPECT_TRUE(!t.items[0].szName || !*t.items[0].szName);
            EXPECT_EQ(0, CheckFileItems(t.items, t.handedOver, 1));
            continue;
        }
        for (int i = 0; i < t.stored; ++i) {
            SCOPED_TRACE(i);
            ASSERT_NE(nullptr, t.items[i].szName);
            // The engine joins folder and name without adding a separator: "C:\dir" and "\a.dll"
            // give "C:\dir\a.dll", while "a.dll" would give "C:\dira.dll".
            EXPECT_EQ('\\', t.items[i].szName[0]);
            EXPECT_LT(std::strlen(t.items[i].szName), 260u);
            EXPECT_EQ(1, t.items[i].bEnabled);
            EXPECT_STREQ("FILE", t.items[i].szKind);
        }
    }
}

// The middleware files are the required class, the security controls the optional
// one: the classes the readers ask for.
TEST(CheckTables, FileClassesMatchTheirReaders)
{
    const FileCheckItem* required[] = {g_qkeyDriverFiles, g_qkeyDriverFiles64, g_480AutoDriverFiles};
    // Written by hand because the array of pointers above has lost the lengths; the two arrays go
    // by the same index. If a table shrinks, its number must follow or the loop reads past the
    // end; if it grows, the new records go unchecked until the number is raised.
    const int requiredSizes[] = {15, 3, 7};
    for (int t = 0; t < 3; ++t) {
        for (int i = 0; i < requiredSizes[t]; ++i)
            EXPECT_EQ(1, required[t][i].bRequired) << t << ":" << i;
    }
    // Tests for "not 1" rather than 0, since the file engine treats every bRequired other than 1
    // as optional; a 2 would be optional as well.
    for (const FileCheckItem& f : g_securityControlFiles)
        EXPECT_NE(1, f.bRequired);
    for (const FileCheckItem& f : g_securityControlFiles64)
        EXPECT_NE(1, f.bRequired);
    // Stops at the handed-over count, unlike the loops above: a FOLDER_APP record may be stored
    // after it, but raising the count to include one fails here.
    for (int i = 0; i < kSecurityControlFiles64Checked; ++i)
        EXPECT_NE(FOLDER_APP, g_securityControlFiles64[i].nFolderKind)
            << "program-folder files are not handed over";
    for (const FileCheckItem& f : g_qkeyDriverFiles64)
        EXPECT_EQ(FOLDER_SYSTEM32, f.nFolderKind);
}

// The library names in the tables are those of the profiles and driver records, so the
// registry engine's library rule and the file checks look for the same files.
TEST(CheckTables, LibraryNamesAgreeWithProfilesAndRecords)
{
    // One row for each key type that has a library name, a profile, a driver record and a filled
    // driver file table.
    struct {
        int keyType;
        const RegCheckItem* csp;
        int cspCount;
        const FileCheckItem* files;
        int fileCount;
        const KeyTypeInfo* profile;
        const KeyDriverConfig* driver;
    } sets[] = {
        {KEYTYPE_QKEY, g_qkeyCspRegs, kQkeyCspRegsChecked, g_qkeyDriverFiles, kQkeyDriverFilesChecked,
         &g_keyTypeInfoQKey, &g_driverConfigQKey},
        {KEYTYPE_480AUTO, g_480AutoCspRegs, k480AutoCspRegsChecked, g_480AutoDriverFiles,
         k480AutoDriverFilesChecked, &g_keyTypeInfo480Auto, &g_driverConfig480Auto},
    };
    for (const auto& s : sets) {
        SCOPED_TRACE("key type " + std::to_string(s.keyType));
        const RegCheckItem* image = FindValue(s.csp, s.cspCount, "Image Path");
        ASSERT_NE(nullptr, image);
        // The profile, RegLibraryName and the table each give the library name; comparing both
        // others with the record ties all three together.
        EXPECT_EQ(s.profile->strCspFile.str(), image->abExpected);
        EXPECT_EQ(RegLibraryName(s.keyType).str(), image->abExpected);
        // The added backslash makes the whole last key component match. Without it, a key ending
        // in "\Old X" would pass for the name "X".
        EXPECT_TRUE(EndsWith(image->szKey, std::string("\\") + s.profile->strCspName.str()))
            << "the provider key is the profile's CSP name";
        const std::vector<std::string> system = NamesOfKind(s.files, s.fileCount, FOLDER_SYSTEM);
        EXPECT_TRUE(Contains(system, s.profile->strCspFile.str()));
        // szLibrary has no leading backslash, while strCspFile and the table names do, so it is
        // added before the search.
        EXPECT_TRUE(Contains(system, std::string("\\") + s.driver->szLibrary));
    }
    // The monitor program that the Run value of key type 12 starts is one of its files.
    const std::string monitor = g_keyTypeInfoQKey.strMonitorPath.str();
    const std::string install = g_keyTypeInfoQKey.strInstallFolder.str();
    // A result of 0 means the monitor path starts with the install folder. Cutting that off leaves
    // the form FOLDER_INSTALL records use: "\K\m.exe" with folder "\K" becomes "\m.exe".
    ASSERT_EQ(0u, monitor.find(install));
    EXPECT_TRUE(Contains(NamesOfKind(g_qkeyDriverFiles, kQkeyDriverFilesChecked, FOLDER_INSTALL),
                         monitor.substr(install.size())));
    // The native 64-bit files are the system-folder files of the 32-bit table.
    EXPECT_EQ(NamesOfKind(g_qkeyDriverFiles, kQkeyDriverFilesChecked, FOLDER_SYSTEM),
              NamesOfKind(g_qkeyDriverFiles64, kQkeyDriverFiles64Checked, FOLDER_SYSTEM32));

    // This key type's driver file table is empty, so its library name can be compared only with
    // RegLibraryName.
    const RegCheckItem* qp = FindValue(g_qpCspRegs, kQpCspRegsChecked, "Image Path");
    ASSERT_NE(nullptr, qp);
    EXPECT_EQ(RegLibraryName(KEYTYPE_QP).str(), qp->abExpected);
    // Key type 13 has no library name: its "Image Path" must match as it stands.
    const RegCheckItem* z = FindValue(g_zkeyCspRegs, kZkeyCspRegsChecked, "Image Path");
    ASSERT_NE(nullptr, z);
    EXPECT_STREQ("\\BELTRAM_nvqkeyCSP_s.dll", z->abExpected);
    EXPECT_EQ("", RegLibraryName(KEYTYPE_ZKEY).str());
}

TEST(CheckTables, SignaturesAreTheEditionValues)
{
    const RegCheckItem* qp = FindValue(g_qpCspRegs, kQpCspRegsChecked, "Signature");
    const RegCheckItem* q = FindValue(g_qkeyCspRegs, kQkeyCspRegsChecked, "Signature");
    const RegCheckItem* z = FindValue(g_zkeyCspRegs, kZkeyCspRegsChecked, "Signature");
    ASSERT_TRUE(qp && q && z);
    // Compares addresses, so the records must point at the shared signature arrays; an equal copy
    // would not do.
    EXPECT_EQ(g_qpCspSignature.ab, qp->abExpected);
    EXPECT_EQ(g_nvqkeyCspSignature.ab, q->abExpected);
    EXPECT_EQ(g_nvqkeyCspSignature.ab, z->abExpected) << "key types 12 and 13 share one signature";
    EXPECT_EQ(nullptr, FindValue(g_480AutoCspRegs, k480AutoCspRegsChecked, "Signature"));
    // The hex text of the edition, byte for byte.
    const std::string hex = EDITION_QP_CSP_SIGNATURE;
    // Two hex digits make one byte, so byte 1 is read from characters 2 and 3. The length is
    // asserted first to keep substr within the text.
    ASSERT_EQ(2 * kCspSignatureBytes, hex.size());
    for (DWORD i = 0; i < kCspSignatureBytes; ++i)
        EXPECT_EQ(std::stoi(hex.substr(2 * i, 2), nullptr, 16),
                  static_cast<unsigned char>(g_qpCspSignature.ab[i]));
    // The two signatures must differ, or mixing up their contents would go unnoticed.
    EXPECT_NE(0, std::memcmp(g_qpCspSignature.ab, g_nvqkeyCspSignature.ab, kCspSignatureBytes));
}

TEST(CheckTables, AutostartAndZoneRecords)
{
    for (const RegCheckItem* r : {&g_qkeyRunRegs[0], &g_480AutoRunRegs[0]}) {
        EXPECT_STREQ("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", r->szKey);
        EXPECT_EQ(REGROOT_LOCAL_MACHINE, r->hRoot);
        EXPECT_EQ(1, r->bComposedPath);
    }
    EXPECT_STREQ("NVQ-KEY_MVBK", g_qkeyRunRegs[0].szValueName);
    EXPECT_STREQ("ks480amgr_MVBK", g_480AutoRunRegs[0].szValueName);
    const std::string domains =
        "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\ZoneMap\\Domains\\";
    // Both tables must hold the two sites in the same order, because the records are addressed by
    // index: https first, then http.
    for (const RegCheckItem* t : {g_trustedSiteRegsIE6, g_trustedSiteRegs}) {
        EXPECT_EQ(domains + EDITION_EBANK_ZONE_DOMAIN + "\\ebank", t[0].szKey);
        EXPECT_STREQ("https", t[0].szValueName);
        EXPECT_EQ(domains + EDITION_BANK_ZONE_DOMAIN + "\\www", t[1].szKey);
        EXPECT_STREQ("http", t[1].szValueName);
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(static_cast<DWORD>(REG_DWORD), t[i].dwValueType);
            EXPECT_EQ(2u, t[i].dwExpected);
        }
    }
    // Pinned by position: a record inserted before index 6 shifts this one and the index must move
    // with it.
    EXPECT_EQ(0xA0u, g_ieSecurityRegs[6].dwExpected);
}

TEST(CheckTables, CertificateKeysNameTheSameCertificatesInBothStores)
{
    // Paired by index with stores: the first certificate belongs to ROOT, the other two to CA.
    // Both arrays have three entries, so raising kRootCertKeyCount needs an entry in each.
    const char* thumbprints[] = {EDITION_ROOT_CERT_THUMBPRINT, EDITION_CA1_CERT_THUMBPRINT,
                                 EDITION_CA2_CERT_THUMBPRINT};
    const char* stores[] = {"ROOT", "CA", "CA"};
    for (int i = 0; i < kRootCertKeyCount; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(REGROOT_CURRENT_USER, g_rootCertKeysUser[i].hRoot);
        EXPECT_EQ(REGROOT_LOCAL_MACHINE, g_rootCertKeysMachine[i].hRoot);
        // The paths are equal and only the root differs, so checking the user path against the
        // expected text below also covers the machine path.
        EXPECT_STREQ(g_rootCertKeysUser[i].szKey, g_rootCertKeysMachine[i].szKey);
        EXPECT_EQ(std::string("SOFTWARE\\Microsoft\\SystemCertificates\\") + stores[i] + "\\Certificates\\" +
                      thumbprints[i],
                  g_rootCertKeysUser[i].szKey);
    }
}
