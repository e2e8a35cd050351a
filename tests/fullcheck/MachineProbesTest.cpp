// The probes that read the machine, on a prepared one: autoplay on each kind of system,
// the number of entries each probe hands to its engine, the middleware probes per key
// type, read-only keys, and which "ssl3.dll" is called.
#include <winsock2.h>

#include <windows.h>

#include <sddl.h>

#include <gtest/gtest.h>

#include <functional>

#include "CommandRuns.h"
#include "checks/engines/CheckTables.h"
#include "checks/probes/FullCheckProbes.h"
#include "checks/state/MachineState.h"
#include "support/OSFacts.h"
#include "support/TestFiles.h"

using namespace testing_support;

namespace {

// Runs the autoplay, security control, middleware and SSL cache probes against a registry and file
// system that the tests arrange first, and compares the answers with tables of expected numbers.
// In the table tests a CPreparedMachine is made per row, the probe is called while it lives, and
// its destructor takes the changes back, so one row does not leak into the next. Inputs that lie
// neither on disk nor in the registry travel through shared state: the fixture's CCheckSeams
// supplies the system facts, and the tests write g_nKeyType and g_nOSBits themselves. The probes
// take no arguments, so this state has to be set before the call.
const char kPolicies[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer";
const char kHandlers[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\AutoplayHandlers";
const char kCdromService[] = "SYSTEM\\CurrentControlSet\\Services\\Cdrom";
// Put still creates the key for this mark, but no value in it. Since the two marks are DWORDs
// themselves, a row cannot ask for 0xFFFFFFFF or 0xFFFFFFFE to be stored.
const DWORD kNone = 0xFFFFFFFF; // no value
const DWORD kNoKey = 0xFFFFFFFE;

bool KeyExists(HKEY hRoot, const char* pszKey)
{
    HKEY h = nullptr;
    // Asks for READ_CONTROL alone, so a key whose values may not be read still counts as present.
    // A failure of any kind, not just a missing key, gives false.
    if (RegOpenKeyExA(hRoot, pszKey, 0, READ_CONTROL, &h) != ERROR_SUCCESS)
        return false;
    RegCloseKey(h);
    return true;
}

// An autoplay value, its key without the value, or neither.
void Put(CPreparedMachine& machine, HKEY hRoot, const char* pszKey, const char* pszName, DWORD dwValue)
{
    // Has to come before CreateKey, which would make the key and its missing parents.
    if (dwValue == kNoKey)
        return;
    machine.CreateKey(hRoot, pszKey);
    if (dwValue != kNone)
        machine.SetDword(hRoot, pszKey, pszName, dwValue);
}

// Leaves the key readable (and removable) by everyone, and nothing else.
void MakeReadOnly(HKEY hRoot, const char* pszKey)
{
    PSECURITY_DESCRIPTOR sd = nullptr;
    // The P protects the list, so no entry inherited from the parent key adds rights. The one
    // entry gives everyone (WD) key read (KR) and delete (SD); without the delete right the key
    // could not be removed when the test ends.
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorA("D:P(A;;KRSD;;;WD)", SDDL_REVISION_1,
                                                                     &sd, nullptr));
    HKEY h = nullptr;
    // WRITE_DAC is the right that RegSetKeySecurity needs to replace the access list.
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(hRoot, pszKey, 0, WRITE_DAC | KEY_WOW64_32KEY, &h));
    EXPECT_EQ(ERROR_SUCCESS, RegSetKeySecurity(h, DACL_SECURITY_INFORMATION, sd));
    RegCloseKey(h);
    LocalFree(sd);
    // Checks that the list took effect before a test relies on it: if this open still worked, a
    // probe that asks for write access would pass unnoticed. A failed ASSERT leaves only this
    // helper, and the calling test goes on.
    ASSERT_NE(ERROR_SUCCESS,
              RegOpenKeyExA(hRoot, pszKey, 0, KEY_QUERY_VALUE | KEY_SET_VALUE | KEY_WOW64_32KEY, &h))
        << "the access list lets values be written";
}

// gtest makes a new fixture object per test, so the CCheckSeams constructor resets the seam values
// before each test body and its destructor takes the replacements out afterwards. Members are
// destroyed in reverse order of declaration, so the seams go while m_keyState still stands.
class MachineProbes : public testing::Test {
  protected:
    CKeyStateScope m_keyState;
    CCheckSeams m_seams;
};

TEST_F(MachineProbes, AutoplayOnEachKindOfSystem)
{
    // The kNoKey rows depend on these keys being absent. A machine that already has one stops the
    // test here, not later with a puzzling probe result.
    for (const auto& key : {kPolicies, kHandlers})
        ASSERT_FALSE(KeyExists(HKEY_CURRENT_USER, key)) << key;
    ASSERT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kPolicies));
    ASSERT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kCdromService));

    const OSFacts win98se = Win9x(10, 2222, " A ");
    const OSFacts xp = Nt(5, 1, 2600, "Service Pack 3", VER_NT_WORKSTATION);
    const OSFacts server2003 = Nt(5, 2, 3790, "Service Pack 2", VER_NT_SERVER);
    const OSFacts vista = Nt(6, 0, 6002, "Service Pack 2", VER_NT_WORKSTATION, 0, kX86, 3);
    const OSFacts win7 = Nt(6, 1, 7601, "Service Pack 1", VER_NT_WORKSTATION, 0, kX64, 1);
    // The four DWORD columns are what Put stores; enabled is the expected IsAutoRunEnabled and
    // check the expected CheckAutoRun. In NoDriveTypeAutoRun the documented bit for CD-ROM drives
    // is 0x20: 0x91 lacks it, so autoplay stays on, while 0xB5 and 0xFF contain it, so it is off.
    // In these rows check is 0 where enabled is 1; otherwise it is 1 on 98, XP and 2003, and 2 on
    // Vista and 7.
    const struct {
        const char* name;
        OSFacts os;
        DWORD userPolicy, machinePolicy, disableAutoplay, cdromAutoRun;
        int enabled, check;
    } cases[] = {
        {"98: no policy key", win98se, kNoKey, kNoKey, kNoKey, kNoKey, 0, 1},
        {"98: the key without the value", win98se, kNone, kNoKey, kNoKey, kNoKey, 1, 0},
        {"98: 0x91", win98se, 0x91, kNoKey, kNoKey, kNoKey, 1, 0},
        {"98: 0xB5", win98se, 0xB5, kNoKey, kNoKey, kNoKey, 0, 1},
        {"98: the machine's policy is not read", win98se, 0x91, 0xFF, kNoKey, kNoKey, 1, 0},
        {"XP: 0x91 for the user", xp, 0x91, kNoKey, kNoKey, kNoKey, 1, 0},
        {"XP: 0xFF for the machine", xp, 0x91, 0xFF, kNoKey, kNoKey, 0, 1},
        {"XP: 0x91 for the machine, 0xFF for the user", xp, 0xFF, 0x91, kNoKey, kNoKey, 0, 1},
        {"XP: no machine value, the user's key without it", xp, kNone, kNone, kNoKey, kNoKey, 1, 0},
        {"XP: no key at all", xp, kNoKey, kNoKey, kNoKey, kNoKey, 0, 1},
        {"2003: 0xB5 for the machine", server2003, 0x91, 0xB5, kNoKey, kNoKey, 0, 1},
        {"2003: 0x91 for the user", server2003, 0x91, kNoKey, kNoKey, kNoKey, 1, 0},
        {"Vista: no handlers key", vista, 0x91, kNoKey, kNoKey, 1, 0, 2},
        {"Vista: handlers without the value", vista, kNoKey, kNoKey, kNone, kNoKey, 1, 0},
        {"Vista: autoplay disabled, the policies not read", vista, 0x91, kNoKey, 1, 1, 0, 2},
        {"Vista: no CD-ROM service key", vista, kNoKey, kNoKey, 0, kNoKey, 0, 2},
        {"Vista: CD-ROM autorun 1", vista, kNoKey, kNoKey, 0, 1, 1, 0},
        {"Vista: CD-ROM autorun 0", vista, kNoKey, kNoKey, 0, 0, 0, 2},
        {"Vista: CD-ROM key without autorun", vista, kNoKey, kNoKey, 0, kNone, 0, 2},
        {"7: by the policies, not by Vista's switches", win7, 0x91, kNoKey, 1, kNoKey, 1, 0},
        {"7: 0xFF for the machine", win7, 0x91, 0xFF, kNoKey, 1, 0, 2},
        {"7: 0xB5 for the user", win7, 0xB5, kNoKey, kNoKey, kNoKey, 0, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CPreparedMachine machine;
        // SeamFacts hands out whatever s_os holds when it is called, so an assignment is enough
        // and the source need not be installed again.
        CCheckSeams::s_os = c.os;
        Put(machine, HKEY_CURRENT_USER, kPolicies, "NoDriveTypeAutoRun", c.userPolicy);
        Put(machine, HKEY_LOCAL_MACHINE, kPolicies, "NoDriveTypeAutoRun", c.machinePolicy);
        Put(machine, HKEY_CURRENT_USER, kHandlers, "DisableAutoplay", c.disableAutoplay);
        Put(machine, HKEY_LOCAL_MACHINE, kCdromService, "AutoRun", c.cdromAutoRun);
        EXPECT_EQ(c.enabled, IsAutoRunEnabled());
        EXPECT_EQ(c.check, CheckAutoRun());
    }
}

