/*
 * Turns what the system says about itself into an id, a short name with version text, and a long
 * description. CollectOSFacts does all the asking, and its version query has to come first: the
 * numbers feed GetProductInfo, and the platform decides whether the registry is read. OSVersion
 * derives the id and the short texts from the record, while GetOSDisplayString composes the long
 * text for NT 5 and later. GetOSNameString prefers the long text and joins the short ones when it
 * is declined.
 */
#include "checks/system/OSVersion.h"

#include <cstring>

#include "framework/RegKey.h"

namespace {

const BYTE kWorkstation = VER_NT_WORKSTATION; // 1
const BYTE kServer = VER_NT_SERVER;           // 3
const WORD kSuitePersonal = 0x0200;
const WORD kSuiteDatacenter = 0x0080;
const WORD kSuiteEnterprise = 0x0002;
const WORD kSuiteComputeServer = 0x4000;
const WORD kSuiteBlade = 0x0400;
const WORD kSuiteStorageServer = 0x2000;
const WORD kArchIntel = 0; // PROCESSOR_ARCHITECTURE_INTEL
const WORD kArchIa64 = 6;  // PROCESSOR_ARCHITECTURE_IA64
const WORD kArchAmd64 = 9; // PROCESSOR_ARCHITECTURE_AMD64

using GetProductInfoFn = BOOL(WINAPI*)(DWORD, DWORD, DWORD, DWORD, PDWORD);
using GetNativeSystemInfoFn = void(WINAPI*)(LPSYSTEM_INFO);

// The size tells Windows which record it is filling. OSVERSIONINFOA is the leading part of
// OSVERSIONINFOEXA, so one buffer serves both queries; after the plain one, wProductType and
// wSuiteMask stay zero.
bool QueryVersion(OSVERSIONINFOEXA& vi, DWORD size)
{
    std::memset(&vi, 0, sizeof(vi));
    vi.dwOSVersionInfoSize = size;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    const BOOL ok = GetVersionExA(reinterpret_cast<OSVERSIONINFOA*>(&vi));
#pragma GCC diagnostic pop
    // A failed query leaves an all-zero record. Its platform id is then not VER_PLATFORM_WIN32_NT,
    // which also keeps CollectOSFacts away from the registry.
    if (!ok)
        std::memset(&vi, 0, sizeof(vi));
    return ok != FALSE;
}

// The Vista-family edition that GetProductInfo names, for the short name.
const char* VistaEditionSuffix(DWORD type)
{
    // Several codes share a name: 6 and 16 both give " Business". The leading space lets the
    // result be appended directly, and an unlisted code adds nothing to the name.
    switch (type) {
    case 6:
    case 16:
        return " Business";
    case 1:
    case 28:
        return " Ultimate";
    case 19:
        return " Home Server";
    case 2:
    case 5:
        return " Home Basic";
    case 3:
    case 26:
        return " Home Premium";
    case 4:
    case 27:
        return " Enterprise";
    default:
        return "";
    }
}

// The edition that GetProductInfo names, for the long description.
const char* ProductEdition(DWORD type)
{
    // Code 0 is not listed and ends in "Unknown"; GetOSDisplayString passes it when the edition
    // query failed.
    switch (type) {
    case 1:
        return "Ultimate Edition";
    case 2:
        return "Home Basic Edition";
    case 3:
        return "Home Premium Edition";
    case 4:
        return "Enterprise Edition";
    case 6:
        return "Business Edition";
    case 7:
        return "Standard Edition";
    case 8:
        return "Datacenter Edition";
    case 9:
        return "Small Business Server";
    case 10:
        return "Enterprise Edition";
    case 11:
        return "Starter Edition";
    case 12:
        return "Datacenter Edition (core installation)";
    case 13:
        return "Standard Edition (core installation)";
    case 14:
        return "Enterprise Edition (core installation)";
    case 15:
        return "Enterprise Edition for Itanium-based Systems";
    case 17:
        return "Web Server Edition";
    case 18:
        return "Cluster Server Edition";
    case 25:
        return "Small Business Server Premium Edition";
    default:
        return "Unknown";
    }
}

} // namespace

