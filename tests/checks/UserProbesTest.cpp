/*
 * Checks the probes that describe the user and the browser: which local group is reported, who
 * owns the desktop shell process, and which Internet Explorer version is installed. The group
 * choice is fed plain lists, while the shell test starts a real child process under the shell's
 * name and follows it from process token to user name to group. The browser test writes its own
 * registry key for each row and removes it again, then asks once about the real machine.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "checks/system/ComonCheck.h"

// The match is a case-blind search inside the name, not a comparison of whole names: "Domain
// Administrators" wins over the "Administrators" after it because it comes first and contains the
// word. With no match the last group is taken, and an empty list gives an empty text.
TEST(LocalGroupSelection, FirstAdministratorsGroupElseTheLastOneLowerCased)
{
    const struct {
        std::vector<CString> groups;
        const char* chosen;
    } cases[] = {
        {{"Users", "Administrators", "Power Users"}, "administrators"},
        {{"Users", "Remote Desktop Users"}, "remote desktop users"},
        {{"Users"}, "users"},
        {{}, ""},
        {{"Domain Administrators", "Administrators"}, "domain administrators"},
        {{"Guests", "BUILTIN\\ADMINISTRATORS"}, "builtin\\administrators"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(c.chosen, SelectLocalGroup(c.groups)) << c.chosen;
}

TEST(LocalGroupSelection, AGroupNameThatDoesNotFitIsCutAndTerminated)
{
    const CString chosen = SelectLocalGroup({CString('G', 400)});
    // 259 characters and the terminating zero make 260 bytes.
    EXPECT_EQ(259, chosen.GetLength());
    // A double-byte character across the limit is not split.
    CString chinese(std::string(258, 'g') + "\xB9\xDC\xC0\xED"); // "管理" in code page 936
    // GetLength counts bytes. The text has 258 + 4 = 262 of them, and byte 259 is the first half
    // of a double-byte character, so the cut moves back to 258.
    EXPECT_EQ(258, SelectLocalGroup({chinese}).GetLength());
}

TEST(DesktopUser, TheOwnerOfTheShellProcessIsFoundWhateverItsCase)
{
    // A program named like the desktop shell, in other letter case, stands in for it.
    const std::string path = testing_support::CopyChildAs("Explorer.exe");
    HANDLE shell = testing_support::StartChild(path, "sleep");
    // Gives the child time to start before the process list is searched.
    Sleep(200);

    HANDLE token = nullptr;
    ASSERT_EQ(1, FindProcessToken("explorer.exe", &token));
    ASSERT_NE(nullptr, token);
    // The token handle found by the probe belongs to the caller, who must close it.
    CloseHandle(token);

    char user[260] = {}, domain[260] = {};
    ASSERT_EQ(1, GetExplorerUserName(user, domain));
    char me[260] = {};
    DWORD n = sizeof(me);
    ASSERT_TRUE(GetUserNameA(me, &n));
    EXPECT_STRCASEEQ(me, user);

    // Under Wine every user is an administrator.
    CComonCheck check;
    char group[260] = {};
    EXPECT_EQ(1, check.GetUserLocalGroup(group));
    EXPECT_STREQ("administrators", group);

    TerminateProcess(shell, 0);
    // TerminateProcess returns before the process is gone, and the file of a running program
    // cannot be deleted, so the wait has to come before DeleteFileA.
    WaitForSingleObject(shell, 10000);
    CloseHandle(shell);
    DeleteFileA(path.c_str());
}

TEST(DesktopUser, NoProcessOfThatNameGivesNoToken)
{
    HANDLE token = nullptr;
    EXPECT_EQ(0, FindProcessToken("NO-SUCH-SHELL.EXE", &token));
    EXPECT_EQ(nullptr, token);
    // Whole names only: a prefix of a running program's name does not match.
    EXPECT_EQ(0, FindProcessToken("TEST_CHECKS", &token));
    EXPECT_EQ(0, FindProcessToken("TEST_CHECKS.EX", &token));
}

TEST(BrowserVersion, ServiceVersionFirstThenVersionElseUnknown)
{
    // A key of the test's own under the current user, so the rows never touch the browser's real
    // key.
    const char* key = "Software\\Concierge-test\\Internet Explorer";
    const struct {
        const char* svcVersion;
        const char* version;
        const char* text;
    } cases[] = {
        {"11.0.9600.17843", "9.11.9600.17843", "IE 11.0.9600.17843"},
        {nullptr, "8.0.6001.18702", "IE 8.0.6001.18702"},
        {nullptr, nullptr, "unknow"},
    };
    for (const auto& c : cases) {
        HKEY h = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_ALL_ACCESS,
                                                 nullptr, &h, nullptr));
        // A null entry leaves the value out altogether, which is how the second row reaches the
        // fallback to Version.
        if (c.svcVersion)
            RegSetValueExA(h, "svcVersion", 0, REG_SZ, reinterpret_cast<const BYTE*>(c.svcVersion),
                           static_cast<DWORD>(strlen(c.svcVersion) + 1));
        if (c.version)
            RegSetValueExA(h, "Version", 0, REG_SZ, reinterpret_cast<const BYTE*>(c.version),
                           static_cast<DWORD>(strlen(c.version) + 1));
        RegCloseKey(h);
        EXPECT_STREQ(c.text, GetIEVersionString(HKEY_CURRENT_USER, key));
        // Each row needs a fresh key: without this the second row would still find the svcVersion
        // of the first. After the last row it also sets up the check for a missing key.
        RegDeleteKeyA(HKEY_CURRENT_USER, key);
    }
    EXPECT_STREQ("unknow", GetIEVersionString(HKEY_CURRENT_USER, key)); // no key at all
    // The real machine's browser answers with a version.
    EXPECT_EQ(0, GetIEVersionString().Find("IE "));
}