// Keys the probes only read are opened for reading: one that may not be written is read
// all the same.
TEST_F(MachineProbes, KeysThatMayOnlyBeReadAreRead)
{
    CPreparedMachine machine;
    machine.SetDword(HKEY_CURRENT_USER, kPolicies, "NoDriveTypeAutoRun", 0x91);
    // The value is written first and the key locked second, here and below, because the new list
    // no longer grants the KEY_SET_VALUE that SetDword needs.
    MakeReadOnly(HKEY_CURRENT_USER, kPolicies);
    machine.SetDword(HKEY_CURRENT_USER, kHandlers, "DisableAutoplay", 0);
    MakeReadOnly(HKEY_CURRENT_USER, kHandlers);
    machine.SetDword(HKEY_LOCAL_MACHINE, kCdromService, "AutoRun", 1);
    MakeReadOnly(HKEY_LOCAL_MACHINE, kCdromService);
    // Both groups of keys exist at once, and the system facts alone decide which is used: XP goes
    // by the policy 0x91, Vista by DisableAutoplay 0 together with AutoRun 1.
    CCheckSeams::s_os = Nt(5, 1, 2600, "Service Pack 3", VER_NT_WORKSTATION);
    EXPECT_EQ(1, IsAutoRunEnabled()) << "the user's policy";
    CCheckSeams::s_os = Nt(6, 0, 6002, "Service Pack 2", VER_NT_WORKSTATION, 0, kX86, 3);
    EXPECT_EQ(1, IsAutoRunEnabled()) << "Vista's switches";

    const std::string uninstall = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
                                  "Rovel-FF1F2331-C46E-43e4-9A64-414B1C6A58D9_MVBK";
    machine.CreateKey(HKEY_LOCAL_MACHINE, uninstall);
    MakeReadOnly(HKEY_LOCAL_MACHINE, uninstall.c_str());
    // The key type selects the uninstall key that CheckDriverInstalled looks for, so it has to
    // match the name created above.
    g_nKeyType = KEYTYPE_QKEY;
    EXPECT_EQ(1, CheckDriverInstalled());

    const char* cdromClass =
        "SYSTEM\\CurrentControlSet\\Control\\Class\\{4D36E965-E325-11CE-BFC1-08002BE10318}";
    machine.SetCdromClass("cdfilter", nullptr);
    MakeReadOnly(HKEY_LOCAL_MACHINE, cdromClass);
    g_nKeyType = KEYTYPE_NONE;
    // Points the net test address and the HTTPS endpoint at 127.0.0.1. It has to live until
    // RunCommand returns, because its destructor resets both.
    CCheckPeers peers;
    CCommandContext context;
    const CCommandRun run = RunCommand<CFullCheckCommand>(context);
    EXPECT_EQ(Strings{"CheckAll|GUANGQU01|50"}, ItemsWith(run.triples, "GUANGQU01"));
    // The access lists go with the keys.
}

