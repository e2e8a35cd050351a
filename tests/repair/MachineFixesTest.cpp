// The machine fixes around every page command: the Administrators group's access to the
// Run key, and the clean-up of incomplete CSP registrations in both registry views. This
// program runs in a copy of the test prefix: the clean-up also takes Wine's own
// incomplete registrations away, and the Run key's access list changes for good.
#include <gtest/gtest.h>

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <string>
#include <vector>

#include "checks/commands/CommandHost.h"
#include "checks/commands/MachineFixes.h"

namespace {

using Strings = std::vector<std::string>;

const char kProvider[] = "SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider";
const char kTestRoot[] = "SOFTWARE\\ConciergeTest";

std::string Pid()
{
    return std::to_string(GetCurrentProcessId());
}

bool KeyExists(HKEY hRoot, const std::string& path, REGSAM view)
{
    HKEY h = nullptr;
    if (RegOpenKeyExA(hRoot, path.c_str(), 0, KEY_QUERY_VALUE | view, &h) != ERROR_SUCCESS)
        return false;
    RegCloseKey(h);
    return true;
}

// The key with nValues values and, when given, the access list in SDDL form (set after
// the key is made: Wine takes no security descriptor at creation).
void MakeKey(const std::string& path, REGSAM view, int nValues, const char* pszSddl = nullptr)
{
    HKEY h = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0,
                                             KEY_ALL_ACCESS | view, nullptr, &h, nullptr))
        << path;
    const char* names[] = {"Image Path", "Type", "Signature", "Extra"};
    for (int i = 0; i < nValues; ++i) {
        const DWORD one = 1;
        RegSetValueExA(h, names[i], 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof(one));
    }
    if (pszSddl) {
        PSECURITY_DESCRIPTOR pSd = nullptr;
        EXPECT_TRUE(
            ConvertStringSecurityDescriptorToSecurityDescriptorA(pszSddl, SDDL_REVISION_1, &pSd, nullptr));
        EXPECT_EQ(ERROR_SUCCESS, RegSetKeySecurity(h, DACL_SECURITY_INFORMATION, pSd)) << pszSddl;
        LocalFree(pSd);
    }
    RegCloseKey(h);
}

// The key's access list in SDDL form ("D:(A;...)..."); "<none>" when it cannot be read.
std::string DaclText(const std::string& path, REGSAM view)
{
    HKEY h = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, READ_CONTROL | view, &h) != ERROR_SUCCESS)
        return "<none>";
    PSECURITY_DESCRIPTOR pSd = nullptr;
    PACL pDacl = nullptr;
    const DWORD rc = GetSecurityInfo(h, SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION, nullptr, nullptr, &pDacl,
                                     nullptr, &pSd);
    RegCloseKey(h);
    if (rc != ERROR_SUCCESS)
        return "<none>";
    char* pszText = nullptr;
    std::string text = "<none>";
    if (ConvertSecurityDescriptorToStringSecurityDescriptorA(pSd, SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                             &pszText, nullptr)) {
        text = pszText;
        LocalFree(pszText);
    }
    LocalFree(pSd);
    return text;
}

// The entries of an SDDL access list, "(A;...)" each, with the header ("D:", "D:P") first.
Strings Entries(const std::string& sddl)
{
    Strings out;
    const size_t first = sddl.find('(');
    out.push_back(sddl.substr(0, first));
    for (size_t at = first; at != std::string::npos && at < sddl.size();) {
        const size_t end = sddl.find(')', at);
        out.push_back(sddl.substr(at, end - at + 1));
        at = sddl.find('(', end);
    }
    return out;
}

// Access lists of fixture keys below the test root.
class RunKeyAccess : public testing::Test {
  protected:
    void SetUp() override { m_key = std::string(kTestRoot) + "\\RunAccess" + Pid(); }
    void TearDown() override { RegDeleteKeyExA(HKEY_LOCAL_MACHINE, m_key.c_str(), KEY_WOW64_32KEY, 0); }
    std::string m_key;
};

int g_nWrites = 0;

DWORD WINAPI CountingSet(HANDLE h, SE_OBJECT_TYPE type, SECURITY_INFORMATION info, PSID owner, PSID group,
                         PACL dacl, PACL sacl)
{
    ++g_nWrites;
    return SetSecurityInfo(h, type, info, owner, group, dacl, sacl);
}

DWORD WINAPI FailingGet(HANDLE, SE_OBJECT_TYPE, SECURITY_INFORMATION, PSID*, PSID*, PACL*, PACL*,
                        PSECURITY_DESCRIPTOR*)
{
    return ERROR_ACCESS_DENIED;
}

