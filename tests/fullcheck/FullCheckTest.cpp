// The full check on a prepared machine: the triples in their order with their values,
// and the check log, for each kind of key and for the items' branches. The program
// runs with TZ=UTC, so the check's times are the fixed clock's UTC times.
#include <winsock2.h>

#include <windows.h>

#include <gtest/gtest.h>

#include "CommandRuns.h"
#include "checks/engines/CheckTables.h"
#include "checks/state/Edition.h"
#include "checks/state/MachineState.h"
#include "checks/state/MiddlewareNames.h"
#include "checks/system/ComonCheck.h"
#include "support/OSFacts.h"

using namespace testing_support;

namespace {

// The fixed clock doesn't move during a run, so the opening line, the clock item and the closing
// line all carry this time. The certificate tests count their remaining days from it as well.
const char kStartTime[] = "2024-03-05 06:07:08";
const std::string kClockText = "当前系统时间为：2024-03-05 06:07:08 请注意计算机系统时间是否正常！";
const std::string kOSText = "操作系统版本:Microsoft Windows 7 Ultimate Edition, 64-bit Service Pack 1 (build "
                            "7601);用户:Administrator";

// A function and not a constant, because the version is that of the browser on the machine running
// the test.
std::string IEText()
{
    return "IE版本:" + GetIEVersionString().str();
}

// Every item up to the SSL cache on a healthy machine, and its log.
Strings HealthyHead()
{
    // The last field is either a progress number (40, 50, 53 up to 95) or a text for the page;
    // HOST0 carries neither. TITLE triples open a section with 1. Tests that cut off the head rely
    // on its size, 19 triples, so an added item belongs here and in HealthyHeadLog.
    return {"CheckAll|TITLE_ICON|1",   "CheckAll|TITLE_WS|1",
            "CheckAll|OS0|" + kOSText, "CheckAll|IEVER|" + IEText(),
            "CheckAll|WEB0|40",        "CheckAll|HOST0|",
            "CheckAll|AUTORUN2|50",    "CheckAll|GETDISKLETTER0|系统分区剩余空间10240M",
            "CheckAll|GUANGQU02|50",   "CheckAll|GUANGQU03|" + kClockText,
            "CheckAll|TITLE_NET|1",    "CheckAll|HTTPSSTATUSOK|53",
            "CheckAll|TITLE_IE|1",     "CheckAll|SITE0|60",
            "CheckAll|IELEVEL2|60",    "CheckAll|ROOTCERT0|70",
            "CheckAll|TITLE_CT|1",     "CheckAll|CONTROL0|80",
            "CheckAll|SSL0|95"};
}

Strings HealthyHeadLog()
{
    // Titles are not logged. The 14 other triples of the head give one line each, and the opening
    // line makes 15. The texts that go to the page as values, such as the free space, are logged
    // unchanged.
    return {std::string(kStartTime) + "   全面检测开始",
            kOSText,
            IEText(),
            "网络状态正常",
            "HOST文件正常",
            "系统自动播放功能:关闭;系统为Vista以上",
            "系统分区剩余空间10240M",
            "系统光驱驱动正常",
            kClockText,
            "HTTPS链接正常",
            "您已将银行网银相关网址加入了可信任站点",
            "IE安全设置正确",
            "银行网银相关注册表项检测正常",
            "银行网银安全控件已安装",
            "SSL缓存已经清除"};
}

// TITLE_IE also opens the browser section with 1, so only the value 0 marks the end of the run.
const std::string kEnd = "CheckAll|TITLE_IE|0";
const std::string kEndLog = std::string(kStartTime) + "   全面检测结束";

std::string Missing(const std::string& path)
{
    return "文件\"" + path + "\"不存在!";
}

class FullCheck : public testing::Test {
  protected:
    // Detection looks through CD-ROM interfaces, so one belonging to the machine could be taken
    // for a key and change the key items.
    void SetUp() override { ASSERT_TRUE(ListedCdromPaths().empty()) << "the prefix has CD-ROM interfaces"; }