OSFacts CollectOSFacts()
{
    OSFacts f;
    // The extended record is asked for first because it alone carries the product type and suite
    // mask. The second query overwrites the same record, so the two flags tell which fields of it
    // count.
    f.bExtendedQueryOk = QueryVersion(f.vi, sizeof(OSVERSIONINFOEXA));
    if (!f.bExtendedQueryOk)
        f.bPlainQueryOk = QueryVersion(f.vi, sizeof(OSVERSIONINFOA));

    // Functions that older systems lack are looked up at run time; a static import of a missing
    // one would keep the program from starting. GetModuleHandleA adds no reference, so there is
    // nothing to free.
    const HMODULE hKernel = GetModuleHandleA("kernel32.dll");
    auto pGetProductInfo = reinterpret_cast<GetProductInfoFn>(
        reinterpret_cast<void*>(hKernel ? GetProcAddress(hKernel, "GetProductInfo") : nullptr));
    f.bHasProductInfo = pGetProductInfo != nullptr;
    if (pGetProductInfo) {
        DWORD type = 0;
        // Asked with the real version number; this answer goes into the short name.
        f.bProductInfoOk = pGetProductInfo(f.vi.dwMajorVersion, f.vi.dwMinorVersion, 0, 0, &type) != FALSE;
        f.dwProductType = f.bProductInfoOk ? type : 0;
        // Reset so that the first answer cannot pass for the second.
        type = 0;
        // Asked as version 6.0 whatever is running; this answer goes into the long description. On
        // Vista both calls ask the same question, on 6.1 they differ.
        f.bProductInfo60Ok = pGetProductInfo(6, 0, 0, 0, &type) != FALSE;
        f.dwProductType60 = f.bProductInfo60Ok ? type : 0;
    }

    // A 32-bit process on 64-bit Windows gets the emulated processor from GetSystemInfo, 0 for
    // Intel, but the real one from GetNativeSystemInfo, 9 for AMD64. The long description takes
    // its bitness from this value.
    SYSTEM_INFO si = {};
    auto pGetNativeSystemInfo = reinterpret_cast<GetNativeSystemInfoFn>(
        reinterpret_cast<void*>(hKernel ? GetProcAddress(hKernel, "GetNativeSystemInfo") : nullptr));
    f.bHasNativeSystemInfo = pGetNativeSystemInfo != nullptr;
    if (pGetNativeSystemInfo)
        pGetNativeSystemInfo(&si);
    else
        GetSystemInfo(&si);
    f.wArchitecture = si.wProcessorArchitecture;
    // Nonzero on Server 2003 R2, which has the same version number, 5.2, as the first Server 2003.
    f.nServerR2 = GetSystemMetrics(SM_SERVERR2);

    // Without the extended record nothing tells workstation from server, so the registry has to.
    // The platform test also implies that the plain query succeeded.
    if (!f.bExtendedQueryOk && f.vi.dwPlatformId == VER_PLATFORM_WIN32_NT) {
        CRegKey key;
        if (key.Open(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control\\ProductOptions",
                     KEY_QUERY_VALUE) == ERROR_SUCCESS) {
            f.bProductOptionsRead =
                key.QueryText("ProductType", f.strProductOptionsType, 80) == ERROR_SUCCESS;
        }
    }
    return f;
}

OSVersion::OSVersion()
{
    Build(CollectOSFacts());
}

OSVersion::OSVersion(const OSFacts& facts)
{
    Build(facts);
}

void OSVersion::Build(const OSFacts& facts)
{
    // Stored before DetectVersion runs, since that method reads the edition facts from m_facts.
    m_facts = facts;
    m_bExtended = facts.bExtendedQueryOk;
    m_bValid = facts.bExtendedQueryOk || facts.bPlainQueryOk;
    // When both queries failed the record is emptied and detection is skipped: a new object keeps
    // OS_UNKNOWN and two empty strings.
    m_osvi = m_bValid ? facts.vi : OSVERSIONINFOEXA{};
    if (m_bValid)
        DetectVersion();
}

