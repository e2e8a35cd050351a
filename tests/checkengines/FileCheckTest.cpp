#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "EngineFixtures.h"
#include "checks/engines/FileCheck.h"
#include "checks/system/Folders.h"
#include "checks/system/FsRedirection.h"
#include "support/TestFiles.h"

using namespace testing_support;

namespace {

std::string Missing(const std::string& path)
{
    return "文件\"" + path + "\"不存在!";
}

std::string WindowsDir()
{
    char dir[MAX_PATH] = {};
    GetWindowsDirectoryA(dir, MAX_PATH);
    return dir;
}

bool IsWow64()
{
    BOOL wow = FALSE;
    return IsWow64Process(GetCurrentProcess(), &wow) && wow;
}

// A profile whose folders exist only for this test.
struct CTestProfile {
    explicit CTestProfile(const std::string& root)
        : install("\\" + root + "\\install"), lang("\\" + root + "\\lang")
    {
        info.strInstallFolder = install.c_str();
        info.strLangFolder = lang.c_str();
        info.nKeyType = KEYTYPE_QKEY;
    }
    std::string install;
    std::string lang;
    KeyTypeInfo info{};
};

// The engine over the folders of a test profile.
int CheckWithProfile(const CTestProfile& profile, const FileCheckItem* pItems, int nCount, int wantRequired)
{
    return CheckFileItemsIn(LookUpFileCheckFolders(profile.info), pItems, nCount, wantRequired);
}

} // namespace

TEST(Folders, HelpersNameTheSystemsFolders)
{
    CString s;
    ASSERT_TRUE(GetSystemDir(s));
    EXPECT_EQ(SystemDir(), s.str());
    ASSERT_TRUE(GetSystem32Dir(s));
    EXPECT_EQ(WindowsDir() + "\\system32", s.str());
    ASSERT_TRUE(GetAppDir(s));
    EXPECT_EQ(TestProgramDir(), s.str());
    ASSERT_TRUE(GetProgramFilesDir(s));
    EXPECT_EQ(ProgramFilesDir(), s.str());
    if (IsWow64()) {
        EXPECT_NE(std::string::npos, s.str().find("(x86)")) << "a 32-bit program reads its own registry view";
    }
    ASSERT_TRUE(GetProgramFilesDrive(s));
    EXPECT_EQ(ProgramFilesDir().substr(0, 2), s.str());
}

