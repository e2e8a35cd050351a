/*
 * Runs the whole machine check in a fixed order: system, network, browser settings, security
 * control, then driver and key. Results go out through Send, or through Item when they also belong
 * in the check log; the value is a progress number for some items and the display text for others.
 * The driver and key sections run only when a key type is already stored. The certificate result
 * rests on the key-information texts in shared state, which this check does not refill.
 */
#include "checks/commands/FullCheckCommand.h"

#include "checks/commands/KeyInfoCommand.h"
#include "checks/engines/CheckTables.h"
#include "checks/net/HostsFile.h"
#include "checks/net/NetInfo.h"
#include "checks/net/NetProbes.h"
#include "checks/probes/FullCheckProbes.h"
#include "checks/probes/ProbeSeams.h"
#include "checks/state/CheckLog.h"
#include "checks/state/Edition.h"
#include "checks/state/KeyTypeState.h"
#include "checks/state/MachineState.h"
#include "checks/system/Clock.h"
#include "checks/system/Folders.h"
#include "framework/RegKey.h"

namespace {

const char kCommandName[] = "CheckAll";
const char kKeyConnectedText[] = "系统检测到银行USBKey已与电脑连接";
const unsigned long long kBytesPerMegabyte = 1024 * 1024;
const unsigned long long kLowDiskMegabytes = 50;

const char* AccountWord(int nUserType)
{
    switch (nUserType) {
    case 2:
        return "User";
    case 3:
        return "Guest";
    default:
        return "Administrator"; // also a system without user groups
    }
}

// A value is there when its size can be read.
bool HasValue(const CRegKey& key, const char* pszName)
{
    DWORD cb = 0;
    return RegQueryValueExA(key, pszName, nullptr, nullptr, nullptr, &cb) == ERROR_SUCCESS;
}

CString TimeNow()
{
    return FormatTimeString(CurrentTime64());
}

} // namespace

// Only a 1 from IsHostsTextAbsent counts as absent; the lines it collects are dropped here.
bool CheckHostsEntry(const char* pszText)
{
    CStringArray lines;
    return IsHostsTextAbsent(lines, pszText) == 1;
}

void WriteLog(const CString& strText)
{
    WriteLogFile(strText);
}

void CFullCheckCommand::Send(const char* pszId, const CString& strValue)
{
    m_sink.SendMsgToJs(kCommandName, pszId, strValue);
}

void CFullCheckCommand::Item(const char* pszId, const CString& strValue, const CString& strLog)
{
    Send(pszId, strValue);
    WriteLog(strLog);
}

int CFullCheckCommand::CheckAll()
{
    WriteLog(TimeNow() + "   全面检测开始");
    Send("TITLE_ICON", "1");
    Send("TITLE_WS", "1");

    // Built in a statement of its own, so that m_bOSSupported is read for the "OS0" or "OS1"
    // choice only after GetOSDescription has run with it. The browser text below keeps the same
    // order.
    const CString os = "操作系统版本:" + GetOSDescription(m_context.m_bOSSupported) +
                       ";用户:" + AccountWord(GetUserType(m_context.m_ComonCheck));
    WriteLog(os);
    Send(m_context.m_bOSSupported ? "OS0" : "OS1", os);

    const CString browser = "IE版本:" + GetIEVersionText(m_context.m_bIEAbove5);
    Item(m_context.m_bIEAbove5 ? "IEVER" : "IEVER1", browser, browser);

    {
        // The local network record is made and let go unfilled.
        const NetInfo netInfo;
        if (CheckNetwork())
            Item("WEB0", "40", "网络状态正常");
        else
            Item("WEB1", "40", "网络状态异常");
    }

    // Both names are looked up before the test, and "HOST0" needs both to be absent. A hosts file
    // that cannot be read therefore ends in "HOST2", like one that holds a name.
    const bool bankSiteClean = CheckHostsEntry(EDITION_BANK_SITE_HOST);
    const bool ebankClean = CheckHostsEntry(g_strEbankHost);
    if (bankSiteClean && ebankClean)
        Item("HOST0", "", "HOST文件正常");
    else
        Item("HOST2", "", "HOST文件被篡改");

    switch (CheckAutoRun()) {
    case 0:
        Item("AUTORUN0", "50", "系统自动播放功能:开启");
        break;
    case 1:
        Item("AUTORUN1", "50", "系统自动播放功能:关闭");
        break;
    default:
        Item("AUTORUN2", "50", "系统自动播放功能:关闭;系统为Vista以上");
        break;
    }

    CheckDisk();
    CheckCdromFilters();

    CString clock;
    clock.Format("当前系统时间为：%s 请注意计算机系统时间是否正常！", TimeNow().GetString());
    Item("GUANGQU03", clock, clock);

    Send("TITLE_NET", "1");
    if (TestHttpsConnection(g_strHttpsTestUrl) == 1)
        Item("HTTPSSTATUSOK", "53", "HTTPS链接正常");
    else
        Item("HTTPSSTATUSERR", "53", "无法建立HTTPS链接");

    Send("TITLE_IE", "1");
    if (CheckTrustedSites())
        Item("SITE0", "60", "您已将银行网银相关网址加入了可信任站点");
    else
        Item("SITE10", "60", "银行相关网址没有加入可信任站点");
    if (CheckRegItems(g_ieSecurityRegs, kIeSecurityRegsChecked) == 1)
        Item("IELEVEL2", "60", "IE安全设置正确");
    else
        Item("IELEVEL0", "60", "IE安全设置不正确");
    if (CheckRootCerts() == 1)
        Item("ROOTCERT0", "70", "银行网银相关注册表项检测正常");
    else
        Item("ROOTCERT1", "70", "银行网银相关注册表项检测失败");

    Send("TITLE_CT", "1");
    switch (CheckSecurityControl()) {
    case 0:
        Item("CONTROL0", "80", "银行网银安全控件已安装");
        break;
    case 1:
        Item("CONTROL3", "80", "银行网银安全控件未注册");
        break;
    default:
        Item("CONTROL2", "80", "银行网银安全控件未安装");
        break;
    }
    ClearSslCache();
    Item("SSL0", "95", "SSL缓存已经清除");

    // Tests the stored key type, not a fresh detection: while it is KEYTYPE_NONE, neither the
    // driver items nor the key items are sent. CheckKey then detects the key for itself.
    if (g_nKeyType.load() != KEYTYPE_NONE) {
        CheckKeyDriver();
        CheckKey();
    }

    Send("TITLE_IE", "0");
    WriteLog(TimeNow() + "   全面检测结束");
    return 0;
}

