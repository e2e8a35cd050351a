/*
 * Checks how Windows versions are identified, first from made-up facts and then in child processes
 * running under Wine's version emulation. An OSFacts record holds the answers the system would
 * give; OSVersion turns it into an id, a name and a version text, and GetOSDisplayString builds a
 * longer description or declines. GetOSNameString uses the description where there is one and
 * otherwise joins name and version. The child tests follow the same path with real system answers,
 * which come back as lines of name=value text.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <sstream>

#include "ChildProcess.h"
#include "checks/system/OSVersion.h"
#include "support/OSFacts.h"

using namespace testing_support;

namespace {

// A zero return becomes "<declined>", so the table can tell a refusal from an empty description.
std::string Display(const OSFacts& f)
{
    char buffer[260] = {};
    return GetOSDisplayString(f, buffer) ? std::string(buffer) : std::string("<declined>");
}

struct Row {
    const char* label;
    // Nt takes major and minor version, build, service pack, product type (1 workstation, 2 domain
    // controller, 3 server), suite bits, processor and product number. Win9x takes the minor
    // version, build and service text.
    OSFacts facts;
    // Follows the version and not the edition: 5.2 gives 10 for a server and for Windows XP x64
    // alike, and 6.1, 6.2 and 10.0 all give 12.
    int id;
    const char* name;
    // An empty service pack leaves two spaces before the build on NT systems. For Windows 9x the
    // build is the low 16 bits of the number: 0x040A08AE ends in 0x08AE, which is 2222.
    const char* version;
    // Can differ from the short name. A 5.2 workstation on x64 is "Windows Server 2003
    // Professional" by name but "Windows XP Professional x64 Edition" here. NT 4 and the Windows
    // 9x systems get no description at all.
    const char* display;
};

} // namespace

TEST(OSIdentification, FactsTable)
{
    // Bits of the suite mask in the Windows version record. They can be set together, and then the
    // order of the tests decides: compute with datacenter is described as Compute Cluster but
    // named DataCenter.
    const WORD personal = 0x200, datacenter = 0x80, enterprise = 0x2, blade = 0x400, compute = 0x4000;
    // The rows come in near pairs that differ in one fact, so a failure points at the fact that
    // was misread. Product numbers matter only from 6.0 on, and a number without a match reads
    // "Unknown" in the description, as 48 does for Windows 7.
    const Row rows[] = {
        {"Windows 7 Ultimate x64 SP1", Nt(6, 1, 7601, "Service Pack 1", 1, 0x100, kX64, 1), 12,
         "Microsoft Windows seven Professional", "Version 6.1 Service Pack 1 (Build 7601)",
         "Microsoft Windows 7 Ultimate Edition, 64-bit Service Pack 1 (build 7601)"},
        {"Windows 7 Professional (type 48)", Nt(6, 1, 7601, "Service Pack 1", 1, 0, kX86, 48), 12,
         "Microsoft Windows seven Professional", "Version 6.1 Service Pack 1 (Build 7601)",
         "Microsoft Windows 7 Unknown, 32-bit Service Pack 1 (build 7601)"},
        {"Windows XP Professional", Nt(5, 1, 2600, "Service Pack 3", 1), 9,
         "Microsoft Windows XP Professional", "Version 5.1 Service Pack 3 (Build 2600)",
         "Microsoft Windows XP Professional Service Pack 3 (build 2600)"},
        {"Windows XP Home", Nt(5, 1, 2600, "", 1, personal), 9, "Microsoft Windows XP Personal",
         "Version 5.1  (Build 2600)", "Microsoft Windows XP Home Edition (build 2600)"},
        {"Windows XP Professional x64", Nt(5, 2, 3790, "Service Pack 2", 1, 0, kX64), 10,
         "Microsoft Windows Server 2003 Professional", "Version 5.2 Service Pack 2 (Build 3790)",
         "Microsoft Windows XP Professional x64 Edition Service Pack 2 (build 3790)"},
        {"Server 2003 Enterprise", Nt(5, 2, 3790, "Service Pack 2", 3, enterprise), 10,
         "Microsoft Windows Server 2003 Advanced Server", "Version 5.2 Service Pack 2 (Build 3790)",
         "Microsoft Windows Server 2003, Enterprise Edition Service Pack 2 (build 3790)"},
        {"Server 2003 Web", Nt(5, 2, 3790, "", 3, blade), 10, "Microsoft Windows Server 2003 Server",
         "Version 5.2  (Build 3790)", "Microsoft Windows Server 2003, Web Edition (build 3790)"},
        {"Server 2003 compute cluster wins over datacenter", Nt(5, 2, 3790, "", 3, compute | datacenter), 10,
         "Microsoft Windows Server 2003 DataCenter Server", "Version 5.2  (Build 3790)",
         "Microsoft Windows Server 2003, Compute Cluster Edition (build 3790)"},
        {"Server 2003 Itanium datacenter", Nt(5, 2, 3790, "", 3, datacenter, kIa64), 10,
         "Microsoft Windows Server 2003 DataCenter Server", "Version 5.2  (Build 3790)",
         "Microsoft Windows Server 2003, Datacenter Edition for Itanium-based Systems (build 3790)"},
        {"Server 2003 x64 standard", Nt(5, 2, 3790, "", 3, 0, kX64), 10,
         "Microsoft Windows Server 2003 Server", "Version 5.2  (Build 3790)",
         "Microsoft Windows Server 2003, Standard x64 Edition (build 3790)"},
        {"Storage Server 2003", Nt(5, 2, 3790, "", 3, 0x2000), 10, "Microsoft Windows Server 2003 Server",
         "Version 5.2  (Build 3790)", "Microsoft Windows Storage Server 2003Standard Edition (build 3790)"},
        {"Domain controller 2003", Nt(5, 2, 3790, "", 2), 10, "Microsoft Windows Server 2003",
         "Version 5.2  (Build 3790)", "Microsoft Windows Server 2003, Standard Edition (build 3790)"},
        {"Windows 2000 Professional", Nt(5, 0, 2195, "Service Pack 4", 1), 8,
         "Microsoft Windows 2000 Professional", "Version 5.0 Service Pack 4 (Build 2195)",
         "Microsoft Windows 2000 Professional Service Pack 4 (build 2195)"},
        {"Windows 2000 Advanced Server", Nt(5, 0, 2195, "", 3, enterprise), 8,
         "Microsoft Windows 2000 Advanced Server", "Version 5.0  (Build 2195)",
         "Microsoft Windows 2000 Advanced Server (build 2195)"},
        {"Vista Home Premium", Nt(6, 0, 6002, "Service Pack 2", 1, 0, kX86, 3), 11,
         "Microsoft Windows Vista Home Premium", "Version 6.0 Service Pack 2 (Build 6002)",
         "Microsoft Windows Vista Home Premium Edition, 32-bit Service Pack 2 (build 6002)"},
        {"Vista with an unlisted product", Nt(6, 0, 6002, "", 1, 0, kX86, 11), 11, "Microsoft Windows Vista",
         "Version 6.0  (Build 6002)", "Microsoft Windows Vista Starter Edition, 32-bit (build 6002)"},
        {"Server 2008 datacenter", Nt(6, 0, 6001, "Service Pack 1", 3, datacenter, kX64, 8), 11,
         "Microsoft Windows Vista DataCenter Server", "Version 6.0 Service Pack 1 (Build 6001)",
         "Microsoft Windows Server 2008 Datacenter Edition, 64-bit Service Pack 1 (build 6001)"},
        {"NT 6.2", Nt(6, 2, 9200, "", 1, 0, kX64, 48), 12,
         "Unknown Windows version, but above Windows 7 Professional", "Version 6.2  (Build 9200)",
         "Microsoft Unknown, 64-bit (build 9200)"},
        {"NT 10 reported as such", Nt(10, 0, 19045, "", 1, 0, kX64, 48), 12,
         "Unknown Windows version, but above Windows 7 Professional", "Version 10.0  (Build 19045)",
         "Microsoft  (build 19045)"},
        {"NT 4", Nt(4, 0, 1381, "Service Pack 6", 1), 2, "Microsoft Windows NT Professional",
         "Version 4.0 Service Pack 6 (Build 1381)", "<declined>"},
        {"Windows 98 SE", Win9x(10, 0x040A08AE, " A "), 6, "Microsoft Windows 98 SE",
         "Version 4.10 Build 2222  A ", "<declined>"},
        {"Windows 98", Win9x(10, 0x040A07CE, ""), 5, "Microsoft Windows 98", "Version 4.10 Build 1998 ",
         "<declined>"},
        {"Windows 95 OSR2", Win9x(0, 0x04000457, " B"), 4, "Microsoft Windows 95 OSR2",
         "Version 4.0 Build 1111  B", "<declined>"},
        {"Windows 95", Win9x(0, 950, ""), 3, "Microsoft Windows 95", "Version 4.0 Build 950 ", "<declined>"},
        {"Windows Me", Win9x(90, 3000, " "), 7, "Microsoft Windows Me", "Version 4.90 Build 3000  ",
         "<declined>"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.label);
        OSVersion os(r.facts);
        EXPECT_EQ(r.id, os.m_nOSId);
        EXPECT_STREQ(r.name, os.m_strName);
        EXPECT_STREQ(r.version, os.m_strVersion);
        // Version 6.2 is described as "Unknown" but keeps its bitness, while 10.0 gets neither a
        // name nor a bitness, only the build. Callers that look for ", 64-bit" in the text depend
        // on this difference.
        EXPECT_EQ(r.display, Display(r.facts));
        const std::string shown = GetOSNameString(r.facts).str();
        // Without a description the shown text is name, one space and version; with one, it is the
        // description alone.
        if (std::string(r.display) == "<declined>")
            EXPECT_EQ(std::string(r.name) + " " + r.version, shown);
        else
            EXPECT_EQ(r.display, shown);
    }
}

TEST(OSIdentification, Win32sAndUnknownPlatforms)
{
    OSFacts f = Nt(3, 1, 0, "", 1);
    // Only the platform is changed and the version numbers stay, so the platform alone must decide
    // the result.
    f.vi.dwPlatformId = VER_PLATFORM_WIN32s;
    OSVersion win32s(f);
    EXPECT_EQ(1, win32s.m_nOSId);
    EXPECT_STREQ("Microsoft Win32s", win32s.m_strName);
    EXPECT_STREQ("", win32s.m_strVersion);

    // No Windows platform has the number 7. The id is 0, as after a failed query, but the texts
    // then say "Unknown" and are not empty.
    f.vi.dwPlatformId = 7;
    OSVersion unknown(f);
    EXPECT_EQ(0, unknown.m_nOSId);
    EXPECT_STREQ("Unknown", unknown.m_strName);
    EXPECT_STREQ("Unknown", unknown.m_strVersion);
}

TEST(OSIdentification, FailedVersionQueriesLeaveNothingIdentified)
{
    OSFacts f; // both queries failed
    OSVersion os(f);
    EXPECT_FALSE(os.m_bValid);
    EXPECT_EQ(0, os.m_nOSId);
    EXPECT_TRUE(os.m_strName.IsEmpty());
    // Filled beforehand to show that a refusal leaves the caller's buffer as it was.
    char buffer[260] = "untouched";
    EXPECT_EQ(0, GetOSDisplayString(f, buffer));
    EXPECT_STREQ("untouched", buffer);
    // An empty name and an empty version still have the joining space between them.
    EXPECT_STREQ(" ", GetOSNameString(f));
}

TEST(OSIdentification, WithoutTheExtendedRecordTheEditionComesFromProductOptions)
{
    const struct {
        const char* type;
        const char* name;
    } cases[] = {{"WinNT", "Microsoft Windows 2000 Professional"},
                 {"LANMANNT", "Microsoft Windows 2000 Server"},
                 {"ServerNT", "Microsoft Windows 2000 Advanced Server"},
                 {"other", "Microsoft Windows 2000"}};
    for (const auto& c : cases) {
        // The facts say workstation in every case, yet the expected edition changes with the
        // product options text. That shows the product type field is not used when the extended
        // query has failed. A text that is not recognised adds no edition.
        OSFacts f = Nt(5, 0, 2195, "", 1);
        f.bExtendedQueryOk = false;
        f.bPlainQueryOk = true;
        f.bProductOptionsRead = true;
        f.strProductOptionsType = c.type;
        OSVersion os(f);
        EXPECT_STREQ(c.name, os.m_strName) << c.type;
        EXPECT_EQ("<declined>", Display(f)); // the long form needs the extended record
    }
}

TEST(OSIdentification, MissingProductInfoGivesNoVistaSuffix)
{
    // Product number 3 gives "Home Premium" in the table above; here the same facts lose it.
    OSFacts f = Nt(6, 0, 6002, "", 1, 0, kX86, 3);
    f.bHasProductInfo = false;
    // Both product lookups are switched off and their numbers cleared, so neither can supply the
    // edition. The name then ends after "Vista", while the description fills the place with
    // "Unknown".
    f.bProductInfoOk = f.bProductInfo60Ok = false;
    f.dwProductType = f.dwProductType60 = 0;
    OSVersion os(f);
    EXPECT_STREQ("Microsoft Windows Vista", os.m_strName);
    EXPECT_EQ("Microsoft Windows Vista Unknown, 32-bit (build 6002)", Display(f));
}

namespace {

// Splits at the first equals sign, so a value may contain further ones. Lines without a sign are
// skipped, and a repeated name keeps its last value.
std::map<std::string, std::string> ParseFields(const std::string& out)
{
    std::map<std::string, std::string> fields;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        // getline removes only the line feed. A carriage return left in place would make the id
        // "6\r" and fail each comparison.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const size_t eq = line.find('=');
        if (eq != std::string::npos)
            fields[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return fields;
}

// Runs the child under Wine's emulation of a Windows version, set for its file name only.
std::map<std::string, std::string> RunUnderVersion(const std::string& version,
                                                   const std::string& child = "checks_child.exe")
{
    // The version is part of the file name, so each emulated version has its own copy and its own
    // Wine setting, and other programs keep theirs.
    const std::string exeName = "osprobe_" + version + "_" + child;
    const std::string path = testing_support::CopyChildAs(exeName, child);
    const std::string key = "Software\\Wine\\AppDefaults\\" + exeName;
    HKEY h = nullptr;
    // The setting has to exist before the child starts, because the child gets its Windows version
    // from it.
    RegCreateKeyExA(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr);
    // The size counts the terminating zero, as a REG_SZ value should.
    RegSetValueExA(h, "Version", 0, REG_SZ, reinterpret_cast<const BYTE*>(version.c_str()),
                   static_cast<DWORD>(version.size() + 1));
    RegCloseKey(h);
    const std::string out = testing_support::RunChild(path, "osinfo");
    // RunChild has returned the output by now, so the setting and the copy can go and nothing is
    // left for a later run.
    RegDeleteKeyA(HKEY_CURRENT_USER, key.c_str());
    DeleteFileA(path.c_str());
    return ParseFields(out);
}

} // namespace

TEST(OSIdentificationUnderWine, EachEmulatedWindowsVersionIsIdentified)
{
    // The display field begins with 0: for win98, which has no long description, and with 1: for
    // the rest. Vista alone uses the Local namespace. The secattr value is the length of the
    // security attributes: 12 is three 4-byte fields in a 32-bit program, and 0 means none are
    // used.
    const struct {
        const char* version;
        const char* id;
        const char* nameStart;
        const char* displayStart;
        const char* ns;
        const char* secattr;
    } cases[] = {
        {"win98", "6", "Microsoft Windows 98 SE", "0:", "", "0"},
        {"winxp", "9", "Microsoft Windows XP", "1:Microsoft Windows XP Professional", "Global\\", "12"},
        {"win2003", "10", "Microsoft Windows Server 2003", "1:Microsoft Windows Server 2003", "Global\\",
         "12"},
        {"vista", "11", "Microsoft Windows Vista", "1:Microsoft Windows Vista ", "Local\\", "12"},
        {"win7", "12", "Microsoft Windows seven", "1:Microsoft Windows 7 ", "Global\\", "12"},
        {"win10", "12", "Unknown Windows version, but above Windows 7", "1:Microsoft ", "Global\\", "12"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        auto f = RunUnderVersion(c.version);
        EXPECT_EQ(c.id, f["id"]);
        // A find result of 0 means the text starts this way. Only the start is compared, since the
        // edition and build that follow depend on the emulation.
        EXPECT_EQ(0u, f["name"].find(c.nameStart)) << f["name"];
        EXPECT_EQ(0u, f["display"].find(c.displayStart)) << f["display"];
        EXPECT_EQ(c.ns, f["namespace"]);
        EXPECT_EQ(c.secattr, f["secattr"]);
    }
}

TEST(OSIdentificationUnderWine, SixtyFourBitSystemsCarryTheBitnessInTheDescription)
{
    // The test prefix is a 64-bit Windows: the native architecture is x64 even for
    // this 32-bit program.
    for (const char* version : {"win7", "win10"}) {
        auto f = RunUnderVersion(version);
        // Any position will do, because the words before the label differ between the two
        // versions.
        EXPECT_NE(std::string::npos, f["display"].find(", 64-bit")) << version << ": " << f["display"];
    }
}

TEST(OSIdentificationUnderWine, WithTheProgramsManifestWindows10KeepsTheBitnessLabel)
{
    // The manifest declares no Windows 8.1/10 compatibility, so the system reports
    // NT 6.2 and the description keeps its bitness.
    auto f = RunUnderVersion("win10", "checks_child_manifest.exe");
    EXPECT_EQ("12", f["id"]);
    // The same name as in the "NT 6.2" row of the facts table.
    EXPECT_EQ("Unknown Windows version, but above Windows 7 Professional", f["name"]);
    EXPECT_NE(std::string::npos, f["display"].find(", 64-bit")) << f["display"];
    // Explains the label found above: it depends on 6.2 being reported, since facts of version
    // 10.0 give a description without bitness.
    EXPECT_NE(std::string::npos, f["version"].find("Version 6.2")) << f["version"];
}
