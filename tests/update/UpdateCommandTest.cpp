// The online update end to end: the command against the update server on 127.0.0.1,
// with the signed test packages, the middleware's product key and the test CA in the
// root store. What the page is told, what the server was asked, what ran and what is
// left on disk.
#include <winsock2.h>

#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "checks/commands/CommandContext.h"
#include "checks/commands/UpdateCommand.h"
#include "checks/state/KeyDriverConfig.h"
#include "checks/state/KeyTypeState.h"
#include "checks/system/TempProgram.h"
#include "doubles/RecordingSink.h"
#include "net/ProbeServer.h"
#include "support/TestFiles.h"
#include "update/UpdateFixture.h"

using testing_support::ReadWholeFile;
using testing_support::TempFile;
using testing_support::TestProgramDir;
using testing_support::WriteWholeFile;

namespace {

using Strings = std::vector<std::string>;

// The addresses for KEYTYPE_QKEY, the type SetUp selects; StartServer serves them and the tests
// expect them among the requests.
const char kQKeyVersionPath[] = "/bankremote/MVBK/Version_2G.ini";
const char kQKeyPackagePath[] = "/bankremote/MVBK/NVQ-KEY_MVBK_CK.dat";

// Each triple ends in 1 while the update is still under way; the closing one, built by Final, ends
// in 0.
const std::string kTitle = "UpdateDriver|TITLE_UPDATE|1";
const std::string kBeforeIni = "UpdateDriver|before_download_ini|1";
const std::string kIniDone = "UpdateDriver|download_ini_success|1";
const std::string kBeforeExe = "UpdateDriver|before_download_exe|1";
const std::string kBeforeRun = "UpdateDriver|before_run_exe|1";

// The outcome triple: Final("UPDATE0") gives "UpdateDriver|UPDATE0|0".
std::string Final(const char* pszId)
{
    return std::string("UpdateDriver|") + pszId + "|0";
}

// The whole run of an update that gets as far as running its package.
Strings RanTo(const char* pszId)
{
    // A package refused at the last moment yields the same list as one that ran, since
    // before_run_exe is sent in both cases; the marker file tells them apart.
    return {kTitle, kBeforeIni, kIniDone, kBeforeExe, kBeforeRun, Final(pszId)};
}

std::string VersionFile(const std::string& version)
{
    // The doubled backslashes put \r\n into the route as visible characters, not as real line
    // breaks.
    return "text:[version]\\r\\nversion=" + version + "\\r\\n";
}

std::string Route(const std::string& path, const std::string& how, const std::string& body)
{
    // The middle field is a status such as "200" or "404", or a behaviour: "short" cuts the body
    // and "hang" never answers. The body starts with "text:" for literal content or "file:" for a
    // file.
    return path + "|" + how + "|" + body;
}

std::string ServedPackage(const std::string& name)
{
    // The server is given the host's form of the path, with forward slashes and no drive letter,
    // unlike PackagePath.
    return "file:" + PackageHostPath(name);
}

std::string Get(const std::string& path)
{
    return "GET " + path;
}

// The requests the server saw, without their user agent.
Strings Paths(CProbeServer& server)
{
    Strings paths;
    // Cutting at the last blank drops the user agent: "GET /a agent" becomes "GET /a". This relies
    // on the agent itself having no blank.
    for (const std::string& request : server.Requests())
        paths.push_back(request.substr(0, request.rfind(' ')));
    return paths;
}

bool Exists(const std::wstring& path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// What the temporary-program hook saw: the package's path as it was written.
std::vector<std::wstring> g_written;
// A package to put in place of the downloaded one after it is written, before it is held.
std::string g_swapWith;
// What another process could still do to the held package just before it starts.
Strings g_allowedWhileHeld;

// Called at the stages of a temporary program's life; it talks to the tests through the globals
// above, which SetUp empties.
void RecordingHook(TempProgramStage stage, const std::wstring& path)
{
    // "Require.exe" has 11 characters. The length is tested first because size() - 11 is unsigned
    // and would wrap around for a shorter path.
    const bool bPackage = path.size() >= 11 && path.compare(path.size() - 11, 11, L"Require.exe") == 0;
    if (!bPackage)
        return;
    if (stage == TempProgramStage::Written) {
        g_written.push_back(path);
        // Overwrites the finished download while nothing holds it yet, which is the moment the
        // swap test is about.
        if (!g_swapWith.empty())
            WriteWholeFile(NarrowFromWide(path.c_str(), CP_ACP).str(), g_swapWith);
    }
    if (stage == TempProgramStage::Held) {
        // A real program serves as the replacement when the possible changes to the held file are
        // tried out.
        const std::wstring other = WideFromNarrow(PackagePath("unsigned.exe").c_str(), CP_ACP);
        for (const std::string& change : testing_support::ChangesAllowedTo(path, other))
            g_allowedWhileHeld.push_back(change);
    }
}

class UpdateCommand : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { s_pRootCa = new CTestRootCa; }
    static void TearDownTestSuite()
    {
        delete s_pRootCa;
        s_pRootCa = nullptr;
    }

    void SetUp() override
    {
        ASSERT_TRUE(s_pRootCa->Installed()) << "the test CA is not in the root store";
        // Key type and active profile are globals of the process, so they are saved before the
        // test changes them and put back in TearDown.
        m_nSavedKeyType = g_nKeyType.load();
        m_pSavedProfile = g_pActiveKeyTypeInfo.load();
        g_nKeyType = KEYTYPE_QKEY;
        g_written.clear();
        g_swapWith.clear();
        g_allowedWhileHeld.clear();
        SetTempProgramHook(RecordingHook);
        // This installed version satisfies a required 10230614 but not 10230615, which is why the
        // tests serve the latter when they want a download.
        ASSERT_TRUE(SetInstalledVersion(g_driverConfigQKey.szProductKey, "1.0.23.0614"));
    }
    void TearDown() override
    {
        // Unhooked first, so that no later temporary program reaches this fixture's recorder.
        SetTempProgramHook(nullptr);
        RemoveProductKey(g_driverConfigQKey.szProductKey);
        g_nKeyType = m_nSavedKeyType;
        g_pActiveKeyTypeInfo = m_pSavedProfile;
    }

    // The command on this thread against the server; the triples it sent.
    Strings RunUpdate(CProbeServer& server)
    {
        // Sink, context and command are new for each run, so the triples returned belong to this
        // run alone.
        CRecordingSink sink;
        CCommandContext context;
        CUpdateCommand command(sink, context);
        // Has to come before UpdateDriver, so that the requests go to the local server.
        command.UseServer(server.Url("").c_str());
        // The return value is 0 for failed updates as well; how the update went is read from the
        // triples.
        EXPECT_EQ(0, command.UpdateDriver());
        // COM was let go on the way out: this thread is not initialised any more.
        const HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        // On a thread that is still initialised the call would answer S_FALSE or
        // RPC_E_CHANGED_MODE. S_FALSE counts as success and needs its own CoUninitialize, hence
        // SUCCEEDED below.
        EXPECT_EQ(S_OK, hr) << "COM still initialised after the update";
        if (SUCCEEDED(hr))
            CoUninitialize();
        return sink.Triples();
    }

    // A server for the version file and the package of key type 12.
    testing::AssertionResult StartServer(CProbeServer& server, const std::string& version,
                                         const std::string& package = "signed.exe",
                                         const std::string& how = "200")
    {
        // The version file is always sent with 200 here; the parameter "how" applies to the
        // package. Tests that need a faulty version file start the server themselves.
        return server.Start({Route(kQKeyVersionPath, "200", VersionFile(version)),
                             Route(kQKeyPackagePath, how, ServedPackage(package))});
    }

    // Nothing of the run is left: the package that was written is gone with its folder.
    void ExpectNothingLeft()
    {
        // Walks the paths the hook recorded, so it has something to check only when a package was
        // written. Cutting at the last backslash gives the folder.
        for (const std::wstring& path : g_written) {
            EXPECT_FALSE(Exists(path)) << "the package is still there";
            EXPECT_FALSE(Exists(path.substr(0, path.rfind(L'\\')))) << "its folder is still there";
        }
    }

    static CTestRootCa* s_pRootCa;
    int m_nSavedKeyType = KEYTYPE_NONE;
    const KeyTypeInfo* m_pSavedProfile = nullptr;
};

CTestRootCa* UpdateCommand::s_pRootCa = nullptr;

} // namespace

