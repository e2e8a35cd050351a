/*
 * Holds the registry values, files and certificate keys that the checks expect on a machine, in
 * constant tables split by key type and purpose. Edition macros are joined into the paths as
 * string literals, and signature texts are turned into bytes by the compiler, so a malformed
 * signature or thumbprint stops the build instead of surfacing as a failed check. Where a key type
 * has nothing to list, its table holds a single default record. The two certificate tables are
 * parallel and must be changed together.
 */
#include "checks/engines/CheckTables.h"

#include "checks/state/Edition.h"
#include "checks/state/MiddlewareNames.h"
#include "framework/String.h"

namespace {

// These are the tables' own root ids, not registry handles; the certificate check turns them into
// handles with RegRootKey before it opens a key.
constexpr DWORD HKCR = REGROOT_CLASSES_ROOT;
constexpr DWORD HKCU = REGROOT_CURRENT_USER;
constexpr DWORD HKLM = REGROOT_LOCAL_MACHINE;

// The paths are macros because only adjacent string literals are joined by the compiler; a
// constant pointer could not be followed by a provider name or thumbprint. Those that end in a
// backslash expect a subkey name right after them.
#define PROVIDER_KEY "SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider\\"
#define RUN_KEY "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run"
#define ZONE_DOMAINS_KEY "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\ZoneMap\\Domains\\"
#define INTERNET_SETTINGS_KEY "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings"
// Zone 2 is the trusted sites zone, the same number that kTrustedSitesZone holds.
#define INTERNET_ZONE_KEY INTERNET_SETTINGS_KEY "\\Zones\\2"
#define ROOT_CERTS_KEY "SOFTWARE\\Microsoft\\SystemCertificates\\ROOT\\Certificates\\"
#define CA_CERTS_KEY "SOFTWARE\\Microsoft\\SystemCertificates\\CA\\Certificates\\"
#define SECURITY_SUITE_FOLDER "\\MVZQ Security Suite 2.6"

constexpr DWORD kTrustedSitesZone = 2;

// Edition values arrive as hex text; a malformed one stops the build here.
constexpr int HexDigit(char c)
{
    // Reaching a throw is not allowed in a constant expression, so a wrong digit is a compile
    // error wherever the result initialises a constexpr object. In a call evaluated at run time it
    // would really throw.
    return HexDigitValue(static_cast<unsigned char>(c)) >= 0 ? HexDigitValue(static_cast<unsigned char>(c))
                                                             : throw "edition value: not a hex digit";
}

template <size_t N> constexpr CCspSignature SignatureFromHex(const char (&hex)[N])
{
    // N counts the literal's terminating zero, hence N - 1. A text of the wrong length is refused
    // here, before the loop could index past its end or ignore surplus digits.
    static_assert(N - 1 == 2 * kCspSignatureBytes,
                  "edition value: a signature is 128 bytes in 256 hex digits");
    CCspSignature out{};
    for (size_t i = 0; i < kCspSignatureBytes; ++i) {
        // The first digit is the high half: "A1" gives 10 << 4 | 1 = 161. The cast is explicit
        // because values above 127 do not fit a signed char; the bit pattern is what counts.
        out.ab[i] = static_cast<char>(HexDigit(hex[2 * i]) << 4 | HexDigit(hex[2 * i + 1]));
    }
    return out;
}

// Accepts exactly 40 upper-case digits, the form of a 20-byte SHA-1 thumbprint; "a" to "f" are
// refused. It returns false instead of throwing, so that the assertions below can give their own
// message.
template <size_t N> constexpr bool IsThumbprint(const char (&hex)[N])
{
    if (N - 1 != 40)
        return false;
    // The terminating zero is left out, since it would fail the digit test.
    for (size_t i = 0; i < N - 1; ++i) {
        if (!((hex[i] >= '0' && hex[i] <= '9') || (hex[i] >= 'A' && hex[i] <= 'F')))
            return false;
    }
    return true;
}

static_assert(IsThumbprint(EDITION_ROOT_CERT_THUMBPRINT), "root thumbprint: 40 upper-case hex digits");
static_assert(IsThumbprint(EDITION_CA1_CERT_THUMBPRINT), "CA thumbprint: 40 upper-case hex digits");
static_assert(IsThumbprint(EDITION_CA2_CERT_THUMBPRINT), "CA thumbprint: 40 upper-case hex digits");

} // namespace

