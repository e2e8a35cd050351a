// The environment summary: its answers in order, the key-type state and the setting it
// leaves for each stored and detected key type, the 64-bit flag, and the key
// information it runs when a key is attached.
#include <winsock2.h>

#include <windows.h>

#include <gtest/gtest.h>

#include "CommandRuns.h"
#include "checks/state/MachineState.h"
#include "checks/state/Settings.h"
#include "middleware/MiddlewareMachine.h"
#include "support/OSFacts.h"

using namespace testing_support;

namespace {

// The first three answers on the prepared machine.
Strings Head()
{
    // The IE text comes from GetIEVersionString because the browser is the machine's own; the OS
    // and NET answers are literals and hold only while the fixture's system facts and peers are in
    // place.
    return {"GetEnvInfo|OS|Windows 7 64位 旗舰版", "GetEnvInfo|IE|" + GetIEVersionString().str(),
            "GetEnvInfo|NET|ConnectMORVALE"};
}
// Expected when a type is reported with no readable key behind it, as in the table below, which
// sets s_nDetected and attaches nothing.
const char kKeyInfoFailed[] = "GetUSBKeyInfo|FIRSTMSG|FAIL";

// The settings key as the installation leaves it, with no stored key type.
class CSettingsKey {
  public:
    explicit CSettingsKey(CPreparedMachine& machine)
    {
        machine.CreateKey(HKEY_LOCAL_MACHINE, GetSettingsKeyPath().str());
        machine.DeleteValue(HKEY_LOCAL_MACHINE, GetSettingsKeyPath().str(), kKeyTypeCheckedValue);
    }
    static std::string Stored()
    {
        char buffer[64] = {};
        DWORD size = sizeof(buffer) - 1;
        HKEY h = nullptr;
        // The 32-bit registry view is asked for by name, so the answer doesn't depend on how the
        // test itself was built.
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, GetSettingsKeyPath(), 0, KEY_QUERY_VALUE | KEY_WOW64_32KEY, &h))
            return "<no key>";
        const LONG rc = RegQueryValueExA(h, kKeyTypeCheckedValue, nullptr, nullptr,
                                         reinterpret_cast<BYTE*>(buffer), &size);
        RegCloseKey(h);
        return rc ? "<none>" : std::string(buffer);
    }
};

class EnvInfo : public testing::Test {
  protected:
    // Each call uses the same context, so flags set by one run are still there for the next.
    CCommandRun Run() { return RunCommand<CEnvInfoCommand>(m_context); }
    // The state as the start-up left it for the stored text.
    static void Restore(const char* pszStored, bool bDefaulted = false)
    {
        RestoreKeyType(true, pszStored);
        // Set after RestoreKeyType, so the caller's value stands whatever the restore did to the
        // flag.
        g_bKeyTypeDefaulted = bDefaulted;
    }

    // Members are built top to bottom and destroyed in reverse: m_settings needs m_machine in its
    // constructor, and m_keyState goes last.
    CKeyStateScope m_keyState;
    CPreparedMachine m_machine;
    CSettingsKey m_settings{m_machine};
    CCheckSeams m_seams;
    CCheckPeers m_peers;
    CCommandContext m_context;
};