    // A healthy machine for the key type, which is then the current one.
    void Prepare(int nKeyType)
    {
        m_machine.MakeHealthy(nKeyType);
        // The type and the profile are separate state: setting the number does not move the
        // profile, so both are set here to start each test from a matching pair.
        g_nKeyType = nKeyType;
        SelectKeyTypeProfile(nKeyType);
    }
    CCommandRun Run() { return RunCommand<CFullCheckCommand>(m_context); }

    // Destruction runs in reverse order, so the key state is the last member to go, after the
    // peers, the seams and the machine.
    CKeyStateScope m_keyState;
    CPreparedMachine m_machine;
    CCheckSeams m_seams;
    CCheckPeers m_peers;
    CCommandContext m_context;
};

TEST_F(FullCheck, WithoutAKeyTypeTheRunEndsAfterTheSslCache)
{
    Prepare(KEYTYPE_NONE);
    const CCommandRun run = Run();
    // With no key type the driver and key sections are left out whole, titles included, and the
    // closing triple follows SSL0 directly.
    EXPECT_EQ(Concat(HealthyHead(), {kEnd}), run.triples);
    EXPECT_EQ(Concat(HealthyHeadLog(), {kEndLog}), run.log);
    EXPECT_TRUE(m_context.m_bOSSupported.load());
    EXPECT_TRUE(m_context.m_bIEAbove5.load());
    // The portal was asked once (the system said "not connected"), the HTTPS host once.
    EXPECT_EQ(1u, m_peers.PortalRequests().size());
    // Comparing the whole list also proves that there was just one request.
    EXPECT_EQ(Strings{"GET / DazaRO/1.0"}, m_peers.HttpsRequests());
}

TEST_F(FullCheck, SecondGenerationTypeWithoutAKey)
{
    Prepare(KEYTYPE_QKEY);
    const CCommandRun run = Run();
    // The driver items depend on the key type alone, so they run with no key attached. UKEY_NO_KEY
    // then takes the place of both the model and the certificate item.
    EXPECT_EQ(Concat(HealthyHead(), {"CheckAll|TITLE_DRIV|1", "CheckAll|DRIV0|100", "CheckAll|UKEY_KV2322|95",
                                     "CheckAll|TITLE_UK|1", "CheckAll|UKEY_NO_KEY|95", kEnd}),
              run.triples);
    EXPECT_EQ(Concat(HealthyHeadLog(),
                     {"网银驱动已安装", "银行网银驱动安装完整", "系统没有检测到银行USBKey", kEndLog}),
              run.log);
    // Finding no key does not reset the type to none.
    EXPECT_EQ(KEYTYPE_QKEY, g_nKeyType.load());
}

TEST_F(FullCheck, SecondGenerationKeyWithAValidCertificate)
{
    Prepare(KEYTYPE_QKEY);
    CAttachedKey key(KEYTYPE_QKEY);
    SetCertificateTexts("2020-01-01", "2030-01-01");
    const CCommandRun run = Run();
    // UKEY_KV2302 names the second-generation model, and UKEY_KV2372 carries the certificate text
    // as its value in place of a progress number.
    EXPECT_EQ(Concat(HealthyHead(), {"CheckAll|TITLE_DRIV|1", "CheckAll|DRIV0|100", "CheckAll|UKEY_KV2322|95",
                                     "CheckAll|TITLE_UK|1", "CheckAll|UKEY_KV2302|95",
                                     "CheckAll|UKEY_KV2372|银行USBKey中证书状态正常", kEnd}),
              run.triples);
    EXPECT_EQ(
        Concat(HealthyHeadLog(), {"网银驱动已安装", "银行网银驱动安装完整",
                                  "系统检测到银行USBKey已与电脑连接", "银行USBKey中证书状态正常", kEndLog}),
        run.log);
    EXPECT_GT(key.Key().ControlCalls(), 0u) << "the key's signature was read";
    // From 2024-03-05 to 2030-01-01 is 2128 calendar days, but the clock already stands at
    // 06:07:08, so only 2127 whole days are left.
    EXPECT_EQ(2127, m_context.m_nDaysToCertExpiry.load());
}

TEST_F(FullCheck, FirstGenerationKeyWithACertificateAboutToExpire)
{
    Prepare(KEYTYPE_480AUTO);
    CAttachedKey key(KEYTYPE_480AUTO);
    SetCertificateTexts("2020-01-01", "2024-04-01");
    const CCommandRun run = Run();
    // The same rounding down: 5 March to 1 April is 27 calendar days, less the six hours already
    // gone, which leaves 26 whole days.
    const std::string expiring = "银行USBKey中证书将在26天内过期，请注意及时到银行更新证书";
    // The first-generation model answers with UKEY_KV2301. A certificate close to its end has its
    // own id, UKEY_KV2375, with the day count inside the text.
    EXPECT_EQ(Concat(HealthyHead(), {"CheckAll|TITLE_DRIV|1", "CheckAll|DRIV0|100", "CheckAll|UKEY_KV2322|95",
                                     "CheckAll|TITLE_UK|1", "CheckAll|UKEY_KV2301|95",
                                     "CheckAll|UKEY_KV2375|" + expiring, kEnd}),
              run.triples);
    EXPECT_EQ(Concat(HealthyHeadLog(), {"网银驱动已安装", "银行网银驱动安装完整",
                                        "系统检测到银行USBKey已与电脑连接", expiring, kEndLog}),
              run.log);
    EXPECT_EQ(KEYTYPE_480AUTO, g_nKeyType.load());
}

// Detection never reports the third family; a stand-in does. The driver items still
// ran with type 12, the key gets no model item, and the middleware check after the
// certificate item runs for type 13 and logs what it misses.
TEST_F(FullCheck, ThirdFamilyKeyFoundByDetectionAfterTheDriverItems)
{
    Prepare(KEYTYPE_QKEY);
    // The seam reports type 13 with no device attached, so the run starts with type 12 from
    // Prepare and changes over only when detection runs.
    CCheckSeams::s_nDetected = KEYTYPE_ZKEY;
    // The end date lies before the fixed clock's date, which selects the expired answer,
    // UKEY_KV2373.
    SetCertificateTexts("2020-01-01", "2023-12-31");
    const CCommandRun run = Run();
    EXPECT_EQ(Concat(HealthyHead(), {"CheckAll|TITLE_DRIV|1", "CheckAll|DRIV0|100", "CheckAll|UKEY_KV2322|95",
                                     "CheckAll|TITLE_UK|1", "CheckAll|UKEY_KV2373|100", kEnd}),
              run.triples);
    // The last two entries before the closing line have no triple of their own: the later
    // middleware check only logs, so the page is told nothing about them.
    EXPECT_EQ(
        Concat(HealthyHeadLog(),
               {"网银驱动已安装", "银行网银驱动安装完整", "银行USBKey中证书已过期",
                "打开\"HKEY_CLASSES_ROOT\\CLSID\\{B1CC46D8-32E4-45C2-9BBA-AB7E2F2DC1DE}\"失败！对应控件",
                "Kmond未启动", kEndLog}),
        run.log);
    EXPECT_EQ(KEYTYPE_ZKEY, g_nKeyType.load());
    // The full check stores the detected type but leaves the profile alone, unlike the summary,
    // which moves both. The two can therefore disagree after a run.
    EXPECT_EQ(&g_keyTypeInfoQKey, g_pActiveKeyTypeInfo.load()) << "the profile stays";
}

// The monitor's missing mutex fails the middleware item in two triples, and is logged
// again by the middleware check after the key items.
TEST_F(FullCheck, DriverInstalledButMonitorNotRunning)
{
    Prepare(KEYTYPE_QKEY);
    // Stopped after Prepare, so that the monitor is the one thing wrong on a machine that is
    // otherwise healthy.
    m_machine.StopCertMonitors();
    CAttachedKey key(KEYTYPE_QKEY);
    const CCommandRun run = Run();
    // UKEY_KV2321 and UKEY_KV2324 together replace the single UKEY_KV2322 of a complete
    // installation. DRIV0 still says installed, since the uninstall key is there. No certificate
    // texts were set, hence UKEY_KV2376.
    EXPECT_EQ(Concat(HealthyHead(), {"CheckAll|TITLE_DRIV|1", "CheckAll|DRIV0|100", "CheckAll|UKEY_KV2321|90",
                                     "CheckAll|UKEY_KV2324|100", "CheckAll|TITLE_UK|1",
                                     "CheckAll|UKEY_KV2302|95", "CheckAll|UKEY_KV2376|100", kEnd}),
              run.triples);
    EXPECT_EQ(Concat(HealthyHeadLog(),
                     {"网银驱动已安装", "Kmond未启动", "银行网银驱动安装不完整",
                      "系统检测到银行USBKey已与电脑连接", "银行USBKey中无证书", "Kmond未启动", kEndLog}),
              run.log);
}

TEST_F(FullCheck, MiddlewareItemsByWhatIsMissing)
{
    const std::string uninstall = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
                                  "Rovel-FF1F2331-C46E-43e4-9A64-414B1C6A58D9_MVBK";
    // The field "what" picks the one thing to remove. A missing uninstall key means "not
    // installed" (DRIV2) and skips the completeness item; a missing autostart value or file means
    // "installed but incomplete" (DRIV0, then the two failure triples).
    const struct {
        const char* name;
        int what;
        Strings items;
    } cases[] = {
        {"no uninstall key: the completeness item is left out",
         0,
         {"CheckAll|TITLE_DRIV|1", "CheckAll|DRIV2|100", "CheckAll|TITLE_UK|1", "CheckAll|UKEY_NO_KEY|95"}},
        {"no autostart value",
         1,
         {"CheckAll|TITLE_DRIV|1", "CheckAll|DRIV0|100", "CheckAll|UKEY_KV2321|90",
          "CheckAll|UKEY_KV2324|100", "CheckAll|TITLE_UK|1", "CheckAll|UKEY_NO_KEY|95"}},
        {"a language file missing",
         2,
         {"CheckAll|TITLE_DRIV|1", "CheckAll|DRIV0|100", "CheckAll|UKEY_KV2321|90",
          "CheckAll|UKEY_KV2324|100", "CheckAll|TITLE_UK|1", "CheckAll|UKEY_NO_KEY|95"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new machine for each row, so what one row removes is whole again for the next.
        CPreparedMachine machine;
        machine.MakeHealthy(KEYTYPE_QKEY);
        g_nKeyType = KEYTYPE_QKEY;
        if (c.what == 0)
            machine.DeleteCreatedKey(HKEY_LOCAL_MACHINE, uninstall);
        else if (c.what == 1)
            machine.RemoveRecord(g_qkeyRunRegs[0]);
        else
            machine.RemoveFileRecord(g_qkeyDriverFiles[14], KEYTYPE_QKEY);
        const CCommandRun run = Run();
        // Cuts off the 19 head triples and the closing one, leaving the driver and key items. The
        // head itself is not compared here, and the subtraction needs a run that produced at least
        // that many triples.
        const Strings tail(run.triples.begin() + static_cast<long>(HealthyHead().size()),
                           run.triples.end() - 1);
        EXPECT_EQ(c.items, tail);
    }
}

// With the 64-bit flag the native system folder counts too: a file missing only there
// fails the middleware and the security controls.
TEST_F(FullCheck, NativeFilesCountOnlyOnA64BitSystem)
{
    Prepare(KEYTYPE_QKEY);
    // The indexes must point at the CSP library and the x64 control named below; the log
    // comparison at the end would show it if a table were reordered.
    m_machine.RemoveFileRecord(g_qkeyDriverFiles64[1], KEYTYPE_QKEY);
    m_machine.RemoveFileRecord(g_securityControlFiles64[3], KEYTYPE_NONE);
    const std::string nativeCsp = NativeSystemDir() + "\\" QKEY_CSP_LIBRARY;
    const std::string nativeControl = NativeSystemDir() + "\\CryptoKit.Ultimate.x64.dll";
    // Proves that the 32-bit copy exists, so the failure with the flag at 64 can only come from
    // the native folder.
    ASSERT_NE(GetFileAttributesA((SystemDir() + "\\" QKEY_CSP_LIBRARY).c_str()), INVALID_FILE_ATTRIBUTES)
        << "the 32-bit copy is there";

    // The machine stays the same for both runs and only the flag changes. At 32 the two missing
    // native files go unnoticed and both items pass.
    g_nOSBits = 32;
    CCommandRun run = Run();
    EXPECT_EQ(Strings{"CheckAll|CONTROL0|80"}, ItemsWith(run.triples, "CONTROL"));
    // The text covers UKEY_KV2321, 2322 and 2324 but leaves out the model item UKEY_KV2302.
    EXPECT_EQ(Strings{"CheckAll|UKEY_KV2322|95"}, ItemsWith(run.triples, "UKEY_KV232"));

    g_nOSBits = 64;
    run = Run();
    EXPECT_EQ(Strings{"CheckAll|CONTROL2|80"}, ItemsWith(run.triples, "CONTROL"));
    EXPECT_EQ((Strings{"CheckAll|UKEY_KV2321|90", "CheckAll|UKEY_KV2324|100"}),
              ItemsWith(run.triples, "UKEY_KV232"));
    // Each missing file is logged with its path before its item's verdict, and the SSL and driver
    // lines between them show that the failed control does not stop the run.
    const Strings expectedLog = {"银行网银相关注册表项检测正常",
                                 Missing(nativeControl),
                                 "银行网银安全控件未安装",
                                 "SSL缓存已经清除",
                                 "网银驱动已安装",
                                 Missing(nativeCsp),
                                 "银行网银驱动安装不完整"};
    // The slice starts at the certificate line, the last one before the first missing file. The
    // assertion comes before the slice because counting on from end() would be undefined.
    const auto at = std::find(run.log.begin(), run.log.end(), expectedLog[0]);
    ASSERT_NE(run.log.end(), at);
    EXPECT_EQ(expectedLog, Strings(at, at + static_cast<long>(expectedLog.size())));
}

TEST_F(FullCheck, CdromFilterValues)
{
    const struct {
        const char* name;
        bool classKey;
        const char* upper;
        const char* lower;
        Strings items;
        int state;
    } cases[] = {
        {"an upper filter", true, "cdfilter", nullptr, {"CheckAll|GUANGQU01|50"}, 1},
        {"a lower filter", true, nullptr, "lofilter", {"CheckAll|GUANGQU01|50"}, 1},
        {"both", true, "cdfilter", "lofilter", {"CheckAll|GUANGQU01|50"}, 1},
        {"neither", true, nullptr, nullptr, {"CheckAll|GUANGQU02|50"}, -1},
        {"no class key: no item", false, nullptr, nullptr, {}, -1},
    };
    Prepare(KEYTYPE_NONE);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Reset for every row, because a run raises the state to 1 but never puts it back to -1; a
        // row without filters would otherwise see the earlier result.
        g_nCdromFilterState = -1;
        if (c.classKey)
            m_machine.SetCdromClass(c.upper, c.lower);
        else
            m_machine.RemoveCdromClass();
        const CCommandRun run = Run();
        // This text also matches the clock item GUANGQU03, which is sent even without a class key,
        // so the list is not empty and its last entry can be dropped.
        const Strings items = ItemsWith(run.triples, "GUANGQU0");
        EXPECT_EQ(c.items, Strings(items.begin(), items.end() - 1)) << "the clock item is always last";
        EXPECT_EQ(c.state, g_nCdromFilterState.load());
        const bool logged =
            std::find(run.log.begin(), run.log.end(), "系统光驱驱动存在异常") != run.log.end() ||
            std::find(run.log.begin(), run.log.end(), "系统光驱驱动正常") != run.log.end();
        // Without the class key the item is silent in both places: no triple and no log line,
        // neither good nor bad.
        EXPECT_EQ(c.classKey, logged);
    }
    // Once set, a run without filters leaves the state as it is.
    g_nCdromFilterState = 1;
    m_machine.SetCdromClass(nullptr, nullptr);
    Run();
    // The state records that a filter was seen at some time, so a later clean run does not
    // withdraw it.
    EXPECT_EQ(1, g_nCdromFilterState.load());
}

TEST_F(FullCheck, HostsFileLinesNamingTheBankHosts)
{
    const std::string site = EDITION_BANK_SITE_HOST;
    const std::string ebank = EDITION_EBANK_HOST;
    std::string siteUpper = site;
    // Converts in place over the given length, so the string keeps its size and only the letter
    // case differs from the real host name.
    CharUpperBuffA(&siteUpper[0], static_cast<DWORD>(siteUpper.size()));
    // The match is by exact letter case, and a line is skipped only when "#" is its very first
    // character: a blank before it makes the line count again. An empty file is normal, while a
    // missing one is reported as tampered with.
    const struct {
        std::string hosts;
        const char* item;
        const char* log;
    } cases[] = {
        {"127.0.0.1 localhost\r\n", "HOST0", "HOST文件正常"},
        {"10.6.6.6 " + site + "\r\n", "HOST2", "HOST文件被篡改"},
        {"10.6.6.6 " + ebank + "\n", "HOST2", "HOST文件被篡改"},
        {"10.6.6.6 " + siteUpper + "\r\n", "HOST0", "HOST文件正常"}, // other letter case
        {"#10.6.6.6 " + site + "\r\n", "HOST0", "HOST文件正常"},
        {"127.0.0.1 localhost\r\n #10.6.6.6 " + ebank + "\r\n", "HOST2", "HOST文件被篡改"},
        {"", "HOST0", "HOST文件正常"},
        {"<none>", "HOST2", "HOST文件被篡改"}, // no hosts file
    };
    Prepare(KEYTYPE_NONE);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hosts);
        if (c.hosts == "<none>")
            m_machine.RemoveHosts();
        else
            m_machine.SetHosts(c.hosts);
        const CCommandRun run = Run();
        EXPECT_EQ(Strings{std::string("CheckAll|") + c.item + "|"}, ItemsWith(run.triples, "HOST"));
        EXPECT_NE(run.log.end(), std::find(run.log.begin(), run.log.end(), c.log));
    }
}