TEST_F(UpdateCommand, InstalledVersionDecidesWhetherThePackageIsFetched)
{
    const struct {
        const char* installed;
        const char* required;
        bool fetched;
    } cases[] = {
        {"1.0.23.0614", "10230614", false}, {"1.0.23.614", "10230614", false},
        {"1.2.22.0623", "10230614", false}, {"1.0.23.0614", "10230615", true},
        {"1.0.23.0614", "1023061a", true},  {"1.0.5.614", "10230614", true},
    };
    for (const auto& c : cases) {
        // Replaces the version SetUp wrote, since each row starts from its own installation.
        ASSERT_TRUE(SetInstalledVersion(g_driverConfigQKey.szProductKey, c.installed));
        CMarker marker(1);
        CProbeServer server;
        ASSERT_TRUE(StartServer(server, c.required));
        const Strings triples = RunUpdate(server);
        if (c.fetched) {
            EXPECT_EQ(RanTo("UPDATE0"), triples) << c.installed << " against " << c.required;
            // The order matters as well: the version file is asked for first, and the package
            // after it.
            EXPECT_EQ((Strings{Get(kQKeyVersionPath), Get(kQKeyPackagePath)}), Paths(server)) << c.installed;
            EXPECT_EQ(1u, marker.Lines().size()) << c.installed;
        } else {
            // With a sufficient version the update ends after the version file: no package step is
            // announced and no package is requested.
            EXPECT_EQ((Strings{kTitle, kBeforeIni, kIniDone, Final("VERSION0")}), triples)
                << c.installed << " against " << c.required;
            EXPECT_EQ(Strings{Get(kQKeyVersionPath)}, Paths(server)) << c.installed;
            EXPECT_TRUE(marker.Lines().empty()) << c.installed;
        }
    }
}