// constexpr is what forces the conversion into the build; with plain const a bad digit could be
// left to throw at program start.
constexpr CCspSignature g_qpCspSignature = SignatureFromHex(EDITION_QP_CSP_SIGNATURE);
// Shared by the provider tables of key types 12 and 13, so a new edition value changes what both
// of them expect.
constexpr CCspSignature g_nvqkeyCspSignature = SignatureFromHex(EDITION_NVQKEY_CSP_SIGNATURE);

// Browser security controls; the last two records are stored but not handed over.
const RegCheckItem g_securityControlRegs[] = {
    RegKeyOnly(HKCR, "CLSID\\{75F937E9-3571-4922-BE4E-44A369A6F434}"),
    RegKeyOnly(HKCR, "CLSID\\{552FD67E-6CDF-434C-AED1-5D307D67B45F}"),
    RegKeyOnly(HKCR, "CLSID\\{F58DE8AE-DB8D-4BF0-AE31-31E524A4D2BB}"),
    RegKeyOnly(HKLM, "SOFTWARE\\MozillaPlugins\\@" EDITION_SECURITY_SUITE_DOMAIN
                     "/iprotect-mvbkzq,version=2.6.8.0"),
    RegKeyOnly(HKCR, "CLSID\\{4C588282-7792-4E16-93CB-9744402E4E98}"),
    RegKeyOnly(HKLM, "SOFTWARE\\MozillaPlugins\\@" EDITION_CA_PLUGIN_DOMAIN
                     "/npCryptoKit.Ultimate.x86,version=3.4.0.6"),
    RegKeyOnly(HKCR, "CLSID\\{AA515A47-87B1-49D6-968A-F3E64D6EC3A9}"),
    RegDword(
        HKCU,
        "Software\\Microsoft\\Windows\\CurrentVersion\\Ext\\Settings\\{AA515A47-87B1-49D6-968A-F3E64D6EC3A9}",
        "Flags", 1024),
};

// All records here are optional, unlike those of the qkey and 480Auto driver tables. The x86
// libraries are looked for in FOLDER_SYSTEM, the x64 one of the next table in FOLDER_SYSTEM32.
const FileCheckItem g_securityControlFiles[] = {
    OptionalFile(FOLDER_PROGRAM_FILES, SECURITY_SUITE_FOLDER "\\iProtectMVZQ.ocx"),
    OptionalFile(FOLDER_PROGRAM_FILES, SECURITY_SUITE_FOLDER "\\npiprotect-mvzq.dll"),
    OptionalFile(FOLDER_PROGRAM_FILES, SECURITY_SUITE_FOLDER "\\npiSign-mvzq.dll"),
    OptionalFile(FOLDER_SYSTEM, "\\CryptoKit.Ultimate.x86.dll"),
    OptionalFile(FOLDER_SYSTEM, "\\npCryptoKit.Ultimate.x86.dll"),
};

// The program-folder records at the end are stored but not handed over.
const FileCheckItem g_securityControlFiles64[] = {
    OptionalFile(FOLDER_PROGRAM_FILES, SECURITY_SUITE_FOLDER "\\npiSign-mvzq_x64.dll"),
    OptionalFile(FOLDER_PROGRAM_FILES, SECURITY_SUITE_FOLDER "\\npiprotect-mvzq_x64.dll"),
    OptionalFile(FOLDER_PROGRAM_FILES, SECURITY_SUITE_FOLDER "\\iProtectMVZQ_x64.ocx"),
    OptionalFile(FOLDER_SYSTEM32, "\\CryptoKit.Ultimate.x64.dll"),
    OptionalFile(FOLDER_APP, "\\AntiPhishing.dll"),
    OptionalFile(FOLDER_APP, "\\Check_enc.XML"),
    OptionalFile(FOLDER_APP, "\\exp_enc.txt"),
};

// Each CSP's "Image Path" names the key type's library, which the engine matches
// against the system folder; for key type 13 the name has to match as it stands.
const RegCheckItem g_qpCspRegs[] = {
    RegText(HKLM, PROVIDER_KEY QP_CSP_PROVIDER, "Image Path", "\\" QP_CSP_LIBRARY),
    RegDword(HKLM, PROVIDER_KEY QP_CSP_PROVIDER, "Type", 1),
    RegBinary(HKLM, PROVIDER_KEY QP_CSP_PROVIDER, "Signature", g_qpCspSignature.ab, kCspSignatureBytes),
};

// C++ has no arrays of length zero, so an empty table still needs one default record.
const FileCheckItem g_qpDriverFiles[] = {{}};

