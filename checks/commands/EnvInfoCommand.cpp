/*
 * Answers the page's load request with the system, browser, network and key results, then goes on
 * to the key information when a key is attached. The detected key is applied to the shared
 * key-type state before anything is sent about it, because the picture tag and CKeyInfoCommand
 * both go by that state.
 */
#include "checks/commands/EnvInfoCommand.h"

#include "checks/commands/KeyInfoCommand.h"
#include "checks/key/KeyPictureTag.h"
#include "checks/probes/FullCheckProbes.h"
#include "checks/probes/ProbeSeams.h"
#include "checks/state/KeyTypeState.h"
#include "checks/state/MachineState.h"

namespace {

const char kCommandName[] = "GetEnvInfo";

bool Holds(const CString& strText, const char* pszPart)
{
    return strText.Find(pszPart) >= 0;
}

// The first of the words the text holds gives its label; none gives pszOther.
struct CLabel {
    const char* pszWord;
    const char* pszLabel;
};

template <size_t N>
const char* FirstLabel(const CString& strText, const CLabel (&labels)[N], const char* pszOther)
{
    // Table order decides, not the position in the text: a description with both "Standard" and
    // "Server" gets the label of "Standard", which stands earlier in kEditions.
    for (const CLabel& label : labels) {
        if (Holds(strText, label.pszWord))
            return label.pszLabel;
    }
    return pszOther;
}

} // namespace

// "Microsoft Windows 7 Professional 64-bit" becomes "Windows 7 64位 专业版"; a part that is not
// recognised is left out, and an unknown family gives plain "Windows ".
CString GetShortOSName(CString& strDescription)
{
    // The table words, such as "WindowsXP", are written without blanks, so the text must lose its
    // own first.
    strDescription.Replace(" ", "");
    static const CLabel kFamilies[] = {
        {"WindowsXP", "Windows XP "},
        {"Windows7", "Windows 7 "},
        {"Windows8", "Windows 8 "},
        {"Vista", "Windows Vista "},
    };
    static const CLabel kEditions[] = {
        {"Ultimate", "旗舰版"},        {"Home", "家庭版"},
        {"Enterprise", "企业版"},      {"Small", "企业版"},
        {"BusinessEdition", "商业版"}, {"Standard", "标准版"},
        {"Professional", "专业版"},    {"Server", "服务器版"},
    };
    CString label = FirstLabel(strDescription, kFamilies, "Windows ");
    if (Holds(strDescription, "32-")) {
        label += "32位 ";
    } else if (Holds(strDescription, "x64") || Holds(strDescription, "64-")) {
        label += "64位 ";
        g_nOSBits = 64;
    }
    label += FirstLabel(strDescription, kEditions, "");
    return label;
}

int CEnvInfoCommand::GetEnvInfo()
{
    auto send = [this](const char* pszId, const CString& strValue) {
        m_sink.SendMsgToJs(kCommandName, pszId, strValue);
    };
    CString description = GetOSDescription(m_context.m_bOSSupported);
    send("OS", GetShortOSName(description));
    send("IE", GetIEVersionText(m_context.m_bIEAbove5));
    send("NET", CheckNetwork() ? "Connect" + g_strBankTag : CString("NotConnect"));

    const int detected = DetectAttachedKeyType();
    const KeyTypeChange change = ApplyDetectedKeyType(detected);
    send("UK", change == KEYTYPE_CHANGE_NO_KEY ? g_strKeyAbsentText : ActiveKeyTypeInfo().strDisplayName);
    // The second-generation key's picture depends on its serial number: the key
    // information sends it.
    const int keyType = g_nKeyType.load();
    if (keyType != KEYTYPE_QKEY)
        send("UKType", KeyPictureTag(keyType, CString()));

    // Goes by this run's detection, not the stored type, so without a key no read is tried.
    // GetUSBKeyInfo takes the key mutex itself.
    if (detected == KEYTYPE_480AUTO || detected == KEYTYPE_QKEY || detected == KEYTYPE_ZKEY) {
        CKeyInfoCommand keyInfo(m_sink, m_context);
        keyInfo.GetUSBKeyInfo();
    }
    return 0;
}