TEST_F(UpdateCommand, ExitCodeOfThePackageIsTheOutcome)
{
    // The package's exit code decides the outcome: of these, 4 is reported as UPDATE3, while 0, 1
    // and 5 count as done.
    const struct {
        int exitCode;
        const char* outcome;
    } cases[] = {{0, "UPDATE0"}, {1, "UPDATE0"}, {4, "UPDATE3"}, {5, "UPDATE0"}};
    for (const auto& c : cases) {
        // Created before the run, because the package inherits the environment as it stands when
        // it starts.
        CMarker marker(c.exitCode);
        CProbeServer server;
        ASSERT_TRUE(StartServer(server, "10230615"));
        EXPECT_EQ(RanTo(c.outcome), RunUpdate(server)) << "exit " << c.exitCode;
        const Strings lines = marker.Lines();
        // Fatal, since lines[0] is read below.
        ASSERT_EQ(1u, lines.size()) << "exit " << c.exitCode;
        // It ran from the folder the package was written to, by its quoted path alone.
        ASSERT_EQ(1u, g_written.size());
        const std::string self = NarrowFromWide(g_written.back().c_str(), CP_ACP).str();
        EXPECT_EQ(self, MarkerField(lines[0], "self"));
        EXPECT_EQ("\"" + self + "\"", MarkerField(lines[0], "cmd"));
        // The inner rfind finds the backslash before the file name, the outer one the backslash
        // before its folder. For C:\T\dir\Require.exe these are at 8 and 4, and the first five
        // characters, C:\T\, remain.
        EXPECT_EQ(TempFile(""), self.substr(0, self.rfind('\\', self.rfind('\\') - 1) + 1))
            << "a folder right under the temporary folder";
        ExpectNothingLeft();
        // The next row again expects exactly one recorded path.
        g_written.clear();
    }
}