// The one provider table that also asks for a CLSID key, besides the provider's own three values.
const RegCheckItem g_zkeyCspRegs[] = {
    RegKeyOnly(HKCR, "CLSID\\{B1CC46D8-32E4-45C2-9BBA-AB7E2F2DC1DE}"),
    RegText(HKLM, PROVIDER_KEY ZKEY_CSP_PROVIDER, "Image Path", "\\" ZKEY_CSP_LIBRARY),
    RegDword(HKLM, PROVIDER_KEY ZKEY_CSP_PROVIDER, "Type", 1),
    RegBinary(HKLM, PROVIDER_KEY ZKEY_CSP_PROVIDER, "Signature", g_nvqkeyCspSignature.ab, kCspSignatureBytes),
};

const FileCheckItem g_zkeyDriverFiles[] = {{}};
const FileCheckItem g_zkeyDriverFiles64[] = {{}};

// Path, type and signature all sit below the same provider key. The signature is handed over with
// its length because binary data may contain zero bytes.
const RegCheckItem g_qkeyCspRegs[] = {
    RegText(HKLM, PROVIDER_KEY QKEY_CSP_PROVIDER, "Image Path", "\\" QKEY_CSP_LIBRARY),
    RegDword(HKLM, PROVIDER_KEY QKEY_CSP_PROVIDER, "Type", 1),
    RegBinary(HKLM, PROVIDER_KEY QKEY_CSP_PROVIDER, "Signature", g_nvqkeyCspSignature.ab, kCspSignatureBytes),
};

// Nine of the fifteen records are language files: three name families, each with the same three
// numbers. A further language therefore takes three new records.
const FileCheckItem g_qkeyDriverFiles[] = {
    RequiredFile(FOLDER_SYSTEM, "\\" QKEY_P11_LIBRARY),
    RequiredFile(FOLDER_SYSTEM, "\\" QKEY_CSP_LIBRARY),
    RequiredFile(FOLDER_SYSTEM, "\\" QKEY_SIGNATURE_FILE),
    RequiredFile(FOLDER_INSTALL, "\\uninst.exe"),
    RequiredFile(FOLDER_INSTALL, "\\NV Q-KEY.ini"),
    RequiredFile(FOLDER_INSTALL, "\\kmond_NVQKEY_MVBK.exe"),
    RequiredFile(FOLDER_LANGUAGE, "\\bvkmond_MVBK_1028.lng"),
    RequiredFile(FOLDER_LANGUAGE, "\\bvkmond_MVBK_1033.lng"),
    RequiredFile(FOLDER_LANGUAGE, "\\bvkmond_MVBK_2052.lng"),
    RequiredFile(FOLDER_LANGUAGE, "\\bvcsp_MVBK_1028.lng"),
    RequiredFile(FOLDER_LANGUAGE, "\\bvcsp_MVBK_1033.lng"),
    RequiredFile(FOLDER_LANGUAGE, "\\bvcsp_MVBK_2052.lng"),
    RequiredFile(FOLDER_LANGUAGE, "\\bvmgr_MVBK_1028.lng"),
    RequiredFile(FOLDER_LANGUAGE, "\\bvmgr_MVBK_1033.lng"),
    RequiredFile(FOLDER_LANGUAGE, "\\bvmgr_MVBK_2052.lng"),
};

// Repeats the three FOLDER_SYSTEM records of the table above for FOLDER_SYSTEM32; a library
// renamed there changes here too, as both use the same macros. Install and language files are not
// listed a second time.
const FileCheckItem g_qkeyDriverFiles64[] = {
    RequiredFile(FOLDER_SYSTEM32, "\\" QKEY_P11_LIBRARY),
    RequiredFile(FOLDER_SYSTEM32, "\\" QKEY_CSP_LIBRARY),
    RequiredFile(FOLDER_SYSTEM32, "\\" QKEY_SIGNATURE_FILE),
};

// This provider is checked for "SigInFile" being 0 and has no "Signature" record; its signature
// file is required among the driver files below.
const RegCheckItem g_480AutoCspRegs[] = {
    RegText(HKLM, PROVIDER_KEY AUTO480_CSP_PROVIDER, "Image Path", "\\" AUTO480_CSP_LIBRARY),
    RegDword(HKLM, PROVIDER_KEY AUTO480_CSP_PROVIDER, "Type", 1),
    RegDword(HKLM, PROVIDER_KEY AUTO480_CSP_PROVIDER, "SigInFile", 0),
};