TEST_F(EnvInfo, StoredAndDetectedKeyTypes)
{
    const std::string absent = "GetEnvInfo|UK|未插入USBKey";
    // With no key detected (-1) the stored type stays and nothing is written. A detected type
    // wins: stored "12" with 11 detected gives setting "11", type 11 and the 480Auto profile. Type
    // 12 has no UKType answer in these rows, since its tag waits for a serial number.
    const struct {
        const char* stored;
        bool defaulted;
        int detected;
        Strings tail; // after OS, IE and NET
        const char* setting;
        int keyType;
        const KeyTypeInfo* profile;
    } cases[] = {
        {"12", true, -1, {absent}, "<none>", 12, &g_keyTypeInfoQKey},
        {"11", false, -1, {absent, "GetEnvInfo|UKType|ROVEL_480Auto"}, "<none>", 11, &g_keyTypeInfo480Auto},
        {"1", false, -1, {absent, "GetEnvInfo|UKType|"}, "<none>", 1, nullptr},
        {"12",
         false,
         11,
         {"GetEnvInfo|UK|Tarnwick一代USBKey", "GetEnvInfo|UKType|ROVEL_480Auto", kKeyInfoFailed},
         "11",
         11,
         &g_keyTypeInfo480Auto},
        {"12", true, 12, {"GetEnvInfo|UK|Tarnwick液晶USBKey", kKeyInfoFailed}, "12", 12, &g_keyTypeInfoQKey},
        {"11", false, 12, {"GetEnvInfo|UK|Tarnwick液晶USBKey", kKeyInfoFailed}, "12", 12, &g_keyTypeInfoQKey},
        {"11",
         false,
         13,
         {"GetEnvInfo|UK|", "GetEnvInfo|UKType|ROVEL_ZKEY", kKeyInfoFailed},
         "13",
         13,
         &g_keyTypeInfoZKey},
        {"1", false, 12, {"GetEnvInfo|UK|Tarnwick液晶USBKey", kKeyInfoFailed}, "12", 12, &g_keyTypeInfoQKey},
        {"13",
         false,
         13,
         {"GetEnvInfo|UK|", "GetEnvInfo|UKType|ROVEL_ZKEY", kKeyInfoFailed},
         "13",
         13,
         &g_keyTypeInfoZKey},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("stored ") + c.stored + ", detected " + std::to_string(c.detected));
        // Stored "1" has no profile, so its row expects null; without this reset it could still
        // see the 480Auto profile left by the row before.
        g_pActiveKeyTypeInfo = nullptr;
        Restore(c.stored, c.defaulted);
        m_machine.DeleteValue(HKEY_LOCAL_MACHINE, GetSettingsKeyPath().str(), kKeyTypeCheckedValue);
        CCheckSeams::s_nDetected = c.detected;
        const CCommandRun run = Run();
        EXPECT_EQ(Concat(Head(), c.tail), run.triples);
        EXPECT_EQ(c.setting, CSettingsKey::Stored());
        EXPECT_EQ(c.keyType, g_nKeyType.load());
        EXPECT_EQ(c.profile, g_pActiveKeyTypeInfo.load());
        EXPECT_EQ(c.detected == -1 ? c.stored : c.setting, g_strKeyTypeChecked.Get().str());
        // The defaulted mark survives only while no key is found; stored "12" as a default with 12
        // detected ends as a confirmed type.
        EXPECT_EQ(c.detected == -1 && c.defaulted, g_bKeyTypeDefaulted.load());
        EXPECT_TRUE(run.log.empty()) << "the summary writes no check log";
    }
}

TEST_F(EnvInfo, NetworkAnswer)
{
    Restore("12");
    CCheckSeams::s_nDetected = KEYTYPE_NONE;
    {
        // These peers take the place of the fixture's pair until the block ends.
        CCheckPeers dead(CCheckPeers::REFUSING, CCheckPeers::REFUSING);
        EXPECT_EQ("GetEnvInfo|NET|NotConnect", Run().triples.at(2));
    }
    CCheckPeers hanging(CCheckPeers::HANGING, CCheckPeers::REFUSING);
    EXPECT_EQ("GetEnvInfo|NET|NotConnect", Run().triples.at(2));
    // The hanging portal is still in place, so a positive answer can come only from the system's
    // own connected state.
    CCheckSeams::s_bConnected = TRUE;
    EXPECT_EQ("GetEnvInfo|NET|ConnectMORVALE", Run().triples.at(2)) << "connected: the portal is not asked";
    EXPECT_TRUE(m_peers.PortalRequests().empty());
}