TEST_F(UpdateCommand, MissingProductKeyCountsAsOlder)
{
    // Takes away the key SetUp wrote. The server then asks for 00000000, the lowest version, and
    // the package is still fetched: a missing key is not read as version zero.
    RemoveProductKey(g_driverConfigQKey.szProductKey);
    CMarker marker(0);
    CProbeServer server;
    ASSERT_TRUE(StartServer(server, "00000000"));
    EXPECT_EQ(RanTo("UPDATE0"), RunUpdate(server));
    EXPECT_EQ((Strings{Get(kQKeyVersionPath), Get(kQKeyPackagePath)}), Paths(server));
    EXPECT_EQ(1u, marker.Lines().size());
}

TEST_F(UpdateCommand, KeyTypeChoosesTheAddresses)
{
    // With a key type set, no profile is needed. With KEYTYPE_NONE the active profile supplies the
    // addresses, and two different profiles show that it is really consulted.
    const struct {
        int keyType;
        const KeyTypeInfo* activeProfile;
        const char* versionPath;
        const char* packagePath;
    } cases[] = {
        {KEYTYPE_QKEY, nullptr, kQKeyVersionPath, kQKeyPackagePath},
        {KEYTYPE_480AUTO, nullptr, "/bankremote/MVBK/Version_1G.ini", "/bankremote/MVBK/480Auto_CK.dat"},
        {KEYTYPE_QP, nullptr, "/bankremote/tsbank/version_QP.ini",
         "/bankremote/tsbank/TSBank_NVQKEY_CK_QP.dat"},
        // No key: the profile that is active, whatever it is.
        {KEYTYPE_NONE, &g_keyTypeInfo480Auto, "/bankremote/MVBK/Version_1G.ini",
         "/bankremote/MVBK/480Auto_CK.dat"},
        {KEYTYPE_NONE, &g_keyTypeInfoQKey, kQKeyVersionPath, kQKeyPackagePath},
    };
    for (const auto& c : cases) {
        g_nKeyType = c.keyType;
        g_pActiveKeyTypeInfo = c.activeProfile;
        // A version no installation meets; the package is not there.
        CProbeServer server;
        // The package has no route, so its download fails with UPDATE2, but the request is still
        // recorded and its address can be checked. As nothing runs, no marker is needed.
        ASSERT_TRUE(server.Start({Route(c.versionPath, "200", VersionFile("ffffffff"))}));
        EXPECT_EQ((Strings{kTitle, kBeforeIni, kIniDone, kBeforeExe, Final("UPDATE2")}), RunUpdate(server))
            << c.keyType;
        EXPECT_EQ((Strings{Get(c.versionPath), Get(c.packagePath)}), Paths(server)) << c.keyType;
    }
}

TEST_F(UpdateCommand, KeyTypeWithoutAddressesFailsRightAfterTheFirstStep)
{
    // An active profile does not stand in for a key type that has no addresses of its own:
    // KEYTYPE_ZKEY fails although the Q key profile is active. A key type of 0 is not KEYTYPE_NONE
    // and fails in the same way.
    const struct {
        int keyType;
        const KeyTypeInfo* activeProfile;
    } cases[] = {{KEYTYPE_ZKEY, &g_keyTypeInfoQKey}, {KEYTYPE_NONE, nullptr}, {0, &g_keyTypeInfoQKey}};
    for (const auto& c : cases) {
        g_nKeyType = c.keyType;
        g_pActiveKeyTypeInfo = c.activeProfile;
        CProbeServer server;
        // The server could deliver a complete update for the Q key, so a wrong fallback to its
        // addresses would show up as requests.
        ASSERT_TRUE(StartServer(server, "ffffffff"));
        EXPECT_EQ((Strings{kTitle, kBeforeIni, Final("UPDATE2")}), RunUpdate(server)) << c.keyType;
        EXPECT_TRUE(Paths(server).empty()) << c.keyType;
    }
}