void OSVersion::DetectVersion()
{
    const DWORD major = m_osvi.dwMajorVersion;
    const DWORD minor = m_osvi.dwMinorVersion;
    switch (m_osvi.dwPlatformId) {
    case VER_PLATFORM_WIN32s:
        m_strName = "Microsoft Win32s";
        m_nOSId = OS_WIN32S;
        break;

    case VER_PLATFORM_WIN32_WINDOWS: {
        // Windows 95 and 98 mark their later releases by a letter after a leading space, as in "
        // B" or " A", hence index 1.
        const char sp1 = m_osvi.szCSDVersion[1];
        if (major == 4 && minor == 0) {
            m_strName = "Microsoft Windows 95";
            m_nOSId = OS_WIN95;
            if (sp1 == 'C' || sp1 == 'B') {
                m_strName += " OSR2";
                m_nOSId = OS_WIN95_OSR2;
            }
        } else if (major == 4 && minor == 10) {
            m_strName = "Microsoft Windows 98";
            m_nOSId = OS_WIN98;
            if (sp1 == 'A') {
                m_strName += " SE";
                m_nOSId = OS_WIN98_SE;
            }
        } else if (major == 4 && minor == 90) {
            m_strName = "Microsoft Windows Me";
            m_nOSId = OS_WINME;
        }
        // On this platform the high word of the build number repeats the version, so only the low
        // word is shown: 0x040A08AE gives 0x08AE, build 2222. The precision of 128 is the size of
        // szCSDVersion and stops the read at its end even without a terminator.
        m_strVersion.Format("Version %d.%d Build %d %.128s", static_cast<int>(major), static_cast<int>(minor),
                            static_cast<int>(m_osvi.dwBuildNumber & 0xFFFF), m_osvi.szCSDVersion);
        break;
    }

    case VER_PLATFORM_WIN32_NT:
        // The tests run from old to new and each relies on those before it. NT 3.x lands here
        // together with NT 4.
        if (major <= 4) {
            m_strName = "Microsoft Windows NT";
            m_nOSId = OS_NT4;
        } else if (major == 5 && minor == 0) {
            m_strName = "Microsoft Windows 2000";
            m_nOSId = OS_WIN2000;
        } else if (major == 5 && minor == 1) {
            m_strName = "Microsoft Windows XP";
            m_nOSId = OS_WINXP;
        } else if (major == 5) {
            // Takes what is left of 5.x, in practice 5.2. XP x64 Edition has that number too; only
            // the long description tells the two apart.
            m_strName = "Microsoft Windows Server 2003";
            m_nOSId = OS_WIN2003;
        } else if (major == 6 && minor == 0) {
            m_strName = "Microsoft Windows Vista";
            m_nOSId = OS_VISTA;
        } else if (major == 6 && minor == 1) {
            m_strName = "Microsoft Windows seven";
            m_nOSId = OS_WIN7;
        } else {
            m_strName = "Unknown Windows version, but above Windows 7";
            m_nOSId = OS_WIN7;
        }

        if (m_bExtended) {
            if (m_osvi.wProductType == kWorkstation) {
                if (major == 6 && minor == 0) {
                    // When the edition is unavailable the plain name stands. With product type 3
                    // it becomes "Microsoft Windows Vista Home Premium".
                    if (m_facts.bHasProductInfo && m_facts.bProductInfoOk)
                        m_strName += VistaEditionSuffix(m_facts.dwProductType);
                } else {
                    // XP Home sets the 0x0200 bit and becomes "Microsoft Windows XP Personal";
                    // without the bit the name ends in "Professional".
                    m_strName += (m_osvi.wSuiteMask & kSuitePersonal) ? " Personal" : " Professional";
                }
            } else if (m_osvi.wProductType == kServer) {
                // The higher edition is tested first, so a mask with both bits, 0x0082, gives
                // "DataCenter Server" and not "Advanced Server".
                if (m_osvi.wSuiteMask & kSuiteDatacenter)
                    m_strName += " DataCenter Server";
                else if (m_osvi.wSuiteMask & kSuiteEnterprise)
                    m_strName += " Advanced Server";
                else
                    m_strName += " Server";
            }
            // A domain controller gets no suffix.
        } else if (m_facts.bProductOptionsRead) {
            // Reached only after the plain query. A value other than these three adds no suffix.
            const CString& type = m_facts.strProductOptionsType;
            if (type.CompareNoCase("WINNT") == 0)
                m_strName += " Professional";
            else if (type.CompareNoCase("LANMANNT") == 0)
                m_strName += " Server";
            else if (type.CompareNoCase("SERVERNT") == 0)
                m_strName += " Advanced Server";
        }
        // Gives, for example, "Version 5.1 Service Pack 3 (Build 2600)".
        m_strVersion.Format("Version %d.%d %.128s (Build %d)", static_cast<int>(major),
                            static_cast<int>(minor), m_osvi.szCSDVersion,
                            static_cast<int>(m_osvi.dwBuildNumber & 0xFFFF));
        break;

    default:
        m_strName = "Unknown";
        m_strVersion = "Unknown";
        m_nOSId = OS_UNKNOWN;
        break;
    }
}

