// The full check's probes that need no prepared machine: their judgements on facts,
// the seams they stand on, the short system label of the environment summary and the
// time text. The program runs with TZ=Asia/Shanghai here (eight hours east of UTC).
#include <winsock2.h>

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "checks/commands/EnvInfoCommand.h"
#include "checks/net/NetProbes.h"
#include "checks/probes/FullCheckProbes.h"
#include "checks/probes/ProbeSeams.h"
#include "checks/state/MachineState.h"
#include "checks/system/Clock.h"
#include "checks/system/ComonCheck.h"
#include "framework/SystemLibrary.h"
#include "net/ProbeServer.h"
#include "support/OSFacts.h"

using namespace testing_support;

namespace {

// The user's group as the seam gives it.
int g_nGroupResult = 0;
std::string g_strGroup;
// Takes the place of the real group query. It fills the buffer whatever the result is, cut to 259
// characters and the terminator, so a row can pair a failing result with a convincing group name
// and show that the result decides.
int ScriptedGroup(CComonCheck&, char* pszGroup)
{
    lstrcpynA(pszGroup, g_strGroup.c_str(), 260);
    return g_nGroupResult;
}

// The answer is 1 for administrators, 2 for users, 3 for guests and 0 off NT. The name is
// searched, not compared whole, and the administrator test comes first: "domain administrator
// guests" contains both words and gives 1. A name with neither word, even an empty one, gives 2.
TEST(UserType, FromTheDesktopUsersLocalGroup)
{
    const struct {
        int result;
        const char* group;
        int type;
    } cases[] = {
        {1, "administrators", 1},
        {1, "Administrator", 1}, // lower-cased before the test
        {1, "domain administrator guests", 1},
        {1, "users", 2},
        {1, "power users", 2},
        {1, "", 2},
        {1, "guests", 3},
        {1, "GUEST", 3},
        {0, "administrators", 3},  // no answer: a guest, whatever the buffer holds
        {-1, "administrators", 0}, // not NT: no user groups
        {2, "administrators", 3},  // any other answer is a failure
    };
    // The query is shared by the whole program, so the old one is kept and put back at the end.
    // The checks in the loop are EXPECT, which carry on after a failure, so the restore is still
    // reached.
    const LocalGroupQuery previous = SetLocalGroupQuery(ScriptedGroup);
    CComonCheck check;
    for (const auto& c : cases) {
        g_nGroupResult = c.result;
        g_strGroup = c.group;
        EXPECT_EQ(c.type, GetUserType(check)) << c.result << " \"" << c.group << "\"";
    }
    SetLocalGroupQuery(previous);
}

// The disk-space functions as the lookup seam gives them.
struct CDiskScript {
    // False makes the lookup return null, as on a system that lacks the export; a call that exists
    // but fails is bExResult instead.
    bool bHasEx = true;
    BOOL bExResult = TRUE;
    // The rows fill this struct by position, so the order of the fields matters: {true, TRUE,
    // kFiveGb, 1ULL << 30} means 5 GB free on the disk, of which 1 GB is left to the caller.
    // Fields a row leaves out keep the defaults given here.
    ULONGLONG nFree = 0;
    ULONGLONG nAvailable = 0;
    bool bHasOld = true;
    BOOL bOldResult = TRUE;
    DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0;
};
CDiskScript g_disk;
std::vector<std::string> g_diskCalls;

// Logs the call with its root, then writes all three sizes even when the scripted result is FALSE.
// A caller that ignored the result would report 5 GB in the failing row, where 0 is expected.
BOOL WINAPI ScriptedFreeSpaceEx(LPCSTR pszRoot, PULARGE_INTEGER pAvailable, PULARGE_INTEGER pTotal,
                                PULARGE_INTEGER pFree)
{
    g_diskCalls.push_back(std::string("Ex ") + pszRoot);
    pAvailable->QuadPart = g_disk.nAvailable;
    pTotal->QuadPart = g_disk.nFree * 2;
    pFree->QuadPart = g_disk.nFree;
    return g_disk.bExResult;
}

BOOL WINAPI ScriptedFreeSpace(LPCSTR pszRoot, LPDWORD pSectors, LPDWORD pBytes, LPDWORD pFree, LPDWORD pTotal)
{
    g_diskCalls.push_back(std::string("old ") + pszRoot);
    *pSectors = g_disk.sectorsPerCluster;
    *pBytes = g_disk.bytesPerSector;
    *pFree = g_disk.freeClusters;
    *pTotal = g_disk.freeClusters;
    return g_disk.bOldResult;
}

// Names are matched exactly and an unknown one gets null, like GetProcAddress. The two switches
// let a row offer both functions, one of them or neither.
FARPROC ScriptedDiskLookup(const char* pszName)
{
    if (lstrcmpA(pszName, "GetDiskFreeSpaceExA") == 0)
        return g_disk.bHasEx ? reinterpret_cast<FARPROC>(reinterpret_cast<void*>(ScriptedFreeSpaceEx))
                             : nullptr;
    if (lstrcmpA(pszName, "GetDiskFreeSpaceA") == 0)
        return g_disk.bHasOld ? reinterpret_cast<FARPROC>(reinterpret_cast<void*>(ScriptedFreeSpace))
                              : nullptr;
    return nullptr;
}

// The older call is a fallback for a missing extended call, not for a failed one: the second row
// offers both, and the log must hold "Ex C:" alone. The list of calls is compared as well as the
// bytes because 0 alone would not tell these paths apart.
TEST(DiskFree, TotalFreeBytesElseTheOlderCallElseZero)
{
    // The older call's sizes are three 32-bit numbers whose product needs 64 bits. 8 * 512 *
    // 2000000 is 8192000000, which would wrap to 3897032704 in 32 bits; 8 * 512 * 1048576 is
    // exactly 4294967296, which would wrap to 0 and look like a failure.
    const ULONGLONG kFiveGb = 5ULL << 30;
    const struct {
        const char* name;
        CDiskScript script;
        ULONGLONG bytes;
        std::vector<std::string> calls;
    } cases[] = {
        {"all free bytes, not those left to the caller",
         {true, TRUE, kFiveGb, 1ULL << 30},
         kFiveGb,
         {"Ex C:"}},
        {"the extended call fails: no second try", {true, FALSE, kFiveGb, kFiveGb}, 0, {"Ex C:"}},
        {"the older call, its product past 4 GB",
         {false, TRUE, 0, 0, true, TRUE, 8, 512, 2000000},
         8ULL * 512 * 2000000,
         {"old C:"}},
        {"a product of exactly 4 GB is no failure",
         {false, TRUE, 0, 0, true, TRUE, 8, 512, 1048576},
         4ULL << 30,
         {"old C:"}},
        {"the older call fails", {false, TRUE, 0, 0, true, FALSE, 8, 512, 100}, 0, {"old C:"}},
        {"neither call", {false, TRUE, 0, 0, false}, 0, {}},
    };
    const DiskSpaceLookup previous = SetDiskSpaceLookup(ScriptedDiskLookup);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The script is replaced whole and the log emptied, so nothing of the previous row is
        // left; the last row relies on it, as it expects an empty log.
        g_disk = c.script;
        g_diskCalls.clear();
        EXPECT_EQ(c.bytes, GetDiskFreeBytes("C:"));
        EXPECT_EQ(c.calls, g_diskCalls);
    }
    // This has to come before the two checks below, which ask the real system. With the last row's
    // script still in place neither function would be found and C: would give 0.
    SetDiskSpaceLookup(previous);