TEST_F(FullCheck, FreeSpaceOfTheSystemDriveInWholeMegabytes)
{
    // Bytes are cut down to whole megabytes, and more than 50 are needed: 53477375 is one byte
    // short of 51M, counts as 50 and fails, while 53477376 is 51M and passes. Zero means the query
    // failed, but 1 byte is a real and too small amount. The last row, 3145728M, goes far beyond a
    // 32-bit byte count.
    const struct {
        unsigned long long bytes;
        std::string item;
    } cases[] = {
        {52428800ULL, "GETDISKLETTER2|系统分区剩余空间已小于50M，请清理后再进行系统检测"},
        {53477375ULL, "GETDISKLETTER2|系统分区剩余空间已小于50M，请清理后再进行系统检测"},
        {53477376ULL, "GETDISKLETTER0|系统分区剩余空间51M"},
        {1ULL, "GETDISKLETTER2|系统分区剩余空间已小于50M，请清理后再进行系统检测"},
        {0ULL, "GETDISKLETTER1|获取系统分区剩余空间失败"},
        {3ULL << 40, "GETDISKLETTER0|系统分区剩余空间3145728M"},
    };
    Prepare(KEYTYPE_NONE);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        CCheckSeams::s_nFreeBytes = c.bytes;
        const CCommandRun run = Run();
        EXPECT_EQ(Strings{"CheckAll|" + c.item}, ItemsWith(run.triples, "GETDISKLETTER"));
        // Takes what follows the first bar, so the id is dropped and the text sent to the page is
        // looked for in the log.
        const std::string text = c.item.substr(c.item.find('|') + 1);
        EXPECT_NE(run.log.end(), std::find(run.log.begin(), run.log.end(), text))
            << "the same text is logged";
    }
}