DWORD WINAPI FailingMerge(ULONG, PEXPLICIT_ACCESS_A, PACL, PACL*)
{
    return ERROR_NOT_ENOUGH_MEMORY;
}

// A merge that "succeeds" with an empty list: written, it would shut everyone out.
DWORD WINAPI EmptyMerge(ULONG, PEXPLICIT_ACCESS_A, PACL, PACL* ppNew)
{
    *ppNew = static_cast<PACL>(LocalAlloc(LPTR, sizeof(ACL)));
    return InitializeAcl(*ppNew, sizeof(ACL), ACL_REVISION) ? ERROR_SUCCESS : GetLastError();
}

// The read of a key whose access list is null.
DWORD WINAPI NullListGet(HANDLE, SE_OBJECT_TYPE, SECURITY_INFORMATION, PSID*, PSID*, PACL* ppDacl, PACL*,
                         PSECURITY_DESCRIPTOR* ppSd)
{
    *ppSd = LocalAlloc(LPTR, SECURITY_DESCRIPTOR_MIN_LENGTH);
    InitializeSecurityDescriptor(*ppSd, SECURITY_DESCRIPTOR_REVISION);
    SetSecurityDescriptorDacl(*ppSd, TRUE, nullptr, FALSE);
    *ppDacl = nullptr;
    return ERROR_SUCCESS;
}

DWORD WINAPI NullMerge(ULONG, PEXPLICIT_ACCESS_A, PACL, PACL* ppNew)
{
    *ppNew = nullptr;
    return ERROR_SUCCESS;
}

} // namespace

// The group's own entry gives way to one with full access, inherited by subkeys; every
// other entry stays as it was, in its order; a second run changes nothing.
TEST_F(RunKeyAccess, AdministratorsGetFullAccessMergedIn)
{
    MakeKey(m_key, KEY_WOW64_32KEY, 0, "D:P(A;;KR;;;WD)(A;CI;KA;;;SY)(A;;KR;;;BA)(A;;KR;;;BU)");
    const Strings before = Entries(DaclText(m_key, KEY_WOW64_32KEY));
    ASSERT_EQ(5u, before.size()) << DaclText(m_key, KEY_WOW64_32KEY);

    EXPECT_TRUE(GrantAdministratorsFullAccess(HKEY_LOCAL_MACHINE, m_key.c_str(), KEY_WOW64_32KEY));
    const std::string once = DaclText(m_key, KEY_WOW64_32KEY);
    Strings after = Entries(once);
    Strings administrators, others;
    for (size_t i = 1; i < after.size(); ++i)
        (after[i].find(";BA)") != std::string::npos ? administrators : others).push_back(after[i]);
    EXPECT_EQ(Strings{"(A;OICI;KA;;;BA)"}, administrators) << once;
    EXPECT_EQ((Strings{"(A;;KR;;;WD)", "(A;CI;KA;;;SY)", "(A;;KR;;;BU)"}), others) << once;
    // (Whether the list stays protected from inheritance Wine does not show: the
    // protection is lost there between reading the list and writing it back.)

    EXPECT_TRUE(GrantAdministratorsFullAccess(HKEY_LOCAL_MACHINE, m_key.c_str(), KEY_WOW64_32KEY));
    EXPECT_EQ(once, DaclText(m_key, KEY_WOW64_32KEY)) << "a second run changes nothing";
}

// A step that fails ends the grant; the list is never written then, and one that would
// be empty is not written either.
TEST_F(RunKeyAccess, FailingStepLeavesTheListAsItWas)
{
    MakeKey(m_key, KEY_WOW64_32KEY, 0, "D:P(A;;KR;;;WD)(A;;KA;;;SY)(A;;KR;;;BA)");
    const std::string before = DaclText(m_key, KEY_WOW64_32KEY);
    const struct {
        const char* what;
        decltype(&GetSecurityInfo) pfnGet;
        decltype(&SetEntriesInAclA) pfnMerge;
    } cases[] = {
        {"the list cannot be read", FailingGet, SetEntriesInAclA},
        {"the merge fails", GetSecurityInfo, FailingMerge},
        {"the merge gives an empty list", GetSecurityInfo, EmptyMerge},
        {"the merge gives no list", GetSecurityInfo, NullMerge},
    };
    for (const auto& c : cases) {
        CAclCalls calls;
        calls.pfnGetSecurityInfo = c.pfnGet;
        calls.pfnSetEntriesInAcl = c.pfnMerge;
        calls.pfnSetSecurityInfo = CountingSet;
        g_nWrites = 0;
        EXPECT_FALSE(GrantAdministratorsFullAccess(HKEY_LOCAL_MACHINE, m_key.c_str(), KEY_WOW64_32KEY, calls))
            << c.what;
        EXPECT_EQ(0, g_nWrites) << c.what;
        EXPECT_EQ(before, DaclText(m_key, KEY_WOW64_32KEY)) << c.what;
    }
    // The same calls, none failing, do write.
    CAclCalls calls;
    calls.pfnSetSecurityInfo = CountingSet;
    g_nWrites = 0;
    EXPECT_TRUE(GrantAdministratorsFullAccess(HKEY_LOCAL_MACHINE, m_key.c_str(), KEY_WOW64_32KEY, calls));
    EXPECT_EQ(1, g_nWrites);
    EXPECT_NE(before, DaclText(m_key, KEY_WOW64_32KEY));
}