TEST_F(UpdateCommand, OnlyStatus200IsADownload)
{
    // The bodies sent with 404 or 203 are valid in themselves, so the status alone can cause the
    // refusal. A failed version download ends before download_ini_success; a failed package
    // download ends after before_download_exe. A version file that arrives whole but lacks the key
    // passes the first step and then fails without a package request.
    const struct {
        const char* what;
        std::string versionRoute;
        std::string packageRoute;
        Strings triples;
        Strings requests;
    } cases[] = {
        {"a version file sent with 404",
         Route(kQKeyVersionPath, "404", VersionFile("10230615")),
         Route(kQKeyPackagePath, "200", ServedPackage("signed.exe")),
         {kTitle, kBeforeIni, Final("UPDATE2")},
         {Get(kQKeyVersionPath)}},
        {"a signed package sent with 404",
         Route(kQKeyVersionPath, "200", VersionFile("10230615")),
         Route(kQKeyPackagePath, "404", ServedPackage("signed.exe")),
         {kTitle, kBeforeIni, kIniDone, kBeforeExe, Final("UPDATE2")},
         {Get(kQKeyVersionPath), Get(kQKeyPackagePath)}},
        {"a version file sent with 203",
         Route(kQKeyVersionPath, "203", VersionFile("10230615")),
         Route(kQKeyPackagePath, "200", ServedPackage("signed.exe")),
         {kTitle, kBeforeIni, Final("UPDATE2")},
         {Get(kQKeyVersionPath)}},
        {"a package cut short",
         Route(kQKeyVersionPath, "200", VersionFile("10230615")),
         Route(kQKeyPackagePath, "short", ServedPackage("signed.exe")),
         {kTitle, kBeforeIni, kIniDone, kBeforeExe, Final("UPDATE2")},
         {Get(kQKeyVersionPath), Get(kQKeyPackagePath)}},
        // Cut before its last line, it would ask for an older version.
        {"a version file cut short",
         Route(kQKeyVersionPath, "short", VersionFile("10230615")),
         Route(kQKeyPackagePath, "200", ServedPackage("signed.exe")),
         {kTitle, kBeforeIni, Final("UPDATE2")},
         {Get(kQKeyVersionPath)}},
        {"a version file without the key",
         Route(kQKeyVersionPath, "200", "text:[version]\\r\\nrelease=10230615\\r\\n"),
         Route(kQKeyPackagePath, "200", ServedPackage("signed.exe")),
         {kTitle, kBeforeIni, kIniDone, Final("UPDATE2")},
         {Get(kQKeyVersionPath)}},
    };
    for (const auto& c : cases) {
        CMarker marker(0);
        CProbeServer server;
        ASSERT_TRUE(server.Start({c.versionRoute, c.packageRoute}));
        EXPECT_EQ(c.triples, RunUpdate(server)) << c.what;
        EXPECT_EQ(c.requests, Paths(server)) << c.what;
        EXPECT_TRUE(marker.Lines().empty()) << c.what << ": something ran";
        // A package download that broke off must not leave a partial file behind either.
        ExpectNothingLeft();
    }
}

TEST_F(UpdateCommand, ServerThatNeverAnswersEndsInAFailedDownload)
{
    // One row hangs at each of the two downloads; the triples show at which step the update gave
    // up.
    const struct {
        const char* what;
        std::string versionHow;
        std::string packageHow;
        Strings triples;
    } cases[] = {
        {"version file", "hang", "200", {kTitle, kBeforeIni, Final("UPDATE2")}},
        {"package", "200", "hang", {kTitle, kBeforeIni, kIniDone, kBeforeExe, Final("UPDATE2")}},
    };
    for (const auto& c : cases) {
        CMarker marker(0);
        CProbeServer server;
        ASSERT_TRUE(server.Start({Route(kQKeyVersionPath, c.versionHow, VersionFile("10230615")),
                                  Route(kQKeyPackagePath, c.packageHow, ServedPackage("signed.exe"))}));
        // Measured in milliseconds, so the limit below is 40 seconds for the whole update.
        const ULONGLONG start = GetTickCount64();
        EXPECT_EQ(c.triples, RunUpdate(server)) << c.what;
        // Bounded by the download's own deadline, far inside the test's time limit.
        EXPECT_LT(GetTickCount64() - start, 40000u) << c.what;
        EXPECT_TRUE(marker.Lines().empty()) << c.what;
        // The server has to end properly even after a request it never answered, before the next
        // row starts another one.
        ASSERT_TRUE(server.Stop());
    }
}