// The item's ids for each of the three answers, on the systems that decide them
// differently.
TEST_F(FullCheck, AutoplayItem)
{
    const char* policies = "Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer";
    // "On" is AUTORUN0 for both systems, but "off" splits into AUTORUN1 on XP and AUTORUN2 on
    // Windows 7. There 0xB5, which is 0x91 with the bits 0x04 and 0x20 added, is enough for "off";
    // the full 0xFF is not needed.
    const struct {
        const char* name;
        OSFacts os;
        DWORD userPolicy; // 0: none
        const char* item;
        const char* log;
    } cases[] = {
        {"XP, on", Nt(5, 1, 2600, "Service Pack 3", VER_NT_WORKSTATION), 0x91, "AUTORUN0|50",
         "系统自动播放功能:开启"},
        {"XP, off", Nt(5, 1, 2600, "Service Pack 3", VER_NT_WORKSTATION), 0xFF, "AUTORUN1|50",
         "系统自动播放功能:关闭"},
        {"7, off", Nt(6, 1, 7601, "Service Pack 1", VER_NT_WORKSTATION, 0, kX64, 1), 0xB5, "AUTORUN2|50",
         "系统自动播放功能:关闭;系统为Vista以上"},
        {"7, on", Nt(6, 1, 7601, "Service Pack 1", VER_NT_WORKSTATION, 0, kX64, 1), 0x91, "AUTORUN0|50",
         "系统自动播放功能:开启"},
    };
    Prepare(KEYTYPE_NONE);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CCheckSeams::s_os = c.os;
        // The value is overwritten for each row, so the rows don't depend on their order.
        m_machine.SetDword(HKEY_CURRENT_USER, policies, "NoDriveTypeAutoRun", c.userPolicy);
        const CCommandRun run = Run();
        EXPECT_EQ(Strings{std::string("CheckAll|") + c.item}, ItemsWith(run.triples, "AUTORUN"));
        EXPECT_NE(run.log.end(), std::find(run.log.begin(), run.log.end(), c.log));
    }
}