// A key that everyone may write already keeps its null list: a list made from nothing
// would shut out everyone but the group. (Wine stores no null list for a registry key,
// so the list is read as null here.)
TEST_F(RunKeyAccess, NullListIsLeftAsItIs)
{
    MakeKey(m_key, KEY_WOW64_32KEY, 0, "D:P(A;;KR;;;WD)(A;;KA;;;SY)");
    const std::string before = DaclText(m_key, KEY_WOW64_32KEY);
    CAclCalls calls;
    calls.pfnGetSecurityInfo = NullListGet;
    calls.pfnSetSecurityInfo = CountingSet;
    g_nWrites = 0;
    EXPECT_TRUE(GrantAdministratorsFullAccess(HKEY_LOCAL_MACHINE, m_key.c_str(), KEY_WOW64_32KEY, calls));
    EXPECT_EQ(0, g_nWrites);
    EXPECT_EQ(before, DaclText(m_key, KEY_WOW64_32KEY));
}

TEST(RunKey, AdministratorsHaveFullAccessAfterTheFix)
{
    const char kRun[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
    const std::string before = DaclText(kRun, KEY_WOW64_32KEY);
    ASSERT_NE("<none>", before);
    EXPECT_EQ(1, GrantRunKeyAccess());
    const std::string after = DaclText(kRun, KEY_WOW64_32KEY);
    if (before == "D:NO_ACCESS_CONTROL") {
        EXPECT_EQ(before, after) << "a null list stays";
    } else {
        EXPECT_NE(std::string::npos, after.find("(A;OICI;KA;;;BA)")) << after;
    }
    EXPECT_EQ(1, GrantRunKeyAccess());
    EXPECT_EQ(after, DaclText(kRun, KEY_WOW64_32KEY));
}

// Fixture providers in one view: 0, 2, 3 and 4 values, and 2 values with nested
// subkeys whose names have equal lengths.
class CspCleanUp : public testing::Test {
  protected:
    static std::string Provider(const std::string& name) { return std::string(kProvider) + "\\" + name; }

    void MakeProviders(REGSAM view, const std::string& tag)
    {
        MakeKey(Provider(tag + " none"), view, 0);
        MakeKey(Provider(tag + " two"), view, 2);
        MakeKey(Provider(tag + " three"), view, 3);
        MakeKey(Provider(tag + " four"), view, 4);
        MakeKey(Provider(tag + " nested"), view, 2);
        for (const char* pszSub : {"\\aa", "\\bb", "\\cc", "\\bb\\xx", "\\bb\\yy", "\\bb\\yy\\zz"})
            MakeKey(Provider(tag + " nested") + pszSub, view, 3);
    }
    // Which of the fixture providers are left.
    Strings Left(REGSAM view, const std::string& tag)
    {
        Strings left;
        for (const char* pszName : {" none", " two", " three", " four", " nested"}) {
            if (KeyExists(HKEY_LOCAL_MACHINE, Provider(tag + pszName), view))
                left.push_back(pszName + 1);
        }
        return left;
    }
    void TearDown() override
    {
        for (REGSAM view : {KEY_WOW64_32KEY, KEY_WOW64_64KEY}) {
            for (const char* pszTag : {"ConciergeTest32 ", "ConciergeTest64 "}) {
                for (const char* pszName : {"none", "two", "three", "four", "nested"})
                    RegDeleteKeyTree(HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS | view,
                                     Provider(pszTag + Pid() + " " + pszName).c_str(),
                                     view == KEY_WOW64_64KEY);
            }
        }
    }
    std::string Tag(const char* pszView) { return std::string("ConciergeTest") + pszView + " " + Pid(); }
};

TEST_F(CspCleanUp, ProvidersWithFewerThanThreeValuesGoInBothViews)
{
    BOOL bWow64 = FALSE;
    ASSERT_TRUE(IsWow64Process(GetCurrentProcess(), &bWow64) && bWow64) << "the test prefix is 64-bit";
    MakeProviders(KEY_WOW64_32KEY, Tag("32"));
    MakeProviders(KEY_WOW64_64KEY, Tag("64"));
    ASSERT_EQ((Strings{"none", "two", "three", "four", "nested"}), Left(KEY_WOW64_32KEY, Tag("32")));
    ASSERT_EQ((Strings{"none", "two", "three", "four", "nested"}), Left(KEY_WOW64_64KEY, Tag("64")));

    // The 32-bit view alone first: the 64-bit one is untouched.
    CleanCspProviders(false);
    EXPECT_EQ((Strings{"three", "four"}), Left(KEY_WOW64_32KEY, Tag("32")));
    EXPECT_EQ((Strings{"none", "two", "three", "four", "nested"}), Left(KEY_WOW64_64KEY, Tag("64")));

    CleanCspProvidersAllViews();
    EXPECT_EQ((Strings{"three", "four"}), Left(KEY_WOW64_32KEY, Tag("32")));
    EXPECT_EQ((Strings{"three", "four"}), Left(KEY_WOW64_64KEY, Tag("64")));
}

// Whatever is left in either view is complete; the system's complete providers work on.
TEST_F(CspCleanUp, WhatStaysIsCompleteAndTheSystemProvidersStillWork)
{
    CleanCspProvidersAllViews();
    for (bool b64 : {false, true}) {
        CTextQueue queue;
        CollectCspProviderKeys(b64, queue);
        EXPECT_FALSE(queue.IsEmpty()) << "the system's own providers stay";
        CString path;
        while (queue.Pop(path)) {
            HKEY h = nullptr;
            ASSERT_EQ(ERROR_SUCCESS,
                      RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0,
                                    KEY_QUERY_VALUE | (b64 ? KEY_WOW64_64KEY : KEY_WOW64_32KEY), &h));
            DWORD nValues = 0;
            RegQueryInfoKeyA(h, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &nValues, nullptr,
                             nullptr, nullptr, nullptr);
            RegCloseKey(h);
            EXPECT_GE(nValues, 3u) << path.str();
        }
    }
    HCRYPTPROV hProv = 0;
    ASSERT_TRUE(CryptAcquireContextA(&hProv, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT));
    CryptReleaseContext(hProv, 0);
}