    EXPECT_GT(GetDiskFreeBytes("C:"), 0u) << "the system's own answer";
    EXPECT_EQ(0u, GetDiskFreeBytes("Q:")) << "a drive this machine does not have";
}

OSFacts g_facts;
OSFacts ScriptedFacts()
{
    return g_facts;
}

// Installs the scripted facts for one test and puts the former source back in the destructor, so
// the restore also happens when the test is left early.
class OSFactsScope {
  public:
    // The setter returns the source it replaces, so saving the old one and installing the new one
    // are a single step.
    OSFactsScope() : m_previous(SetOSFactsSource(ScriptedFacts)) {}
    ~OSFactsScope() { SetOSFactsSource(m_previous); }

  private:
    OSFactsSource m_previous;
};

// Support follows the version numbers: 5.1 and the 6.x rows pass, servers included, while 5.0,
// 5.2, Windows 9x and empty facts do not. XP x64 reports 5.2 and is therefore refused although it
// is a workstation.
TEST(OSDescription, XpVistaAndLaterAreSupported)
{
    const WORD workstation = VER_NT_WORKSTATION, server = VER_NT_SERVER;
    const struct {
        const char* name;
        OSFacts facts;
        bool supported;
    } cases[] = {
        {"Windows 2000", Nt(5, 0, 2195, "Service Pack 4", workstation), false},
        {"Windows XP", Nt(5, 1, 2600, "Service Pack 3", workstation), true},
        {"Windows Server 2003", Nt(5, 2, 3790, "Service Pack 2", server), false},
        {"Windows XP x64 (the 2003 kernel)", Nt(5, 2, 3790, "Service Pack 2", workstation, 0, kX64), false},
        {"Windows Vista", Nt(6, 0, 6002, "Service Pack 2", workstation, 0, kX86, 3), true},
        {"Windows Server 2008", Nt(6, 0, 6002, "Service Pack 2", server, 0, kX64, 10), true},
        {"Windows 7", Nt(6, 1, 7601, "Service Pack 1", workstation, 0, kX64, 1), true},
        {"Windows 8.1", Nt(6, 3, 9600, "", workstation, 0, kX64, 48), true},
        {"Windows 98 SE", Win9x(10, 2222, " A "), false},
        {"no version information", OSFacts(), false},
    };
    OSFactsScope scope;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        g_facts = c.facts;
        // Starts as the opposite of the expected answer, so a call that never wrote the flag would
        // fail the row in both directions.
        std::atomic<bool> supported{!c.supported};
        GetOSDescription(supported);
        EXPECT_EQ(c.supported, supported.load());
    }
    g_facts = Nt(5, 1, 2600, "Service Pack 3", workstation);
    std::atomic<bool> supported{false};
    EXPECT_STREQ("Microsoft Windows XP Professional Service Pack 3 (build 2600)",
                 GetOSDescription(supported));
    // The blanks around the A belong to the facts and must come through untrimmed, which is why
    // the expected text has two blanks before the A and one after it.
    g_facts = Win9x(10, 2222, " A ");
    EXPECT_STREQ("Microsoft Windows 98 SE Version 4.10 Build 2222  A ", GetOSDescription(supported))
        << "the short form where the long description declines";
}