// Every folder kind: a file that is there is found, one that is not is logged with the
// full path the kind stands for.
TEST(FileCheck, EachFolderKindResolvesToItsFolder)
{
    const std::string root = UniqueName("concierge-fc");
    CTestProfile profile(root);
    const std::string pf = ProgramFilesDir();
    const struct {
        int kind;
        std::string folder;
    } cases[] = {
        {FOLDER_SYSTEM, SystemDir()},         {FOLDER_INSTALL, pf + profile.install},
        {FOLDER_PROGRAM_FILES, pf},           {FOLDER_PROGRAM_FILES_DRIVE, pf.substr(0, 2)},
        {FOLDER_LANGUAGE, pf + profile.lang}, {FOLDER_SYSTEM32, WindowsDir() + "\\system32"},
        {FOLDER_APP, TestProgramDir()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("folder kind " + std::to_string(c.kind));
        // Kind 2 names files below [PF]; keep this test's own below a folder of its own.
        const std::string below = c.kind == FOLDER_PROGRAM_FILES ? "\\" + root : "";
        const std::string name = below + "\\" + root + "-" + std::to_string(c.kind) + ".dat";
        const std::string path = c.folder + name;
        const FileCheckItem present[] = {OptionalFile(c.kind, name.c_str())};
        const std::string absentName = name + ".absent";
        const FileCheckItem absent[] = {RequiredFile(c.kind, absentName.c_str())};
        {
            CFileFixture file;
            file.Create(path);
            CLogCapture log;
            EXPECT_EQ(0, CheckWithProfile(profile, present, 1, 0));
            EXPECT_EQ(2, CheckWithProfile(profile, absent, 1, 1));
            EXPECT_EQ(std::vector<std::string>{Missing(path + ".absent")}, log.Lines());
        }
        CLogCapture log;
        EXPECT_EQ(1, CheckWithProfile(profile, present, 1, 0));
        EXPECT_EQ(std::vector<std::string>{Missing(path)}, log.Lines());
    }
}

// Classes, enabled and disabled records, kinds without a folder: every missing file of
// the selected class is logged in table order, then one result is given.
TEST(FileCheck, SelectsOneClassLogsEveryMissingFileAndGivesOneResult)
{
    const std::string root = UniqueName("concierge-fc");
    CTestProfile profile(root);
    const std::string pf = ProgramFilesDir();
    const std::string app = TestProgramDir();
    const std::string there = "\\" + root + "-there.dat";
    const std::string gone = "\\" + root + "-gone.dat";
    CFileFixture files;
    files.Create(app + there);
    files.Create(pf + profile.install + there);

    const FileCheckItem table[] = {
        RequiredFile(FOLDER_APP, there.c_str()),
        RequiredFile(FOLDER_INSTALL, gone.c_str()), // logged for class 1
        OptionalFile(FOLDER_INSTALL, there.c_str()),
        OptionalFile(FOLDER_APP, gone.c_str()), // logged for class 0
        {gone.c_str(), FOLDER_APP, 1, 0},       // disabled: never looked at
        {gone.c_str(), FOLDER_APP, 0, 2},       // disabled as well
        OptionalFile(4, there.c_str()),         // no folder: missing, empty path
        RequiredFile(5, there.c_str()),         // no folder: missing, empty path
        {gone.c_str(), FOLDER_LANGUAGE, 2, 1},  // bRequired 2 is the optional class
        RequiredFile(9, gone.c_str()),          // unknown kind
    };
    const int n = static_cast<int>(sizeof(table) / sizeof(table[0]));
    const struct {
        int want;
        int result;
        std::vector<std::string> lines;
    } cases[] = {
        {1, 2, {Missing(pf + profile.install + gone), Missing(""), Missing("")}},
        {0, 1, {Missing(app + gone), Missing(""), Missing(pf + profile.lang + gone)}},
        {2, 1, {Missing(app + gone), Missing(""), Missing(pf + profile.lang + gone)}}, // not 1: optional
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("wantRequired " + std::to_string(c.want));
        CLogCapture log;
        EXPECT_EQ(c.result, CheckWithProfile(profile, table, n, c.want));
        EXPECT_EQ(c.lines, log.Lines());
    }
    // Only the records within the count take part.
    CLogCapture log;
    EXPECT_EQ(0, CheckWithProfile(profile, table, 1, 1));
    EXPECT_EQ(0, CheckWithProfile(profile, table, 3, 0));
    EXPECT_TRUE(log.Lines().empty());
}

TEST(FileCheck, EmptyTableOrNoCountChecksNothing)
{
    const FileCheckItem missing = RequiredFile(FOLDER_APP, "\\concierge-no-such-file.dat");
    const FileCheckItem emptyFirst[] = {{}, missing};
    const FileCheckItem blankFirst[] = {RequiredFile(FOLDER_APP, ""), missing};
    const FileCheckItem real[] = {missing};
    CLogCapture log;
    EXPECT_EQ(0, CheckFileItems(emptyFirst, 2, 1));
    EXPECT_EQ(0, CheckFileItems(blankFirst, 2, 1));
    EXPECT_EQ(0, CheckFileItems(real, 0, 1));
    EXPECT_EQ(0, CheckFileItems(real, -1, 1));
    EXPECT_EQ(0, CheckFileItems(nullptr, 3, 1));
    EXPECT_TRUE(log.Lines().empty());
}

// With [PF] unknown the name alone would be a path below the current drive's root;
// such a file must count as missing even when that path exists.
TEST(FileCheck, UnknownFolderMeansMissingNotADriveRootPath)
{
    const std::string name = "\\" + UniqueName("concierge-fc") + ".dat";
    char oldDir[MAX_PATH] = {};
    GetCurrentDirectoryA(MAX_PATH, oldDir);
    ASSERT_TRUE(SetCurrentDirectoryA("C:\\"));
    CFileFixture file;
    file.Create("C:" + name);

    FileCheckFolders folders = LookUpFileCheckFolders();
    folders.strProgramFiles.Empty();
    folders.strProgramFilesDrive.Empty();
    folders.strInstall.Empty();
    folders.strLanguage.Empty();
    const FileCheckItem table[] = {
        OptionalFile(FOLDER_PROGRAM_FILES, name.c_str()),
        OptionalFile(FOLDER_PROGRAM_FILES_DRIVE, name.c_str()),
        OptionalFile(FOLDER_INSTALL, name.c_str()),
        OptionalFile(FOLDER_LANGUAGE, name.c_str()),
    };
    {
        CLogCapture log;
        EXPECT_EQ(1, CheckFileItemsIn(folders, table, 4, 0));
        EXPECT_EQ(std::vector<std::string>(4, Missing(name)), log.Lines());
    }
    // The same file with its drive known is found: the record itself is sound.
    folders.strProgramFilesDrive = "C:";
    {
        CLogCapture log;
        EXPECT_EQ(0, CheckFileItemsIn(folders, table + 1, 1, 0));
        EXPECT_TRUE(log.Lines().empty());
    }
    SetCurrentDirectoryA(oldDir);
}

// Detection during a command changes the key type but leaves the active profile: the
// folder kinds follow the key type.
TEST(FileCheck, ProfileFoldersAreThoseOfTheCurrentKeyType)
{
    const struct {
        int keyType;
        const KeyTypeInfo* active;
        const KeyTypeInfo* folders; // null: none
    } cases[] = {
        {KEYTYPE_480AUTO, &g_keyTypeInfoQKey, &g_keyTypeInfo480Auto},
        {KEYTYPE_QKEY, &g_keyTypeInfo480Auto, &g_keyTypeInfoQKey},
        {KEYTYPE_QKEY, nullptr, &g_keyTypeInfoQKey},
        {KEYTYPE_QP, &g_keyTypeInfoQKey, nullptr},
        {KEYTYPE_NONE, &g_keyTypeInfo480Auto, nullptr},
    };
    const std::string pf = ProgramFilesDir();
    for (const auto& c : cases) {
        SCOPED_TRACE("key type " + std::to_string(c.keyType));
        CKeyTypeScope keyType(c.keyType, c.active);
        const FileCheckFolders folders = LookUpFileCheckFolders();
        EXPECT_EQ(c.folders ? pf + c.folders->strInstallFolder.str() : "", folders.strInstall.str());
        EXPECT_EQ(c.folders ? pf + c.folders->strLangFolder.str() : "", folders.strLanguage.str());
    }
}

// No profile for the key type: the install and language kinds have no folder below [PF], so a
// file in [PF] itself does not stand in for them.
TEST(FileCheck, ProfileFoldersWithoutAProfileAreMissing)
{
    const std::string name = "\\" + UniqueName("concierge-fc") + ".dat";
    const std::string pf = ProgramFilesDir();
    CFileFixture file;
    file.Create(pf + name);
    CKeyTypeScope keyType(KEYTYPE_QP, nullptr);
    const FileCheckItem table[] = {RequiredFile(FOLDER_INSTALL, name.c_str()),
                                   RequiredFile(FOLDER_LANGUAGE, name.c_str()),
                                   RequiredFile(FOLDER_PROGRAM_FILES, name.c_str())};
    CLogCapture log;
    EXPECT_EQ(2, CheckFileItems(table, 3, 1));
    EXPECT_EQ((std::vector<std::string>{Missing(name), Missing(name)}), log.Lines());
}

// A path longer than the system takes is missing and logged whole; cut to 259
// characters it would name another file, which exists here.
TEST(FileCheck, OverlongPathIsMissingNeverCutToAnotherPath)
{
    const std::string app = TestProgramDir();
    const std::string dir = "\\" + UniqueName("concierge-long");
    const std::string prefix = app + dir + "\\";
    ASSERT_LT(prefix.size(), 200u);
    const std::string fileName(MAX_PATH - 1 - prefix.size(), 'n');
    const std::string shortPath = prefix + fileName; // 259 characters: a real file
    ASSERT_EQ(static_cast<size_t>(MAX_PATH - 1), shortPath.size());
    CFileFixture file;
    file.Create(shortPath);
    ASSERT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(shortPath.c_str()));

    const std::string name = dir + "\\" + fileName + "\\more.dat";
    const FileCheckItem table[] = {OptionalFile(FOLDER_APP, name.c_str())};
    CLogCapture log;
    EXPECT_EQ(1, CheckFileItems(table, 1, 0));
    EXPECT_EQ(std::vector<std::string>{Missing(app + name)}, log.Lines());
}