// The account word and the system's verdict in the first item.
TEST_F(FullCheck, OperatingSystemItem)
{
    // Of these systems only XP gets OS0. With a group result of 1 the group's name decides the
    // account word: "users" gives User and "guests" gives Guest. A result of 0 with no name also
    // ends as Guest, and the Windows 98 row with -1 as Administrator.
    const struct {
        OSFacts os;
        int groupResult;
        const char* group;
        std::string item;
    } cases[] = {
        {Nt(5, 1, 2600, "Service Pack 3", VER_NT_WORKSTATION), 1, "users",
         "OS0|操作系统版本:Microsoft Windows XP Professional Service Pack 3 (build 2600);用户:User"},
        {Nt(5, 0, 2195, "Service Pack 4", VER_NT_WORKSTATION), 1, "guests",
         "OS1|操作系统版本:Microsoft Windows 2000 Professional Service Pack 4 (build 2195);用户:Guest"},
        {Nt(5, 2, 3790, "Service Pack 2", VER_NT_SERVER), 0, "",
         "OS1|操作系统版本:Microsoft Windows Server 2003, Standard Edition Service Pack 2 (build "
         "3790);用户:Guest"},
        {Win9x(10, 2222, " A "), -1, "",
         "OS1|操作系统版本:Microsoft Windows 98 SE Version 4.10 Build 2222  A ;用户:Administrator"},
    };
    Prepare(KEYTYPE_NONE);
    for (const auto& c : cases) {
        CCheckSeams::s_os = c.os;
        CCheckSeams::s_nGroupResult = c.groupResult;
        CCheckSeams::s_strGroup = c.group;
        const CCommandRun run = Run();
        // Index 2 because two title triples come first; in the log the same text is at index 1,
        // after the opening line.
        EXPECT_EQ("CheckAll|" + c.item, run.triples.at(2));
        EXPECT_EQ(c.item.substr(c.item.find('|') + 1), run.log.at(1)) << "logged as sent";
    }
}