int GetOSDisplayString(const OSFacts& facts, char* pszOS)
{
    // The plain record is not enough here, because product type and suite mask decide most of the
    // wording. Both refusals come before the buffer is touched.
    if (!pszOS || !facts.bExtendedQueryOk)
        return 0;
    const OSVERSIONINFOEXA& vi = facts.vi;
    const WORD arch = facts.wArchitecture;
    if (vi.dwPlatformId != VER_PLATFORM_WIN32_NT || vi.dwMajorVersion < 5)
        return 0;

    CString s("Microsoft ");
    const bool workstation = vi.wProductType == kWorkstation;
    const WORD suite = vi.wSuiteMask;
    if (vi.dwMajorVersion == 6) {
        if (vi.dwMinorVersion == 0)
            s += workstation ? "Windows Vista " : "Windows Server 2008 ";
        else if (vi.dwMinorVersion == 1)
            s += "Windows 7 ";
        // The edition is asked for as Vista's, whatever the minor version.
        s += ProductEdition(facts.bProductInfo60Ok ? facts.dwProductType60 : 0);
        // Any other architecture value leaves the bitness out.
        if (arch == kArchAmd64)
            s += ", 64-bit";
        else if (arch == kArchIntel)
            s += ", 32-bit";
    } else if (vi.dwMajorVersion == 5 && vi.dwMinorVersion == 2) {
        bool editionFollows = true;
        // Several products share 5.2, so the order decides: the R2 metric wins over the suite, and
        // a workstation on AMD64 is XP x64. A workstation gets no edition from the block below.
        if (facts.nServerR2)
            s += "Windows Server 2003 R2, ";
        else if (suite == kSuiteStorageServer)
            s += "Windows Storage Server 2003";
        else if (workstation && arch == kArchAmd64) {
            s += "Windows XP Professional x64 Edition";
            editionFollows = false;
        } else
            s += "Windows Server 2003, ";
        if (editionFollows && !workstation) {
            // The processor selects the set of edition names. Suite 0x0002 gives "Enterprise x64
            // Edition" on AMD64 but "Enterprise Edition" on Intel. Itanium has no standard
            // wording, so a mask without either bit adds nothing there.
            if (arch == kArchIa64) {
                if (suite & kSuiteDatacenter)
                    s += "Datacenter Edition for Itanium-based Systems";
                else if (suite & kSuiteEnterprise)
                    s += "Enterprise Edition for Itanium-based Systems";
            } else if (arch == kArchAmd64) {
                if (suite & kSuiteDatacenter)
                    s += "Datacenter x64 Edition";
                else if (suite & kSuiteEnterprise)
                    s += "Enterprise x64 Edition";
                else
                    s += "Standard x64 Edition";
            } else {
                // The first matching bit wins, so a compute cluster system is named as such even
                // if its mask also has the enterprise bit. No matching bit means Standard.
                if (suite & kSuiteComputeServer)
                    s += "Compute Cluster Edition";
                else if (suite & kSuiteDatacenter)
                    s += "Datacenter Edition";
                else if (suite & kSuiteEnterprise)
                    s += "Enterprise Edition";
                else if (suite & kSuiteBlade)
                    s += "Web Edition";
                else
                    s += "Standard Edition";
            }
        }
    } else if (vi.dwMajorVersion == 5 && vi.dwMinorVersion == 1) {
        s += "Windows XP ";
        s += (suite & kSuitePersonal) ? "Home Edition" : "Professional";
    } else if (vi.dwMajorVersion == 5 && vi.dwMinorVersion == 0) {
        s += "Windows 2000 ";
        if (workstation)
            s += "Professional";
        else if (suite & kSuiteDatacenter)
            s += "Datacenter Server";
        else if (suite & kSuiteEnterprise)
            s += "Advanced Server";
        else
            s += "Server";
    }

    // The length is bounded by the array, so a missing terminator does no harm. The separating
    // space is added only when there is a service pack.
    const CString sp(vi.szCSDVersion, static_cast<int>(strnlen(vi.szCSDVersion, sizeof(vi.szCSDVersion))));
    if (!sp.IsEmpty())
        s += " " + sp;
    // A complete result reads "Microsoft Windows XP Professional Service Pack 3 (build 2600)".
    s.AppendFormat(" (build %d)", static_cast<int>(vi.dwBuildNumber));

    // The caller's buffer holds 260 bytes; the longest description is far shorter.
    const int n = s.GetLength() < 259 ? s.GetLength() : 259;
    // With n at most 259, the terminator goes no further than the last byte of the buffer.
    std::memcpy(pszOS, s.GetString(), static_cast<size_t>(n));
    pszOS[n] = '\0';
    return 1;
}

int GetOSDisplayString(char* pszOS)
{
    return GetOSDisplayString(CollectOSFacts(), pszOS);
}

CString GetOSNameString(const OSFacts& facts)
{
    // Supplies the short texts for systems that the long description declines, such as NT 4 and
    // Windows 9x.
    OSVersion os(facts);
    char buffer[260] = {};
    if (GetOSDisplayString(facts, buffer) == 1)
        return CString(buffer);
    return os.m_strName + " " + os.m_strVersion;
}

CString GetOSNameString()
{
    // Asks the system anew at each call and does not use g_osVersion.
    return GetOSNameString(CollectOSFacts());
}