// A file only in the native 64-bit system folder: the system-folder kind of a 32-bit
// program looks in the 32-bit folder and misses it; the native kind finds it while
// redirection is off.
TEST(FileCheck, NativeSystemFolderFileIsSeenOnlyWithRedirectionOff)
{
    if (!IsWow64())
        GTEST_SKIP() << "not a 32-bit program on 64-bit Windows";
    const std::string name = "\\" + UniqueName("concierge-fc64") + ".dll";
    const std::string nativePath = WindowsDir() + "\\system32" + name;
    {
        CWow64RedirectionGuard off;
        ASSERT_TRUE(off.IsDisabled());
        HANDLE h = CreateFileA(nativePath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
        ASSERT_NE(INVALID_HANDLE_VALUE, h);
        CloseHandle(h);
    }
    const FileCheckItem system[] = {RequiredFile(FOLDER_SYSTEM, name.c_str())};
    const FileCheckItem native[] = {RequiredFile(FOLDER_SYSTEM32, name.c_str())};
    int redirectedSystem, redirectedNative, unredirectedNative;
    std::vector<std::string> lines;
    {
        CLogCapture log;
        redirectedSystem = CheckFileItems(system, 1, 1);
        redirectedNative = CheckFileItems(native, 1, 1);
        {
            CWow64RedirectionGuard off;
            unredirectedNative = CheckFileItems(native, 1, 1);
        }
        lines = log.Lines();
    }
    {
        CWow64RedirectionGuard off;
        DeleteFileA(nativePath.c_str());
    }
    EXPECT_EQ(2, redirectedSystem);
    EXPECT_EQ(2, redirectedNative) << "with redirection on, the native name leads to the 32-bit folder";
    EXPECT_EQ(0, unredirectedNative);
    EXPECT_EQ((std::vector<std::string>{Missing(SystemDir() + name), Missing(nativePath)}), lines);
}
