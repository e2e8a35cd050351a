// The global objects of the checks, defined here in their construction order; they are
// destroyed in the reverse order at exit. g_securityAttributes reads g_osVersion while
// it is built, so g_osVersion must come first. The shell's own globals live in
// shell/Globals.cpp; C++ orders nothing across the two files, so no constructor or
// destructor of either reads an object of the other.
#include "checks/state/Edition.h"
#include "checks/state/KeyTypeState.h"
#include "checks/state/MachineState.h"
#include "checks/state/MiddlewareNames.h"
#include "checks/system/OSVersion.h"
#include "checks/system/SecurityAttributes.h"

#define UPDATE_SERVER EDITION_UPDATE_BASE_URL

std::atomic<int> g_nKeyType{KEYTYPE_NONE};
std::atomic<bool> g_bKeyTypeDefaulted{false};
std::atomic<const KeyTypeInfo*> g_pActiveKeyTypeInfo{nullptr};

const KeyTypeInfo g_keyTypeInfoZKey = {"", "", "", "", "", "", "", "", 0};

const KeyTypeInfo g_keyTypeInfoQKey = {
    "\\" QKEY_CSP_LIBRARY,
    "\\Morvale银行\\NV Q-KEY\\kmond_NVQKEY_MVBK.exe",
    "\\Morvale银行\\NV Q-KEY\\lang",
    "\\Morvale银行\\NV Q-KEY",
    UPDATE_SERVER "/bankremote/MVBK/NVQ-KEY_MVBK_CK.dat",
    UPDATE_SERVER "/bankremote/MVBK/Version_2G.ini",
    QKEY_CSP_PROVIDER,
    "Tarnwick液晶USBKey",
    KEYTYPE_QKEY,
};

const KeyTypeInfo g_keyTypeInfo480Auto = {
    "\\" AUTO480_CSP_LIBRARY,
    "\\MVBK\\KS480Auto\\ebankcsp_2052.lng",
    "\\MVBK\\KS480Auto",
    "\\MVBK\\KS480Auto",
    UPDATE_SERVER "/bankremote/MVBK/480Auto_CK.dat",
    UPDATE_SERVER "/bankremote/MVBK/Version_1G.ini",
    AUTO480_CSP_PROVIDER,
    "Tarnwick一代USBKey",
    KEYTYPE_480AUTO,
};

const CString g_strHttpsTestUrl("https://" EDITION_HTTPS_TEST_HOST);
const CString g_strNetTestHost(EDITION_NET_TEST_URL);
const CString g_strKeyAbsentText("未插入USBKey");
const CString g_strBankSiteUrl1("http://" EDITION_BANK_SITE_HOST "/");
const CString g_strBankSiteUrl2("http://" EDITION_BANK_SITE_HOST "/");
const CString g_strEbankHost(EDITION_EBANK_HOST);
const CString g_strLoginSiteUrl(EDITION_BANK_SITE_URL);
const CString g_strCertDownloadUrl(EDITION_CERT_DOWNLOAD_URL);
const CString g_strBankName("Morvale银行");
const CString g_strBankTag("MORVALE");
CSharedText g_strKeyTypeChecked;
const CString g_keyCdromIds[2] = {
    "cdrom&ven_rovel&prod_nv_q-key&rev_1.00",
    "cdrom&ven_usbkey&prod_auto__00000010&rev_1.00",
};
OSVersion g_osVersion;
SecurityAttributes g_securityAttributes;

CKeyInfoTexts g_strKeyInfo;

std::atomic<int> g_nOSBits{32};
std::atomic<int> g_nCdromFilterState{-1};