void CFullCheckCommand::CheckDisk()
{
    CString system;
    GetSystemDir(system);
    // The first two characters are the drive: "C:\Windows\system32" gives "C:".
    const unsigned long long bytes = GetDiskFreeBytes(system.Left(2));
    // The division drops the remainder, so 53,477,375 bytes count as 50 MB and still give the
    // low-space item; one byte more makes 51 MB and passes.
    const unsigned long long megabytes = bytes / kBytesPerMegabyte;
    CString text;
    const char* id;
    // Zero stands for a failed query and must be tested first, since it would also meet the
    // low-space test below.
    if (bytes == 0) {
        id = "GETDISKLETTER1";
        text = "获取系统分区剩余空间失败";
    } else if (megabytes <= kLowDiskMegabytes) {
        id = "GETDISKLETTER2";
        text = "系统分区剩余空间已小于50M，请清理后再进行系统检测";
    } else {
        id = "GETDISKLETTER0";
        // %d takes an int from the argument list, so the 64-bit count must be narrowed before it
        // is passed.
        text.Format("系统分区剩余空间%dM", static_cast<int>(megabytes));
    }
    Item(id, text, text);
}

void CFullCheckCommand::CheckCdromFilters()
{
    CRegKey key;
    // A machine without the class key gets no item at all.
    if (key.Open(HKEY_LOCAL_MACHINE, kCdromClassKeyPath, KEY_QUERY_VALUE) != ERROR_SUCCESS)
        return;
    // Either filter value is enough, whatever it contains.
    if (HasValue(key, kCdromUpperFiltersValue) || HasValue(key, kCdromLowerFiltersValue)) {
        // The state is only raised here: a run that finds no filter values leaves it as it was.
        g_nCdromFilterState = 1;
        Item("GUANGQU01", "50", "系统光驱驱动存在异常");
    } else {
        Item("GUANGQU02", "50", "系统光驱驱动正常");
    }
}

void CFullCheckCommand::CheckKeyDriver()
{
    Send("TITLE_DRIV", "1");
    // Without an installed driver the file and configuration checks are pointless, so the section
    // ends here.
    if (!CheckDriverInstalled()) {
        Item("DRIV2", "100", "网银驱动未安装");
        return;
    }
    Item("DRIV0", "100", "网银驱动已安装");
    // CheckDriverConfig runs only when the file check returned 1; either failure gives the same
    // incomplete-driver item.
    if (CheckCspFiles() == 1 && CheckDriverConfig() == 1) {
        Item("UKEY_KV2322", "95", "银行网银驱动安装完整");
    } else {
        Item("UKEY_KV2321", "90", "银行网银驱动安装不完整");
        // Goes through Send, because the item above has already written the log line for this
        // result.
        Send("UKEY_KV2324", "100");
    }
}

void CFullCheckCommand::CheckKey()
{
    Send("TITLE_UK", "1");
    // The driver items above ran with the key type from before this detection.
    switch (DetectAttachedKeyType()) {
    case KEYTYPE_NONE:
        Item("UKEY_NO_KEY", "95", "系统没有检测到银行USBKey");
        return;
    case KEYTYPE_480AUTO:
        Item("UKEY_KV2301", "95", kKeyConnectedText);
        break;
    case KEYTYPE_QKEY:
        Item("UKEY_KV2302", "95", kKeyConnectedText);
        break;
    default:
        break; // the third family has no model item
    }

    // Judges the texts left by the last key read, for example by GetUSBKeyInfo; the detection
    // above does not read the certificate. Missing data or a date that is no calendar date comes
    // back as -1 and falls to the default case, shown as no certificate.
    switch (CheckCertValidity(m_context)) {
    case 0: {
        const CString text = "银行USBKey中证书状态正常";
        Item("UKEY_KV2372", text, text);
        break;
    }
    case 1: {
        CString text;
        // CheckCertValidity has just stored this count, in whole days cut toward zero: at noon on
        // 10 June, a not-after date of 13 June is 2.5 days away and shows as 2. The atomic needs
        // load() because Format takes a plain int.
        text.Format("银行USBKey中证书将在%d天内过期，请注意及时到银行更新证书",
                    m_context.m_nDaysToCertExpiry.load());
        Item("UKEY_KV2375", text, text);
        break;
    }
    case 2:
        Item("UKEY_KV2373", "100", "银行USBKey中证书已过期");
        break;
    default:
        Item("UKEY_KV2376", "100", "银行USBKey中无证书");
        break;
    }
    // Only its log lines count: the engines log the failing entries once more.
    CheckCspFiles();
}
