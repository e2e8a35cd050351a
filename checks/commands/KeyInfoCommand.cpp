#include "checks/commands/KeyInfoCommand.h"

#include "checks/key/KeyPictureTag.h"
#include "checks/state/KeyDriverConfig.h"
#include "checks/state/KeyTypeState.h"
#include "checks/system/Clock.h"
#include "framework/MutexLock.h"

namespace {

const char kCommandName[] = "GetUSBKeyInfo";
const long long kSecondsPerDay = 86400;

// Digits from the start of the text up to the first other character; 0 without any.
int LeadingNumber(const CString& strText)
{
    int n = 0;
    for (int i = 0; i < strText.GetLength() && strText.GetAt(i) >= '0' && strText.GetAt(i) <= '9'; ++i)
        n = n * 10 + (strText.GetAt(i) - '0');
    return n;
}

bool LocalMidnightOf(const CString& strDate, long long& tTime)
{
    int year = 0;
    int month = 0;
    int day = 0;
    return ParseCertificateDate(strDate, year, month, day) == 1 &&
           LocalMidnightTime64(year, month, day, tTime);
}

} // namespace

int CKeyInfoCommand::GetUSBKeyInfo()
{
    // Held while the triples go out: two reads never interleave their results. Without
    // a key mutex (the dialog could not make one) the wait fails at once.
    CMutexLock keyLock;
    keyLock.Acquire(m_context.m_hKeyMutex.Get(), INFINITE);

    g_strKeyInfo.Clear();
    const int nKeyType = g_nKeyType.load();
    int read = -1;
    if (nKeyType == KEYTYPE_480AUTO)
        read = m_context.m_CheckBase.GetKeyInfoAux(g_strKeyInfo);
    else if (nKeyType == KEYTYPE_QKEY || nKeyType == KEYTYPE_ZKEY)
        read = m_context.m_CheckBase.GetKeyInfoP11(g_strKeyInfo);

    auto send = [this](const char* pszId, const CString& strValue) {
        m_sink.SendMsgToJs(kCommandName, pszId, strValue);
    };
    if (read != 0) {
        send("FIRSTMSG", "FAIL");
        return 0;
    }
    send("FIRSTMSG", "SUCCESS");

    const CStringArray texts = g_strKeyInfo.Snapshot();
    const CString& label = texts[KEYINFO_TOKEN_NAME];
    const CString& serial = texts[KEYINFO_TOKEN_SN];
    const CString& pinTries = texts[KEYINFO_PIN_TRIES];
    const CString& issuer = texts[KEYINFO_CERT_ISSUER];
    const CString& certSerial = texts[KEYINFO_CERT_SN];
    const CString& notAfter = texts[KEYINFO_CERT_NOT_AFTER];
    const CString& notBefore = texts[KEYINFO_CERT_NOT_BEFORE];
    if (!label.IsEmpty())
        send("TokenName", label);
    if (!serial.IsEmpty()) {
        send("TokenSN", serial);
        if (nKeyType == KEYTYPE_QKEY)
            m_sink.SendMsgToJs("GetEnvInfo", "UKType", QKeyPictureTag(serial));
    }
    if (!pinTries.IsEmpty())
        send("TokenPinErrNum", pinTries);
    if (issuer.IsEmpty() || certSerial.IsEmpty() || notAfter.IsEmpty() || notBefore.IsEmpty()) {
        send("CERTEXISTORNOT", "NotExist");
        return 0;
    }
    send("CERTEXISTORNOT", "Exist");
    send("CertCN", issuer);
    send("CertSN", certSerial);
    send("CertTimeNotAfter", notAfter);
    switch (CheckCertValidity(m_context)) {
    case 0:
        send("CertStatus", "OK");
        break;
    case 1:
        send("CertStatus", "NeedReLoad");
        break;
    case 2:
        send("CertStatus", "FALSE");
        break;
    default:
        break;
    }
    return 0;
}

int CheckCertValidity(CCommandContext& context)
{
    // One snapshot: a key read on another thread must not mix two keys' dates.
    const CStringArray texts = g_strKeyInfo.Snapshot();
    const CString& notAfter = texts[KEYINFO_CERT_NOT_AFTER];
    const CString& notBefore = texts[KEYINFO_CERT_NOT_BEFORE];
    if (notAfter.IsEmpty() || notBefore.IsEmpty() || texts[KEYINFO_CERT_ISSUER].IsEmpty() ||
        texts[KEYINFO_CERT_SN].IsEmpty())
        return -1;
    // Only key types with a record get here; another would warn for no days.
    const KeyDriverConfig* pConfig = DriverConfigFor(READER_CERT_VALIDITY, g_nKeyType.load());
    const int nWarnDays = pConfig ? pConfig->nCertWarnDays : 0;

    const long long now = CurrentTime64();
    long long tNotAfter = 0;
    long long tNotBefore = 0;
    // The dates come from the key reads and are calendar dates; one that is not cannot
    // be judged.
    if (!LocalMidnightOf(notAfter, tNotAfter) || !LocalMidnightOf(notBefore, tNotBefore))
        return -1;

    // Whole days, truncated toward zero: the certificate counts as valid through the
    // whole of its not-after day and from the day before its not-before day.
    const long long days = (tNotAfter - now) / kSecondsPerDay;
    context.m_nDaysToCertExpiry = static_cast<int>(days);
    if (days < 0)
        return 2;
    if ((now - tNotBefore) / kSecondsPerDay < 0)
        return 2;
    return days < nWarnDays ? 1 : 0;
}

int ParseCertificateDate(const CString& strDate, int& nYear, int& nMonth, int& nDay)
{
    if (strDate.IsEmpty())
        return 0;
    nYear = LeadingNumber(strDate.Mid(0, 4));
    nMonth = LeadingNumber(strDate.Mid(5, 2));
    nDay = LeadingNumber(strDate.Mid(8, 2));
    return 1;
}
