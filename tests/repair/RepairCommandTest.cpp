// The one-key repair on this machine with the packages of a test case: what the page is
// told, which packages ran (in which order, from where and with which command line),
// what became of the hosts file and the CD-ROM filter values, and that nothing of a
// package is left on disk afterwards.
//
// The packages are update_package under the three ids (repair_recorders.dll), or with
// a text file as package 198 (repair_text198.dll); each run of one appends a line
// "ran|self=<its path>|cmd=<its command line>|..." to the marker file named in
// CONCIERGE_UPDATE_MARKER and ends with the exit code in CONCIERGE_UPDATE_EXIT.
#include <winsock2.h>

#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "CommandRuns.h"
#include "PreparedMachine.h"
#include "checks/commands/CommandContext.h"
#include "checks/commands/RepairCommand.h"
#include "checks/state/Edition.h"
#include "checks/state/KeyTypeState.h"
#include "checks/state/MachineState.h"
#include "checks/system/TempProgram.h"
#include "doubles/RecordingSink.h"
#include "doubles/installers/StandIns.h"
#include "support/RepairRuns.h"
#include "support/TestFiles.h"

using namespace testing_support;

namespace {

// What the temporary-program hook saw of the packages: their paths as they were written.
std::vector<std::wstring> g_written;
// Bytes to put in place of a package after it is written, before it is held.
std::string g_swapWith;
// What another process could still do to a held package just before it starts.
Strings g_allowedWhileHeld;

bool IsPackagePath(const std::wstring& path)
{
    const std::wstring name = path.substr(path.rfind(L'\\') + 1);
    return name == L"repairqkey.exe" || name == L"repair480auto.exe" || name == L"repairwebenv.exe";
}

void RecordingHook(TempProgramStage stage, const std::wstring& path)
{
    if (!IsPackagePath(path))
        return;
    if (stage == TempProgramStage::Written) {
        g_written.push_back(path);
        if (!g_swapWith.empty())
            WriteWholeFile(NarrowFromWide(path.c_str(), CP_ACP).str(), g_swapWith);
    }
    if (stage == TempProgramStage::Held) {
        const std::wstring other = WideFromNarrow(StandInPath(181).c_str(), CP_ACP);
        for (const std::string& change : ChangesAllowedTo(path, other))
            g_allowedWhileHeld.push_back(change);
    }
}

bool Exists(const std::wstring& path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

class RepairCommand : public testing::Test {
  protected:
    void SetUp() override
    {
        m_nSavedFilterState = g_nCdromFilterState.load();
        g_written.clear();
        g_swapWith.clear();
        g_allowedWhileHeld.clear();
        SetTempProgramHook(RecordingHook);
        // No bank host in the hosts file and no filter value to find.
        m_machine.SetHosts("127.0.0.1 localhost\r\n");
        m_machine.SetCdromClass(nullptr, nullptr);
    }
    void TearDown() override
    {
        SetTempProgramHook(nullptr);
        g_nCdromFilterState = m_nSavedFilterState;
    }

    void SetKeyType(int nKeyType, bool bAssumed)
    {
        g_nKeyType = nKeyType;
        g_bKeyTypeDefaulted = bAssumed;
    }

    // Nothing of the run is left: every package that was written is gone with its folder.
    void ExpectNothingLeft(const std::string& what)
    {
        for (const std::wstring& path : g_written) {
            EXPECT_FALSE(Exists(path)) << what << ": a package is still there";
            EXPECT_FALSE(Exists(path.substr(0, path.rfind(L'\\')))) << what << ": its folder is still there";
        }
    }

    CKeyStateScope m_keyState;
    CPreparedMachine m_machine;
    int m_nSavedFilterState = -1;
};

} // namespace

// Which packages run, in which order, and how the run ends, for each key type.
TEST_F(RepairCommand, KeyTypeChoosesThePackagesAndTheEnd)
{
    const struct {
        const char* what;
        int nKeyType;
        bool bAssumed;
        const char* pszModule;
        int nExitCode;
        int nRepairing;
        const char* pszFinal;
        Strings ran;
    } cases[] = {
        {"second generation",
         KEYTYPE_QKEY,
         false,
         "repair_recorders.dll",
         0,
         7,
         "REPAIR0",
         {"repairqkey.exe", "repairwebenv.exe"}},
        {"key type assumed",
         KEYTYPE_QKEY,
         true,
         "repair_recorders.dll",
         0,
         8,
         "REPAIR0",
         {"repairqkey.exe", "repair480auto.exe", "repairwebenv.exe"}},
        {"first generation",
         KEYTYPE_480AUTO,
         false,
         "repair_recorders.dll",
         0,
         7,
         "REPAIR0",
         {"repair480auto.exe", "repairwebenv.exe"}},
        {"installers that report a failure",
         KEYTYPE_QKEY,
         false,
         "repair_recorders.dll",
         1,
         7,
         "REPAIR0",
         {"repairqkey.exe", "repairwebenv.exe"}},
        {"first generation, its package no program",
         KEYTYPE_480AUTO,
         false,
         "repair_text198.dll",
         0,
         6,
         "REPAIR2",
         {}},
        {"key type assumed, package 198 no program",
         KEYTYPE_QKEY,
         true,
         "repair_text198.dll",
         0,
         7,
         "REPAIR2",
         {"repairqkey.exe"}},
        {"third key family (no package)", KEYTYPE_ZKEY, false, "repair_recorders.dll", 0, 5, "REPAIR4", {}},
        {"key type 0", 0, false, "repair_recorders.dll", 0, 5, "REPAIR4", {}},
        {"no key type", KEYTYPE_NONE, false, "repair_recorders.dll", 0, 5, "REPAIR4", {}},
        {"older edition's key type", KEYTYPE_QP, false, "repair_recorders.dll", 0, 5, "REPAIR4", {}},
    };
    for (const auto& c : cases) {
        g_written.clear();
        SetKeyType(c.nKeyType, c.bAssumed);
        CPackageModule module(c.pszModule);
        CRunLog log(c.nExitCode);
        EXPECT_EQ(RepairTriples(c.nRepairing, c.pszFinal), RunRepair(module.Get())) << c.what;
        const Strings lines = log.Lines();
        Strings ran;
        for (const std::string& line : lines) {
            const std::string self = RunLogField(line, "self");
            ran.push_back(self.substr(self.rfind('\\') + 1));
            EXPECT_EQ("\"" + self + "\" /S", RunLogField(line, "cmd")) << c.what << ": quoted, silent";
        }
        EXPECT_EQ(c.ran, ran) << c.what;
        // An id without a file name writes nothing at all.
        if (c.nRepairing == 5) {
            EXPECT_TRUE(g_written.empty()) << c.what;
        }
        ExpectNothingLeft(c.what);
    }
}

// With a blank in the temporary folder's path, an unquoted command line would start
// "...\rep.exe"; the packages run by their quoted paths.
TEST_F(RepairCommand, BlankInTheTemporaryPathStartsNoDecoy)
{
    const std::string base = TempFile("rep blank " + std::to_string(GetCurrentProcessId()));
    ASSERT_TRUE(CreateDirectoryA(base.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    const std::string decoy = base.substr(0, base.find(' ')) + ".exe";
    ASSERT_TRUE(
        CopyFileA((StandInProgramDir() + "\\..\\update\\update_package.exe").c_str(), decoy.c_str(), FALSE));
    char savedTmp[MAX_PATH] = {}, savedTemp[MAX_PATH] = {};
    GetEnvironmentVariableA("TMP", savedTmp, MAX_PATH);
    GetEnvironmentVariableA("TEMP", savedTemp, MAX_PATH);
    Strings lines, triples;
    {
        SetKeyType(KEYTYPE_QKEY, false);
        CPackageModule module("repair_recorders.dll");
        CRunLog log(0);
        SetEnvironmentVariableA("TMP", (base + "\\").c_str());
        SetEnvironmentVariableA("TEMP", (base + "\\").c_str());
        triples = RunRepair(module.Get());
        SetEnvironmentVariableA("TMP", savedTmp);
        SetEnvironmentVariableA("TEMP", savedTemp);
        lines = log.Lines();
    }
    DeleteFileA(decoy.c_str());
    RemoveDirectoryA(base.c_str());

    EXPECT_EQ(RepairTriples(7, "REPAIR0"), triples);
    ASSERT_EQ(2u, lines.size()) << "only the two packages ran";
    for (const std::string& line : lines) {
        const std::string self = RunLogField(line, "self");
        EXPECT_EQ(base + "\\", self.substr(0, base.size() + 1));
        EXPECT_EQ("\"" + self + "\" /S", RunLogField(line, "cmd"));
    }
    ExpectNothingLeft("blank in the path");
}

// A package changed between its writing and its hold never runs; a held one cannot be
// opened for writing, renamed, replaced or deleted before it starts.
TEST_F(RepairCommand, PackageSwappedBeforeItIsHeldNeverRuns)
{
    SetKeyType(KEYTYPE_QKEY, false);
    CPackageModule module("repair_recorders.dll");
    {
        CRunLog log(0);
        g_swapWith = ReadWholeFile(StandInPath(181));
        ASSERT_NE("<missing>", g_swapWith);
        EXPECT_EQ(RepairTriples(5, "REPAIR4"), RunRepair(module.Get()));
        EXPECT_TRUE(log.Lines().empty()) << "something ran";
        EXPECT_EQ(1u, g_written.size());
        ExpectNothingLeft("swapped");
    }
    g_swapWith.clear();
    g_written.clear();
    {
        CRunLog log(0);
        EXPECT_EQ(RepairTriples(7, "REPAIR0"), RunRepair(module.Get()));
        EXPECT_EQ(Strings{}, g_allowedWhileHeld);
        const Strings lines = log.Lines();
        ASSERT_EQ(2u, lines.size());
        ASSERT_EQ(2u, g_written.size());
        for (size_t i = 0; i < lines.size(); ++i)
            EXPECT_EQ(NarrowFromWide(g_written[i].c_str(), CP_ACP).str(), RunLogField(lines[i], "self"))
                << "the package that was written is the one that ran";
        ExpectNothingLeft("held");
    }
}

// Every line that names one of the two bank hosts goes (comments too: only the text
// counts); every other byte stays as it was.
TEST_F(RepairCommand, HostsLinesNamingTheBankHostsGo)
{
    const std::string site = EDITION_BANK_SITE_HOST;
    const std::string ebank = EDITION_EBANK_HOST;
    std::string upper = site;
    for (char& ch : upper)
        ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
    const std::string before = "127.0.0.1 localhost\r\n"
                               "10.1.2.3 " +
                               site + "\r\n# 10.1.2.4 " + ebank + " (a comment)\n10.1.2.5\t" + ebank +
                               "\r\n10.1.2.6 " + upper + "\r\n::1 localhost";
    const std::string after = "127.0.0.1 localhost\r\n10.1.2.6 " + upper + "\r\n::1 localhost";
    m_machine.SetHosts(before);
    SetKeyType(0, false);
    CPackageModule module("repair_recorders.dll");
    EXPECT_EQ(RepairTriples(5, "REPAIR4"), RunRepair(module.Get()));
    EXPECT_EQ(after, ReadWholeFile(HostsPath()));

    // A clean file is left alone.
    m_machine.SetHosts(after);
    EXPECT_EQ(RepairTriples(5, "REPAIR4"), RunRepair(module.Get()));
    EXPECT_EQ(after, ReadWholeFile(HostsPath()));
}

// The filter values go only when a full check of this run of the program has seen one;
// the step's progress triple comes either way.
TEST_F(RepairCommand, FilterValuesGoOnlyAfterAFullCheckFoundThem)
{
    const struct {
        const char* what;
        int nState;
        const char* pszUpper;
        const char* pszLower;
        bool bUpperAfter;
        bool bLowerAfter;
    } cases[] = {
        {"found: both go", 1, "upperdrv", "lowerdrv", false, false},
        {"found: the lower one goes", 1, nullptr, "lowerdrv", false, false},
        {"no full check since start", -1, "upperdrv", "lowerdrv", true, true},
    };
    SetKeyType(0, false);
    CPackageModule module("repair_recorders.dll");
    for (const auto& c : cases) {
        m_machine.SetCdromClass(c.pszUpper, c.pszLower);
        m_machine.SetText(HKEY_LOCAL_MACHINE, kCdromClassKeyPath, "Class", "CDROM");
        g_nCdromFilterState = c.nState;
        EXPECT_EQ(RepairTriples(5, "REPAIR4"), RunRepair(module.Get())) << c.what;
        HKEY h = nullptr;
        ASSERT_EQ(ERROR_SUCCESS,
                  RegOpenKeyExA(HKEY_LOCAL_MACHINE, kCdromClassKeyPath, 0, KEY_QUERY_VALUE, &h));
        const auto has = [&](const char* pszName) {
            return RegQueryValueExA(h, pszName, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
        };
        EXPECT_EQ(c.bUpperAfter, has("UpperFilters")) << c.what;
        EXPECT_EQ(c.bLowerAfter, has("LowerFilters")) << c.what;
        EXPECT_TRUE(has("Class")) << c.what << ": the class key's other values stay";
        RegCloseKey(h);
        EXPECT_EQ(c.nState, g_nCdromFilterState.load()) << "the repair leaves the state as it was";
    }
}

// Off a test machine a stand-in installs nothing and says so.
TEST_F(RepairCommand, StandInOffATestMachineDoesNothing)
{
    ASSERT_TRUE(MarkStandInTestMachine(false));
    const char kUninstallKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Rovel-FF1F2331-"
                                 "C46E-43e4-9A64-414B1C6A58D9_MVBK";
    for (int nPackage : {181, 198, 212})
        EXPECT_EQ(1, RunAndWait(StandInPath(nPackage), "/S")) << nPackage;
    HKEY h = nullptr;
    EXPECT_NE(ERROR_SUCCESS,
              RegOpenKeyExA(HKEY_LOCAL_MACHINE, kUninstallKey, 0, KEY_QUERY_VALUE | KEY_WOW64_32KEY, &h));
    const HANDLE hMonitor =
        OpenMutexA(SYNCHRONIZE, FALSE, "60D40029-49CC-4f4c-9F77-FCE496935A94_certreg_single_instance");
    EXPECT_EQ(nullptr, hMonitor);
    if (hMonitor)
        CloseHandle(hMonitor);
}