TEST(RegDeleteKeyTree, DeletesTheWholeTreeOrSaysWhyNot)
{
    const std::string root = std::string(kTestRoot) + "\\Tree" + Pid();
    for (const char* pszSub : {"", "\\a", "\\a\\b", "\\a\\b\\c", "\\d", "\\e\\f"})
        MakeKey(root + pszSub, KEY_WOW64_32KEY, 1);
    EXPECT_EQ(1, RegDeleteKeyTree(HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS | KEY_WOW64_32KEY, root.c_str(), false));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, root, KEY_WOW64_32KEY));
    EXPECT_EQ(1, RegDeleteKeyTree(HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS | KEY_WOW64_32KEY, root.c_str(), false))
        << "a key that does not open";

    // A subkey that cannot be opened stays, and so does the key: the walk ends.
    MakeKey(root, KEY_WOW64_32KEY, 0);
    MakeKey(root + "\\a", KEY_WOW64_32KEY, 0);
    MakeKey(root + "\\locked", KEY_WOW64_32KEY, 0, "D:P(D;;KA;;;WD)");
    EXPECT_EQ(0, RegDeleteKeyTree(HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS | KEY_WOW64_32KEY, root.c_str(), false));
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, root, KEY_WOW64_32KEY));
}

// The program's command host frames every command with both fixes.
TEST_F(CspCleanUp, CommandHostRunsBothFixesAroundACommand)
{
    struct CHost : CCommandHost {
        void SendMsgToJs(const CString&, const CString&, const CString&) override {}
    } host;
    const char kRun[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
    MakeProviders(KEY_WOW64_32KEY, Tag("32"));
    host.PreCommandFixes();
    const std::string granted = DaclText(kRun, KEY_WOW64_32KEY);
    EXPECT_TRUE(granted == "D:NO_ACCESS_CONTROL" || granted.find("(A;OICI;KA;;;BA)") != std::string::npos)
        << granted;
    EXPECT_EQ((Strings{"none", "two", "three", "four", "nested"}), Left(KEY_WOW64_32KEY, Tag("32")))
        << "nothing is cleaned before the command";
    host.PostCommandFixes();
    EXPECT_EQ((Strings{"three", "four"}), Left(KEY_WOW64_32KEY, Tag("32")));
}