TEST_F(FullCheck, NetworkItemsWithDeadPeers)
{
    Prepare(KEYTYPE_NONE);
    // Built after the fixture's peers, it stands in for them until the test ends.
    CCheckPeers dead(CCheckPeers::REFUSING, CCheckPeers::REFUSING);
    const CCommandRun run = Run();
    // A failed item sends the same progress number as a good one (40 here, 53 for HTTPS), so only
    // the id tells the page about the failure.
    EXPECT_EQ(Strings{"CheckAll|WEB1|40"}, ItemsWith(run.triples, "WEB"));
    EXPECT_EQ(Strings{"CheckAll|HTTPSSTATUSERR|53"}, ItemsWith(run.triples, "HTTPS"));
    EXPECT_NE(run.log.end(), std::find(run.log.begin(), run.log.end(), "网络状态异常"));
    EXPECT_NE(run.log.end(), std::find(run.log.begin(), run.log.end(), "无法建立HTTPS链接"));
}

TEST_F(FullCheck, BrowserZoneAndCertificateItemsByWhatIsMissing)
{
    // Each row breaks one thing on a machine that is otherwise whole. For the controls the id
    // tells the cases apart: a missing registration gives CONTROL3, a missing file CONTROL2.
    const struct {
        const char* name;
        int what;
        std::string item;
        std::string log;
    } cases[] = {
        {"a trusted site", 0, "SITE10|60", "银行相关网址没有加入可信任站点"},
        {"a zone setting", 1, "IELEVEL0|60", "IE安全设置不正确"},
        {"a CA certificate in both stores", 2, "ROOTCERT1|70", "银行网银相关注册表项检测失败"},
        {"a control's registration", 3, "CONTROL3|80", "银行网银安全控件未注册"},
        {"a control's file", 4, "CONTROL2|80", "银行网银安全控件未安装"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Rebuilt for each row, so the previous row's damage can't be what makes this one fail.
        CPreparedMachine machine;
        machine.MakeHealthy(KEYTYPE_NONE);
        switch (c.what) {
        case 0:
            machine.RemoveRecord(g_trustedSiteRegs[1]);
            break;
        case 1:
            machine.RemoveRecord(g_ieSecurityRegs[6]);
            break;
        case 2:
            machine.DeleteCreatedKey(HKEY_CURRENT_USER, g_rootCertKeysUser[2].szKey);
            break;
        case 3:
            machine.RemoveRecord(g_securityControlRegs[0]);
            break;
        default:
            machine.RemoveFileRecord(g_securityControlFiles[4], KEYTYPE_NONE);
            break;
        }
        const CCommandRun run = Run();
        // Cuts the id at its first digit, so "SITE10|60" becomes "SITE" and "IELEVEL0|60" becomes
        // "IELEVEL". Filtering by that family shows that the failure id was sent and that no
        // success id came with it.
        const std::string id = c.item.substr(0, c.item.find_first_of("0123456789|"));
        EXPECT_EQ(Strings{"CheckAll|" + c.item}, ItemsWith(run.triples, id));
        EXPECT_NE(run.log.end(), std::find(run.log.begin(), run.log.end(), c.log));
    }
}

} // namespace