const FileCheckItem g_480AutoDriverFiles[] = {
    RequiredFile(FOLDER_SYSTEM, "\\" AUTO480_AUX_LIBRARY),
    RequiredFile(FOLDER_SYSTEM, "\\" AUTO480_CSP_LIBRARY),
    RequiredFile(FOLDER_SYSTEM, "\\" AUTO480_SIGNATURE_FILE),
    RequiredFile(FOLDER_INSTALL, "\\uninst.exe"),
    RequiredFile(FOLDER_LANGUAGE, "\\ebankcsp_MVBK_1028.lng"),
    RequiredFile(FOLDER_LANGUAGE, "\\ebankcsp_MVBK_1033.lng"),
    RequiredFile(FOLDER_LANGUAGE, "\\ebankcsp_MVBK_2052.lng"),
};

const FileCheckItem g_480AutoDriverFiles64[] = {{}};

// Autostart of the certificate monitor (12) and of the middleware's manager (11).
const RegCheckItem g_qkeyRunRegs[] = {RegComposedText(HKLM, RUN_KEY, "NVQ-KEY_MVBK")};
// Only the key and the value name are given; the table holds no expected text for the value.
const RegCheckItem g_480AutoRunRegs[] = {RegComposedText(HKLM, RUN_KEY, "ks480amgr_MVBK")};
const RegCheckItem g_qpRunRegs[] = {{}};
const RegCheckItem g_zkeyRunRegs[] = {{}};

// In the zone map the subkey is the host part, the value name the scheme and the data the zone:
// "https" = 2 below "\\ebank" puts the https pages of that host in trusted sites.
const RegCheckItem g_trustedSiteRegsIE6[] = {
    RegDword(HKCU, ZONE_DOMAINS_KEY EDITION_EBANK_ZONE_DOMAIN "\\ebank", "https", kTrustedSitesZone),
    RegDword(HKCU, ZONE_DOMAINS_KEY EDITION_BANK_ZONE_DOMAIN "\\www", "http", kTrustedSitesZone),
};

// Holds the same two records as the IE6 table, so a changed site has to be entered in both.
const RegCheckItem g_trustedSiteRegs[] = {
    RegDword(HKCU, ZONE_DOMAINS_KEY EDITION_EBANK_ZONE_DOMAIN "\\ebank", "https", kTrustedSitesZone),
    RegDword(HKCU, ZONE_DOMAINS_KEY EDITION_BANK_ZONE_DOMAIN "\\www", "http", kTrustedSitesZone),
};

// Internet zone: the listed actions enabled (0); SSL 3.0 and TLS 1.0 on (0xA0).
const RegCheckItem g_ieSecurityRegs[] = {
    RegDword(HKCU, INTERNET_ZONE_KEY, "2201", 0),
    RegDword(HKCU, INTERNET_ZONE_KEY, "1405", 0),
    RegDword(HKCU, INTERNET_ZONE_KEY, "1201", 0),
    RegDword(HKCU, INTERNET_ZONE_KEY, "2000", 0),
    RegDword(HKCU, INTERNET_ZONE_KEY, "1004", 0),
    RegDword(HKCU, INTERNET_ZONE_KEY, "1001", 0),
    RegDword(HKCU, INTERNET_SETTINGS_KEY, "SecureProtocols", 0xA0),
};

// Record i must name the same certificate as record i of the machine table, because the check
// accepts a certificate found in either. The first root id must not be 0, or the check passes
// without opening a key, and kRootCertKeyCount must not exceed the number of records.
const CertStoreItem g_rootCertKeysUser[] = {
    {HKCU, ROOT_CERTS_KEY EDITION_ROOT_CERT_THUMBPRINT},
    {HKCU, CA_CERTS_KEY EDITION_CA1_CERT_THUMBPRINT},
    {HKCU, CA_CERTS_KEY EDITION_CA2_CERT_THUMBPRINT},
};

// Same order as the user table: the root certificate first, then the two CA certificates; only the
// registry root differs.
const CertStoreItem g_rootCertKeysMachine[] = {
    {HKLM, ROOT_CERTS_KEY EDITION_ROOT_CERT_THUMBPRINT},
    {HKLM, CA_CERTS_KEY EDITION_CA1_CERT_THUMBPRINT},
    {HKLM, CA_CERTS_KEY EDITION_CA2_CERT_THUMBPRINT},
};