// The two functions read the text differently. IsIEAbove5 takes the number before the dot, so "IE
// 60.1" is 60 and above 5. IEMajorVersionOf looks at one character: 6 gives 6, and the other rows
// give 8, version 5.5 and unreadable text among them.
TEST(BrowserVersion, MajorVersionAndTheFlagOfVersionsAbove5)
{
    const struct {
        const char* text;
        bool above5;
        int major;
    } cases[] = {
        {"IE 6.0.2900.5512", true, 6},
        {"IE 11.0.9600.16384", true, 8},
        {"IE 8.0.6001.18702", true, 8},
        {"IE 5.5.2600", false, 8},
        {"unknow", false, 8},
        {"IE 7", false, 8}, // no ".": no major version
        {"", false, 8},
        {"IE .6", false, 8},
        {"IE x6.0", false, 8},  // no leading digits: 0
        {"IE 60.1", true, 6},   // the major version is the character after "IE "
        {"IE 6abc.1", true, 6}, // leading digits only
        {"IE 99999999999.0", true, 8},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.above5, IsIEAbove5(c.text)) << c.text;
        EXPECT_EQ(c.major, IEMajorVersionOf(c.text)) << c.text;
    }
    // The machine's browser.
    std::atomic<bool> above5{false};
    // The installed browser is not known here, so no fixed text is expected. The functions that
    // read the machine are held against the ones tested above, given the same text.
    const CString text = GetIEVersionText(above5);
    EXPECT_EQ(GetIEVersionString(), text);
    EXPECT_EQ(IsIEAbove5(text), above5.load());
    EXPECT_EQ(IEMajorVersionOf(text), GetIEMajorVersion());
}