// The short label and the dialog's two flags; the 64-bit flag moves only to 64.
TEST_F(EnvInfo, SystemLabelAndFlags)
{
    Restore("12");
    CCheckSeams::s_nDetected = KEYTYPE_NONE;
    g_nOSBits = 32;
    // The rows depend on their order: the flag starts at 32, the x64 row raises it to 64, and the
    // last row repeats the first row's XP facts but expects 64.
    const struct {
        OSFacts os;
        const char* label;
        bool supported;
        int bits;
    } cases[] = {
        {Nt(5, 1, 2600, "Service Pack 3", VER_NT_WORKSTATION), "Windows XP 专业版", true, 32},
        {Nt(5, 0, 2195, "Service Pack 4", VER_NT_WORKSTATION), "Windows 专业版", false, 32},
        {Nt(6, 0, 6002, "Service Pack 2", VER_NT_WORKSTATION, 0, kX86, 3), "Windows Vista 32位 家庭版", true,
         32},
        {Nt(6, 1, 7601, "Service Pack 1", VER_NT_WORKSTATION, 0, kX64, 1), "Windows 7 64位 旗舰版", true, 64},
        {Nt(5, 1, 2600, "Service Pack 3", VER_NT_WORKSTATION), "Windows XP 专业版", true, 64},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        CCheckSeams::s_os = c.os;
        // Preset to the opposite of the expected value, so the check passes only if the command
        // writes the flag itself.
        m_context.m_bOSSupported = !c.supported;
        const CCommandRun run = Run();
        EXPECT_EQ(std::string("GetEnvInfo|OS|") + c.label, run.triples.at(0));
        EXPECT_EQ(c.supported, m_context.m_bOSSupported.load());
        EXPECT_EQ(c.bits, g_nOSBits.load());
    }
    EXPECT_TRUE(m_context.m_bIEAbove5.load()) << GetIEVersionString().GetString();
}

// A second-generation key of the stored type, found through SetupAPI and its signature,
// read through the test middleware: the key information follows the summary's answers
// and brings the picture tag by serial number.
class EnvInfoWithKey : public CMiddlewareMachine {
  protected:
    CKeyStateScope m_keyState;
    CPreparedMachine m_machine;
    CSettingsKey m_settings{m_machine};
    CCheckSeams m_seams;
    CCheckPeers m_peers;
    CCommandContext m_context;
};

TEST_F(EnvInfoWithKey, AKeyOfTheStoredTypeIsReadAtOnce)
{
    // A CD-ROM interface of the machine's own could be picked up by detection beside the attached
    // key.
    ASSERT_TRUE(ListedCdromPaths().empty());
    RestoreKeyType(true, "12");
    InstallQKey();
    // The serial matters beyond its own answer: the ROVEL_QKEY_K71 tag is sent right after
    // TokenSN, in the middle of the key information.
    WriteFixture({"label=Concierge Test Token", "serial=NVQK12900005001X", "pin_tries=5", "containers=KEY",
                  "cert_container=KEY", "cert=" + Cert("org")});
    CAttachedKey key(KEYTYPE_QKEY);
    const CCommandRun run = RunCommand<CEnvInfoCommand>(m_context);
    EXPECT_EQ(Concat(Head(), {"GetEnvInfo|UK|Tarnwick液晶USBKey", "GetUSBKeyInfo|FIRSTMSG|SUCCESS",
                              "GetUSBKeyInfo|TokenName|Concierge Test Token",
                              "GetUSBKeyInfo|TokenSN|NVQK12900005001X", "GetEnvInfo|UKType|ROVEL_QKEY_K71",
                              "GetUSBKeyInfo|TokenPinErrNum|5", "GetUSBKeyInfo|CERTEXISTORNOT|Exist",
                              "GetUSBKeyInfo|CertCN|Morvale-Test-CA, CN=Morvale-Test-Root",
                              "GetUSBKeyInfo|CertSN|019A", "GetUSBKeyInfo|CertTimeNotAfter|2030-12-31",
                              "GetUSBKeyInfo|CertStatus|OK"}),
              run.triples);
    // CSettingsKey deleted the value at the start, so "12" here shows a write even though the
    // detected type equals the stored one.
    EXPECT_EQ("12", CSettingsKey::Stored()) << "written again";
    EXPECT_GT(key.Key().ControlCalls(), 0u);
}

} // namespace