// Each probe hands its engine the stated number of entries: the last of them counts,
// the ones after it do not.
TEST_F(MachineProbes, EachProbeChecksItsStatedNumberOfEntries)
{
    using Remove = std::function<void(CPreparedMachine&)>;
    // The reference capture binds to the element of the global table, which outlives the lambda. A
    // temporary record passed here would be left dangling.
    auto reg = [](const RegCheckItem& item) -> Remove {
        return [&item](CPreparedMachine& m) { m.RemoveRecord(item); };
    };
    // keyType is copied because the parameter ends with this call. RemoveFileRecord needs it to
    // rebuild the path under which MakeHealthy placed the file.
    auto file = [](const FileCheckItem& item, int keyType) -> Remove {
        return [&item, keyType](CPreparedMachine& m) { m.RemoveFileRecord(item, keyType); };
    };
    // Rows with a remove step take one record away from a healthy machine. Indexes start at zero,
    // so g_securityControlRegs[5] is the 6th entry: losing it gives 1, while losing [6] or [7]
    // still gives 0, which pins the checked number at six. In the same way native control file [3]
    // counts and [4] does not, and [3] counts only when bits is 64.
    const struct {
        const char* name;
        int keyType;
        int bits;
        Remove remove;
        int (*probe)();
        int result;
    } cases[] = {
        {"security controls, all there", KEYTYPE_NONE, 64, nullptr, CheckSecurityControl, 0},
        {"6th control registration", KEYTYPE_NONE, 32, reg(g_securityControlRegs[5]), CheckSecurityControl,
         1},
        {"7th control registration", KEYTYPE_NONE, 32, reg(g_securityControlRegs[6]), CheckSecurityControl,
         0},
        {"8th control registration", KEYTYPE_NONE, 32, reg(g_securityControlRegs[7]), CheckSecurityControl,
         0},
        {"5th control file", KEYTYPE_NONE, 32, file(g_securityControlFiles[4], 0), CheckSecurityControl, 2},
        {"4th native control file", KEYTYPE_NONE, 64, file(g_securityControlFiles64[3], 0),
         CheckSecurityControl, 2},
        {"4th native control file, 32-bit", KEYTYPE_NONE, 32, file(g_securityControlFiles64[3], 0),
         CheckSecurityControl, 0},
        {"5th native control file", KEYTYPE_NONE, 64, file(g_securityControlFiles64[4], 0),
         CheckSecurityControl, 0},
        {"trusted sites, all there", KEYTYPE_NONE, 32, nullptr, CheckTrustedSites, 1},
        {"2nd trusted site", KEYTYPE_NONE, 32, reg(g_trustedSiteRegs[1]), CheckTrustedSites, 0},
        {"type 12, all there", KEYTYPE_QKEY, 64, nullptr, CheckCspFiles, 1},
        {"type 12, 3rd registration", KEYTYPE_QKEY, 32, reg(g_qkeyCspRegs[2]), CheckCspFiles, 0},
        {"type 12, 15th file", KEYTYPE_QKEY, 32, file(g_qkeyDriverFiles[14], KEYTYPE_QKEY), CheckCspFiles, 0},
        {"type 12, 3rd native file", KEYTYPE_QKEY, 64, file(g_qkeyDriverFiles64[2], KEYTYPE_QKEY),
         CheckCspFiles, 0},
        {"type 12, native file on 32-bit", KEYTYPE_QKEY, 32, file(g_qkeyDriverFiles64[2], KEYTYPE_QKEY),
         CheckCspFiles, 1},
        {"type 11, all there", KEYTYPE_480AUTO, 64, nullptr, CheckCspFiles, 1},
        {"type 11, 3rd registration", KEYTYPE_480AUTO, 32, reg(g_480AutoCspRegs[2]), CheckCspFiles, 0},
        {"type 11, 7th file", KEYTYPE_480AUTO, 32, file(g_480AutoDriverFiles[6], KEYTYPE_480AUTO),
         CheckCspFiles, 0},
        {"type 13, all there", KEYTYPE_ZKEY, 64, nullptr, CheckCspFiles, 1},
        {"type 13, 4th registration", KEYTYPE_ZKEY, 32, reg(g_zkeyCspRegs[3]), CheckCspFiles, 0},
        {"type 1, all there", KEYTYPE_QP, 64, nullptr, CheckCspFiles, 1},
        {"type 1, 3rd registration", KEYTYPE_QP, 32, reg(g_qpCspRegs[2]), CheckCspFiles, 0},
        {"type 12 autostart", KEYTYPE_QKEY, 32, nullptr, CheckDriverConfig, 1},
        {"type 12 autostart missing", KEYTYPE_QKEY, 32, reg(g_qkeyRunRegs[0]), CheckDriverConfig, 0},
        {"type 11 autostart missing", KEYTYPE_480AUTO, 32, reg(g_480AutoRunRegs[0]), CheckDriverConfig, 0},
        {"type 1 has no autostart", KEYTYPE_QP, 32, nullptr, CheckDriverConfig, 1},
        {"type 13 has no autostart", KEYTYPE_ZKEY, 32, nullptr, CheckDriverConfig, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CPreparedMachine machine;
        // Everything is placed before c.remove runs, because removing a bare key or a file that
        // this machine did not make throws.
        machine.MakeHealthy(c.keyType);
        // MakeHealthy takes the type as an argument and leaves the global alone, so the probe's
        // own inputs are set here.
        g_nKeyType = c.keyType;
        g_nOSBits = c.bits;
        // A row that removes nothing holds an empty std::function, made from nullptr; calling it
        // would throw.
        if (c.remove)
            c.remove(machine);
        CLogCapture log;
        EXPECT_EQ(c.result, c.probe());
    }
}

TEST_F(MachineProbes, MiddlewareProbesPerKeyType)
{
    const std::string uninstall = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
    // A named key must be missing until the test creates it. With a null name the probe has to
    // answer 1 with nothing created, because the Uninstall key itself is already there.
    const struct {
        int keyType;
        const char* uninstallKey; // null: the bare key
    } types[] = {
        {KEYTYPE_QKEY, "Rovel-FF1F2331-C46E-43e4-9A64-414B1C6A58D9_MVBK"},
        {KEYTYPE_480AUTO, "KS480Auto_DD6D9719-CB81-4842-8E94-76214ABF023F_MVBK"},
        {KEYTYPE_QP, "QPUKClient"},
        {KEYTYPE_ZKEY, nullptr},
        {KEYTYPE_NONE, nullptr},
        {5, nullptr},
    };
    for (const auto& t : types) {
        SCOPED_TRACE("key type " + std::to_string(t.keyType));
        g_nKeyType = t.keyType;
        CPreparedMachine machine;
        if (t.uninstallKey) {
            EXPECT_EQ(0, CheckDriverInstalled()) << "no uninstall key yet";
            machine.CreateKey(HKEY_LOCAL_MACHINE, uninstall + t.uninstallKey);
            EXPECT_EQ(1, CheckDriverInstalled());
            // Only the program's own (32-bit) registry view counts.
            machine.DeleteCreatedKey(HKEY_LOCAL_MACHINE, uninstall + t.uninstallKey);
            machine.CreateKey(HKEY_LOCAL_MACHINE, uninstall + t.uninstallKey, KEY_WOW64_64KEY);
            EXPECT_EQ(0, CheckDriverInstalled());
        } else {
            EXPECT_EQ(1, CheckDriverInstalled()) << "the bare uninstall key";
        }
    }
    // A key type without tables: only the certificate monitor counts.
    const int typesWithoutTables[] = {KEYTYPE_NONE, 5};
    for (int keyType : typesWithoutTables) {
        SCOPED_TRACE("key type " + std::to_string(keyType));
        g_nKeyType = keyType;
        CLogCapture log;
        // No monitor mutex exists yet, so the answer is 0. The single log line shows that no
        // registration or file was reported beside it.
        EXPECT_EQ(0, CheckCspFiles());
        EXPECT_EQ(Strings{"Kmond未启动"}, log.Lines());
        EXPECT_EQ(1, CheckDriverConfig());
        CPreparedMachine machine;
        // Creating the mutex alone turns the answer to 1; no file or registry record is placed for
        // these types.
        machine.StartCertMonitor(keyType);
        EXPECT_EQ(1, CheckCspFiles());
    }
}

// "ssl3.dll" is loaded from the system folder only: a copy beside the program, the
// first place the system would look for a bare name, is never called.
TEST_F(MachineProbes, TheSslLibraryOfTheSystemFolderOnly)
{
    const std::string double_ = TestProgramDir() + "\\doubles\\ssl3_double.dll";
    // The process id in the name keeps test runs side by side from sharing a log.
    const std::string log = TempFile("concierge-ssl3-" + std::to_string(GetCurrentProcessId()) + ".log");
    SetEnvironmentVariableA("CONCIERGE_SSL3_LOG", log.c_str());
    // The absence of the log is the sign that no double was called, so a leftover file would spoil
    // the first comparison.
    DeleteFileA(log.c_str());
    const std::string inSystem = SystemDir() + "\\ssl3.dll";
    const std::string besideProgram = TestProgramDir() + "\\ssl3.dll";
    // The first half of the test needs a system folder without the library; with a real one there,
    // ClearSslCache could load that instead of finding nothing.
    ASSERT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(inSystem.c_str())) << "the prefix has an ssl3.dll";
    {
        CPreparedMachine machine;
        machine.CopyFileTo(double_, besideProgram);
        // The result is TRUE with no library in the system folder as well, so it cannot tell
        // whether a call was made; the log has to.
        EXPECT_TRUE(ClearSslCache());
        EXPECT_EQ("<missing>", ReadWholeFile(log));
        machine.CopyFileTo(double_, inSystem);
        EXPECT_TRUE(ClearSslCache());
        EXPECT_TRUE(ClearSslCache());
        const std::string line = inSystem + "\r\n";
        EXPECT_STRCASEEQ((line + line).c_str(), ReadWholeFile(log).c_str())
            << "loaded, called and let go each time";
        // Checked while the machine still stands: a library that stayed loaded would also keep the
        // destructor from deleting its file.
        EXPECT_EQ(nullptr, GetModuleHandleA(inSystem.c_str()));
    }
    // A null value removes the variable from the process, so later tests do not inherit the path
    // of this log.
    SetEnvironmentVariableA("CONCIERGE_SSL3_LOG", nullptr);
    DeleteFileA(log.c_str());
}

} // namespace