// The label is built from family, bitness and edition, and a part that is not recognised is left
// out: the server rows name no family, and an unknown edition leaves the blank before it at the
// end. 32位 appears only where the description says "32-bit"; plain XP gets no bitness. "x64"
// counts as 64 unless "32-" is there too.
TEST(ShortOSName, FamilyBitnessAndEditionFromTheDescription)
{
    const struct {
        const char* description;
        const char* label;
        int bits;
    } cases[] = {
        {"Microsoft Windows 7 Ultimate Edition, 64-bit Service Pack 1 (build 7601)", "Windows 7 64位 旗舰版",
         64},
        {"Microsoft Windows XP Professional Service Pack 3 (build 2600)", "Windows XP 专业版", 32},
        {"Microsoft Windows XP Professional x64 Edition Service Pack 2 (build 3790)",
         "Windows XP 64位 专业版", 64},
        {"Microsoft Windows Server 2008 Enterprise Edition, 64-bit Service Pack 2 (build 6002)",
         "Windows 64位 企业版", 64},
        {"Microsoft Windows Vista Home Premium Edition, 32-bit Service Pack 2 (build 6002)",
         "Windows Vista 32位 家庭版", 32},
        {"Microsoft Windows Vista Business Edition, 32-bit (build 6000)", "Windows Vista 32位 商业版", 32},
        {"Microsoft Windows 7 Home Basic Edition, 32-bit (build 7600)", "Windows 7 32位 家庭版", 32},
        {"Microsoft Windows Server 2003, Standard Edition Service Pack 2 (build 3790)", "Windows 标准版", 32},
        {"Microsoft Windows Server 2003, Enterprise x64 Edition (build 3790)", "Windows 64位 企业版", 64},
        {"Microsoft Windows Server 2008 Small Business Server, 64-bit (build 6001)", "Windows 64位 企业版",
         64},
        {"Microsoft Windows 2000 Advanced Server Service Pack 4 (build 2195)", "Windows 服务器版", 32},
        {"Microsoft Windows 8 Unknown, 64-bit (build 9200)", "Windows 8 64位 ", 64},
        {"Microsoft Unknown, x64 system, 32-bit (build 9600)", "Windows 32位 ", 32}, // "32-" wins
        {"Microsoft Windows 98 SE Version 4.10 Build 2222  A ", "Windows ", 32},
        {"", "Windows ", 32},
    };
    const int saved = g_nOSBits.load();
    for (const auto& c : cases) {
        // The function raises this global to 64 but does not lower it, so it is reset for each
        // row. Without that, the XP row would still read 64 from the Windows 7 row before it.
        g_nOSBits = 32;
        // A copy that can be written to, because the function strips the blanks from its argument
        // in place; the last check of the loop looks at that side effect.
        CString description = c.description;
        EXPECT_STREQ(c.label, GetShortOSName(description)) << c.description;
        EXPECT_EQ(c.bits, g_nOSBits.load()) << c.description;
        EXPECT_EQ(-1, description.Find(' ')) << "every blank removed: " << description.GetString();
    }
    // Only ever towards 64.
    g_nOSBits = 32;
    // The 64-bit description goes first on purpose: the 32-bit one after it must leave the global
    // at 64. In the other order the check would pass even if the value could be lowered.
    CString d64 = "Microsoft Windows 7 Ultimate Edition, 64-bit (build 7601)";
    CString d32 = "Microsoft Windows 7 Ultimate Edition, 32-bit (build 7601)";
    GetShortOSName(d64);
    GetShortOSName(d32);
    EXPECT_EQ(64, g_nOSBits.load());
    g_nOSBits = saved;
}