TEST_F(UpdateCommand, NothingIsAnsweredFromTheUrlCache)
{
    CProbeServer server;
    // The required version equals the installed one, so each update consists of a single request
    // to the same address. An answer from the cache would leave one GET in the list instead of
    // two.
    ASSERT_TRUE(StartServer(server, "10230614"));
    const Strings versionMatch = {kTitle, kBeforeIni, kIniDone, Final("VERSION0")};
    EXPECT_EQ(versionMatch, RunUpdate(server));
    EXPECT_EQ(versionMatch, RunUpdate(server));
    EXPECT_EQ((Strings{Get(kQKeyVersionPath), Get(kQKeyVersionPath)}), Paths(server))
        << "the second update asked the server again";
}

// Each way of getting another program run is refused before anything starts, and the
// refused file is gone.
TEST_F(UpdateCommand, ForgedOrSwappedPackageNeverRuns)
{
    // The first five rows serve a bad file directly. The last serves a good one and exchanges it
    // on disk, so it is refused only if the check looks at the file as held and not as downloaded.
    const struct {
        const char* what;
        const char* served;
        const char* swappedIn; // written over the download before it is held
    } cases[] = {
        {"unsigned", "unsigned.exe", nullptr},
        {"tampered after signing", "tampered.exe", nullptr},
        {"another signer of the trusted CA", "foreign.exe", nullptr},
        {"self-signed with the publisher's subject", "selfsigned.exe", nullptr},
        {"the publisher's subject from a CA not in the root store", "otherca.exe", nullptr},
        {"swapped between the download and the hold", "signed.exe", "unsigned.exe"},
    };
    for (const auto& c : cases) {
        g_written.clear();
        // An empty string switches the swap off in RecordingHook, which also clears what an
        // earlier row had set.
        g_swapWith = c.swappedIn ? ReadWholeFile(PackagePath(c.swappedIn)) : std::string();
        CMarker marker(0);
        CProbeServer server;
        ASSERT_TRUE(StartServer(server, "10230615", c.served));
        // UPDATE3 is also the outcome of a package that exits with 4, so the empty marker file is
        // what proves that nothing started.
        EXPECT_EQ(RanTo("UPDATE3"), RunUpdate(server)) << c.what;
        EXPECT_TRUE(marker.Lines().empty()) << c.what << ": something ran";
        // Makes sure there is a recorded path for ExpectNothingLeft to look at.
        EXPECT_EQ(1u, g_written.size()) << c.what;
        ExpectNothingLeft();
    }
}

TEST_F(UpdateCommand, HeldPackageCannotBeChangedBeforeItStarts)
{
    CMarker marker(0);
    CProbeServer server;
    ASSERT_TRUE(StartServer(server, "10230615"));
    EXPECT_EQ(RanTo("UPDATE0"), RunUpdate(server));
    // Each entry would name a change that was still possible on the held file; the expected list
    // is empty.
    EXPECT_EQ(Strings{}, g_allowedWhileHeld);
    const Strings lines = marker.Lines();
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(NarrowFromWide(g_written.back().c_str(), CP_ACP).str(), MarkerField(lines[0], "self"))
        << "the verified package ran";
}