// The texts are eight hours ahead of UTC: 1709618828 is 06:07:08 UTC and reads 14:07:08. The lower
// limit is that of FILETIME, 1601-01-01 UTC, which is -11644473600; one second earlier gives an
// empty text. The last two rows are the ends of the 64-bit range, where adding an offset or
// scaling to 100 ns units would overflow, and they must give an empty text too.
TEST(TimeText, LocalTimeOfA64BitTime)
{
    const struct {
        long long t;
        const char* text;
    } cases[] = {
        {0, "1970-01-01 08:00:00"},
        {1709618828, "2024-03-05 14:07:08"},
        {2147483647, "2038-01-19 11:14:07"},
        {2147483648LL, "2038-01-19 11:14:08"}, // past 32-bit time
        {4102444799LL, "2100-01-01 07:59:59"},
        {-11644473600LL + 86400, "1601-01-02 08:00:00"},
        {-11644473601LL, ""}, // before the system's first day
        {1000000000000000LL, ""},
        {-9223372036854775807LL, ""},
        {9223372036854775807LL, ""},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(c.text, FormatTimeString(c.t)) << c.t;
}

BOOL g_bConnected = FALSE;
// The flags are set to agree with the result, so a caller sees the same state from either one.
BOOL WINAPI ScriptedConnectedState(LPDWORD pdwFlags, DWORD)
{
    *pdwFlags = g_bConnected ? INTERNET_CONNECTION_LAN : 0;
    return g_bConnected;
}

// The first row's portal would answer 500, yet the check passes with 0 requests: a connected state
// ends it before the portal is asked. A redirect to a login page fails like a 404, since only a
// 2xx answer shows that the portal itself was reached.
TEST(Network, PassesForTheConnectedStateOrAPortalAnswerOf2xx)
{
    const ConnectedStateQuery previous = SetConnectedStateQuery(ScriptedConnectedState);
    const struct {
        BOOL connected;
        std::vector<std::string> portal; // empty: a refused port
        bool passes;
        size_t requests;
    } cases[] = {
        {TRUE, {"http", "500"}, true, 0}, // connected: nothing is asked
        {FALSE, {"http", "200"}, true, 1},
        {FALSE, {"http", "204"}, true, 1},
        {FALSE, {"http", "302", "http://127.0.0.1/login"}, false, 1},
        {FALSE, {"http", "404"}, false, 1},
        {FALSE, {}, false, 0},
    };
    for (const auto& c : cases) {
        g_bConnected = c.connected;
        // Server and refused port are made anew for each row, so the request count starts at 0 and
        // the port is released at the end of the row.
        CProbeServer portal;
        CRefusedPort refused;
        int port = refused.Port();
        if (!c.portal.empty()) {
            ASSERT_TRUE(portal.Start(c.portal));
            port = portal.Port();
        }
        const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
        SetNetTestUrl(url.c_str());
        EXPECT_EQ(url, NetTestUrl().str());
        EXPECT_EQ(c.passes, CheckNetwork()) << url;
        // A row without a portal ran no server, so there is no request list to compare; its url
        // led to the refused port.
        if (!c.portal.empty()) {
            EXPECT_EQ(c.requests, portal.Requests().size()) << url;
        }
    }
    SetNetTestUrl(nullptr);
    EXPECT_EQ(g_strNetTestHost, NetTestUrl()) << "the edition's again";
    SetConnectedStateQuery(previous);
}

// The URL-cache header calls as the lookup seam gives them.
struct CHeaderScript {
    bool bHasGet = true;
    BOOL bGetResult = TRUE;
    DWORD dwGot = 0;
    bool bHasIncrement = true;
};
CHeaderScript g_header;
std::vector<std::string> g_headerCalls;

// The number is written even when the result is FALSE. The failing row has 7 here and expects
// "increment 14 from 0", so a caller that used the value of a failed read would be caught.
BOOL WINAPI ScriptedGetHeader(DWORD nIdx, LPDWORD lpdwData)
{
    g_headerCalls.push_back("get " + std::to_string(nIdx));
    *lpdwData = g_header.dwGot;
    return g_header.bGetResult;
}

BOOL WINAPI ScriptedIncrementHeader(DWORD nIdx, LPDWORD lpdwData)
{
    // The value is logged before it is raised, so the text shows what the caller passed in: its
    // own starting value or the one just read.
    g_headerCalls.push_back("increment " + std::to_string(nIdx) + " from " + std::to_string(*lpdwData));
    ++*lpdwData;
    return TRUE;
}

// The library the calls are looked up in, named while it is loaded.
std::string g_strLookedUpIn;
UrlCacheHeaderCalls ScriptedHeaderLookup(HMODULE hWininet)
{
    char path[MAX_PATH] = {};
    GetModuleFileNameA(hWininet, path, MAX_PATH);
    g_strLookedUpIn = path;
    UrlCacheHeaderCalls calls;
    calls.pfnGet = g_header.bHasGet ? ScriptedGetHeader : nullptr;
    calls.pfnIncrement = g_header.bHasIncrement ? ScriptedIncrementHeader : nullptr;
    return calls;
}

// The log pins down the order as well as the calls: the read comes first and its value feeds the
// increment. A missing or failed read does not stop the increment, which then starts from 0.
// Clearing reports success in all five rows, even with neither call available.
TEST(SslCache, HeaderItem14IsReadThenIncremented)
{
    const struct {
        const char* name;
        CHeaderScript script;
        std::vector<std::string> calls;
    } cases[] = {
        {"both calls", {true, TRUE, 7, true}, {"get 14", "increment 14 from 7"}},
        {"the read fails: from 0", {true, FALSE, 7, true}, {"get 14", "increment 14 from 0"}},
        {"no read: from 0", {false, TRUE, 7, true}, {"increment 14 from 0"}},
        {"no increment", {true, TRUE, 7, false}, {"get 14"}},
        {"neither", {false, TRUE, 7, false}, {}},
    };
    const UrlCacheHeaderLookup previous = SetUrlCacheHeaderLookup(ScriptedHeaderLookup);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        g_header = c.script;
        g_headerCalls.clear();
        g_strLookedUpIn.clear();
        EXPECT_TRUE(ClearSslCache());
        EXPECT_EQ(c.calls, g_headerCalls);
        // Compared without regard to case, because the loader and the path function may spell the
        // same Windows path differently.
        EXPECT_STRCASEEQ(SystemLibraryPath("wininet.dll").GetString(), g_strLookedUpIn.c_str())
            << "wininet of the system folder";
    }
    SetUrlCacheHeaderLookup(previous);
}

// Wine's GetUrlCacheHeaderData ends the process: the program's own lookup finds
// neither call there, and a whole clearing runs through.
TEST(SslCache, UnderWineNeitherHeaderCallIsMade)
{
    // What follows holds under Wine only; on another system the test fails here and goes no
    // further.
    ASSERT_TRUE(IsRunningOnWine());
    HMODULE hWininet = LoadLibraryA(SystemLibraryPath("wininet.dll"));
    ASSERT_NE(nullptr, hWininet);
    const UrlCacheHeaderCalls calls = LookUpUrlCacheHeaderCalls(hWininet);
    EXPECT_EQ(nullptr, calls.pfnGet);
    EXPECT_EQ(nullptr, calls.pfnIncrement);
    // Shows that the null pointers above are the lookup's own decision: the export can be found,
    // so a plain GetProcAddress would have returned it.
    ASSERT_NE(nullptr, GetProcAddress(hWininet, "GetUrlCacheHeaderData")) << "the stub is there";
    FreeLibrary(hWininet);
    // Runs with the program's own lookup, which the previous test has put back. If the header call
    // were made here, the whole test program would end instead of one check failing.
    EXPECT_TRUE(ClearSslCache());
}

} // namespace