// With a blank in the temporary folder's path, an unquoted command line would start
// "...\upd.exe"; the package runs by its quoted path.
TEST_F(UpdateCommand, BlankInTheTemporaryPathStartsNoDecoy)
{
    // The process id keeps test processes running side by side out of each other's folder.
    const std::string base = TempFile("upd blank " + std::to_string(GetCurrentProcessId()));
    // A folder left by an earlier run that was broken off is accepted.
    ASSERT_TRUE(CreateDirectoryA(base.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    const std::string decoy = base.substr(0, base.find(' ')) + ".exe";
    ASSERT_TRUE(CopyFileA(PackagePath("unsigned.exe").c_str(), decoy.c_str(), FALSE));
    // The old values are needed because the variables belong to the whole test process and later
    // tests use the temporary folder too.
    char savedTmp[MAX_PATH] = {}, savedTemp[MAX_PATH] = {};
    GetEnvironmentVariableA("TMP", savedTmp, MAX_PATH);
    GetEnvironmentVariableA("TEMP", savedTemp, MAX_PATH);
    // Declared outside the block so that the results can be checked after the environment and the
    // files are back in order.
    Strings lines, triples;
    {
        CMarker marker(0);
        // GetTempPath looks at TMP before TEMP; both are set so that they agree.
        SetEnvironmentVariableA("TMP", (base + "\\").c_str());
        SetEnvironmentVariableA("TEMP", (base + "\\").c_str());
        CProbeServer server;
        // An ASSERT would leave the test here with TMP and TEMP still redirected. If the server
        // does not start, triples stays empty and the comparison below fails.
        if (StartServer(server, "10230615"))
            triples = RunUpdate(server);
        SetEnvironmentVariableA("TMP", savedTmp);
        SetEnvironmentVariableA("TEMP", savedTemp);
        // Read before the block ends, as the marker's destructor deletes the file.
        lines = marker.Lines();
    }
    DeleteFileA(decoy.c_str());
    RemoveDirectoryA(base.c_str());

    EXPECT_EQ(RanTo("UPDATE0"), triples);
    // The decoy is the same program and would write a line as well, so a single line with a path
    // inside the folder shows that it was the package.
    ASSERT_EQ(1u, lines.size()) << "only the package ran";
    const std::string self = MarkerField(lines[0], "self");
    // The extra character takes in the backslash, so a path that merely begins with the same
    // letters does not pass.
    EXPECT_EQ(base + "\\", self.substr(0, base.size() + 1));
    EXPECT_EQ("\"" + self + "\"", MarkerField(lines[0], "cmd"));
}

// Run from the temporary folder itself, the package would load a library planted there;
// from its own folder it does not.
TEST_F(UpdateCommand, LibraryPlantedInTheTemporaryFolderIsNotLoaded)
{
    // Windows searches the folder of the running program for a library named without a path, so a
    // plant here is found by a program started from this folder.
    const std::string plant = TempFile("update_plant.dll");
    ASSERT_TRUE(CopyFileA((TestProgramDir() + "\\update_plant.dll").c_str(), plant.c_str(), FALSE));
    // The control lines come from a second run with a marker of its own, so the two results do not
    // mix.
    Strings lines, triples, control;
    {
        CMarker marker(0);
        CProbeServer server;
        if (StartServer(server, "10230615"))
            triples = RunUpdate(server);
        lines = marker.Lines();
    }
    {
        // The fixture itself: the same package in the temporary folder does load it.
        CMarker marker(0);
        // The unsigned package will do, as this copy is started directly and goes through no
        // signature check.
        const std::string beside =
            TempFile("update_package_" + std::to_string(GetCurrentProcessId()) + ".exe");
        ASSERT_TRUE(CopyFileA(PackagePath("unsigned.exe").c_str(), beside.c_str(), FALSE));
        STARTUPINFOA si = {};
        si.cb = sizeof(si);
        PROCESS_INFORMATION pi = {};
        std::string cmd = "\"" + beside + "\"";
        // The command line parameter is a pointer to non-const characters, so the string's own
        // buffer is passed.
        if (CreateProcessA(beside.c_str(), &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
            // The package must have ended before its lines are read and its file is deleted; the
            // wait is limited to 20 seconds.
            WaitForSingleObject(pi.hProcess, 20000);
            CloseHandle(pi.hProcess);
            CloseHandle(pi.hThread);
        }
        control = marker.Lines();
        DeleteFileA(beside.c_str());
    }
    // Deleted before the assertions, so that a failing one does not leave the library for later
    // tests to load.
    DeleteFileA(plant.c_str());

    EXPECT_EQ(RanTo("UPDATE0"), triples);
    ASSERT_EQ(1u, lines.size()) << "the library wrote a line of its own";
    EXPECT_EQ("absent", MarkerField(lines[0], "plant"));
    // The library writes its line from DllMain, while LoadLibraryA is still running, and the
    // package writes its own afterwards. That fixes the order: the plant first, then the package.
    ASSERT_EQ(2u, control.size());
    EXPECT_EQ("plant|self=" + plant, control[0]);
    EXPECT_EQ("loaded", MarkerField(control[1], "plant"));
}
