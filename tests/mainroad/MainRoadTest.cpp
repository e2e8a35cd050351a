// The main road, as a customer meets it, on the main road's test machine
// (MainRoadMachine.h): the page loads (environment summary and key information), a
// full check finds the machine's faults, the one-key repair mends them, a second full
// check finds them mended, the online update installs the signed package, and the key
// page is read. Everything runs through the program's own path: a page script (real
// JScript behind a fake document: Wine has no HTML engine) calls window.external's
// QAVSysCall, the real dialog dispatches, its workers run the real commands, and every
// triple comes back into the script's ReceiveMsgFromC.
//
// After each step the test checks the triples, the check log and the machine, and
// writes the step's triples to the main-road folder of the build tree, one JSON array
// [name, id, value] a line in UTF-8, for the page replay (tests/pages/mainroad.test.js).
#include <winsock2.h>

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "checks/commands/UpdateCommand.h"
#include "checks/net/NetProbes.h"
#include "checks/state/CheckLog.h"
#include "checks/state/Edition.h"
#include "checks/state/KeyDriverConfig.h"
#include "checks/state/KeyTypeState.h"
#include "checks/state/MachineState.h"
#include "checks/state/MiddlewareNames.h"
#include "checks/state/Settings.h"
#include "checks/engines/CertMonitorCheck.h"
#include "doubles/MessageBoxRecorder.h"
#include "doubles/installers/StandInMarker.h"
#include "fullcheck/CommandRuns.h"
#include "framework/ControlHost.h"
#include "framework/File.h"
#include "framework/OleControlContainer.h"
#include "mainroad/MainRoadMachine.h"
#include "shell/QAVCustomOccManager.h"
#include "shell/QAVDlg.h"
#include "shell/QAVImpIDispatch.h"
#include "support/MessagePump.h"
#include "support/TestFiles.h"
#include "tests/bridge/TestPageHost.h"
#include "tests/doubles/FakeHtmlDocument.h"

using namespace testing_support;

namespace {

const DWORD kStepTimeoutMs = 60000;

const wchar_t kPageScript[] = LR"(
    var got = [];
    function ReceiveMsgFromC(name, id, value) { got.push([name, id, value]); }
    function run(n, name) { return window.external.QAVSysCall(n, name); }
)";

// The key as its middleware reports it: token fields, and a certificate valid for
// years yet (more than the 90 days of the warning period).
const char kTokenLabel[] = "Morvale<QKey>&2G";
const char kTokenSerial[] = "MVQK001000003152";

const char kVersionPath[] = "/bankremote/MVBK/Version_2G.ini";
const char kPackagePath[] = "/bankremote/MVBK/NVQ-KEY_MVBK_CK.dat";

struct CTriple {
    std::string name, id, value; // as the program has them (code page 936)
    std::string json;            // the line of the triples file (UTF-8)
};
using Triples = std::vector<CTriple>;

std::string Narrow(const std::wstring& text, UINT codePage)
{
    if (text.empty())
        return std::string();
    const int n = WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                      nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), &out[0], n, nullptr,
                        nullptr);
    return out;
}

std::string JsonText(const std::string& utf8)
{
    std::string out = "\"";
    for (const char c : utf8) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            char escaped[8];
            wsprintfA(escaped, "\\u%04x", u);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// "ID:value" for the values that are numbers or the end mark, "ID" for texts.
std::string Ids(const Triples& triples)
{
    std::string out;
    for (const CTriple& t : triples) {
        const std::string& v = t.value;
        const bool number = v == "0" || v == "1" || v == "100" ||
                            (v.size() == 2 && v[0] >= '4' && v[0] <= '9' && v[1] >= '0' && v[1] <= '9');
        out += (out.empty() ? "" : ",") + t.id + (number ? ":" + v : "");
    }
    return out;
}

std::vector<std::string> Fields(const Triples& triples)
{
    std::vector<std::string> out;
    for (const CTriple& t : triples)
        out.push_back(t.name + "|" + t.id + "|" + t.value);
    return out;
}

const CTriple* Find(const Triples& triples, const std::string& id)
{
    for (const CTriple& t : triples)
        if (t.id == id)
            return &t;
    return nullptr;
}

std::vector<std::string> LogLines()
{
    const std::string text = ReadWholeFile(GetLogFilePath().str());
    std::vector<std::string> lines;
    for (size_t start = 0, end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

bool Contains(const std::vector<std::string>& lines, const std::string& line)
{
    for (const std::string& l : lines)
        if (l == line)
            return true;
    return false;
}

std::string MainRoadDir()
{
    std::string dir = CONCIERGE_MAINROAD_DIR;
    for (char& c : dir)
        if (c == '/')
            c = '\\';
    return dir;
}

class MainRoad : public testing::Test {
  protected:
    void SetUp() override
    {
        // Nothing of an earlier run may pass for this one's.
        CreateDirectoryA(MainRoadDir().c_str(), nullptr);
        for (const char* step : {"envinfo", "check1", "repair", "check2", "update", "keyinfo"})
            DeleteFileA((MainRoadDir() + "\\" + step).c_str());

        ASSERT_TRUE(SUCCEEDED(OleInitialize(nullptr)));
        ASSERT_TRUE(EnableControlContainer());
        m_occManager.SetExternal(&m_scriptObject);
        SetOccManager(&m_occManager);
        m_bLogOpen = OpenLogFile(m_log, GetLogFilePath());
        ASSERT_TRUE(m_bLogOpen);
        BindLogFile(&m_log, &m_bLogOpen);
        m_previousConnected = SetConnectedStateQuery(NotConnected);

        // The key's middleware answers from a fixture; the update package reports its
        // runs to a marker file. Both are named in the environment, which the started
        // package inherits.
        m_scratch = TempFile("concierge-mainroad-" + std::to_string(GetCurrentProcessId()));
        CreateDirectoryA(m_scratch.c_str(), nullptr);
        const std::string fixture = m_scratch + "\\key.txt";
        ASSERT_TRUE(WriteWholeFile(fixture, std::string("label=") + kTokenLabel + "\nserial=" + kTokenSerial +
                                                "\npin_tries=6\ncert=" CONCIERGE_KEY_CERT "\n"));
        SetEnvironmentVariableA("CONCIERGE_MW_FIXTURE", fixture.c_str());
        SetEnvironmentVariableA("CONCIERGE_MW_LOG", (m_scratch + "\\calls.log").c_str());
        SetEnvironmentVariableA("CONCIERGE_UPDATE_MARKER", (m_scratch + "\\marker.txt").c_str());

        ASSERT_TRUE(m_updateServer.Start(
            {std::string(kVersionPath) + "|200|text:[version]\\r\\nversion=10230615\\r\\n",
             std::string(kPackagePath) + "|200|file:" CONCIERGE_UPDATE_PACKAGE}));
    }

    void TearDown() override
    {
        EndMonitor();
        SetEnvironmentVariableA("CONCIERGE_MW_FIXTURE", nullptr);
        SetEnvironmentVariableA("CONCIERGE_MW_LOG", nullptr);
        SetEnvironmentVariableA("CONCIERGE_UPDATE_MARKER", nullptr);
        for (const char* name : {"key.txt", "calls.log", "marker.txt"})
            DeleteFileA((m_scratch + "\\" + name).c_str());
        RemoveDirectoryA(m_scratch.c_str());
        SetConnectedStateQuery(m_previousConnected);
        BindLogFile(nullptr, nullptr);
        m_log.Close();
        DeleteFileA(GetLogFilePath());
        SetOccManager(nullptr);
        OleUninitialize();
    }

    // The repair's middleware started its certificate monitor, which lives until the
    // machine loses its test mark; it would keep this process's output open after the
    // end, so the road's machine loses the mark here.
    static void EndMonitor()
    {
        HKEY hKey = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, STANDIN_MARKER_KEY, 0, KEY_SET_VALUE | KEY_WOW64_32KEY,
                          &hKey) == ERROR_SUCCESS) {
            RegDeleteValueA(hKey, STANDIN_MARKER_VALUE);
            RegCloseKey(hKey);
        }
        const CString name = CertMonitorMutexName(KEYTYPE_QKEY);
        for (int i = 0; i < 100; ++i) {
            HANDLE h = OpenMutexA(SYNCHRONIZE, FALSE, name);
            if (!h)
                return;
            CloseHandle(h);
            Sleep(50);
        }
        ADD_FAILURE() << "the certificate monitor did not end";
    }

    // Starts a command as the page does and returns its triples once `done` holds for
    // the triples so far and its worker has ended; writes them to the step's file.
    Triples Step(const char* pszStep, int nCommand, const wchar_t* pszName, const wchar_t* pszAnswer,
                 bool (*done)(const Triples&))
    {
        const int first = Count();
        const std::wstring call = L"run(" + std::to_wstring(nCommand) + L", '" + pszName + L"')";
        EXPECT_EQ(pszAnswer, m_page->Eval(call.c_str())) << pszStep;
        Triples got;
        const bool finished = PumpUntil(
            [&] {
                got = Since(first);
                return done(got);
            },
            kStepTimeoutMs);
        EXPECT_TRUE(finished) << pszStep << " did not end: " << Ids(got);
        EXPECT_TRUE(m_pDlg->WaitForWorker(30000)) << pszStep;
        PumpFor(200); // nothing more may come
        got = Since(first);
        EXPECT_FALSE(m_pDlg->IsBusy()) << pszStep;
        Write(pszStep, got);
        return got;
    }

    int Count() { return _wtoi(m_page->Eval(L"got.length").c_str()); }

    Triples Since(int first)
    {
        Triples out;
        const int n = Count();
        for (int i = first; i < n; ++i) {
            CTriple t;
            std::string* narrow[] = {&t.name, &t.id, &t.value};
            std::string json = "[";
            for (int k = 0; k < 3; ++k) {
                const std::wstring expr = L"got[" + std::to_wstring(i) + L"][" + std::to_wstring(k) + L"]";
                const std::wstring text = m_page->Eval(expr.c_str());
                *narrow[k] = Narrow(text, CP_ACP);
                json += (k ? ", " : "") + JsonText(Narrow(text, CP_UTF8));
            }
            t.json = json + "]";
            out.push_back(t);
        }
        return out;
    }

    void Write(const char* pszStep, const Triples& triples)
    {
        std::string text;
        for (const CTriple& t : triples)
            text += t.json + "\n";
        EXPECT_TRUE(WriteWholeFile(MainRoadDir() + "\\" + pszStep, text)) << pszStep;
    }

    // The services, the hosts file, the CD-ROM class, the middleware and the stored key
    // type as they must be before the repair and after it.
    void ExpectMachine(const char* pszStep, bool bRepaired)
    {
        SCOPED_TRACE(pszStep);
        for (const char* name : mainroad::kServices) {
            mainroad::CServiceFacts facts = mainroad::ServiceFacts(name);
            // A stop that was asked for takes the service a moment.
            for (int i = 0; bRepaired && facts.dwState != SERVICE_STOPPED && i < 200; ++i) {
                Sleep(50);
                facts = mainroad::ServiceFacts(name);
            }
            ASSERT_TRUE(facts.bFound) << name;
            const DWORD start = bRepaired ? SERVICE_DEMAND_START : SERVICE_AUTO_START;
            EXPECT_EQ(start, facts.dwStartType) << name;
            EXPECT_EQ(start, facts.dwRegStart) << name;
            EXPECT_EQ(bRepaired ? SERVICE_STOPPED : SERVICE_RUNNING, facts.dwState) << name;
        }

        const std::string hosts = ReadWholeFile(HostsPath());
        EXPECT_NE(std::string::npos, hosts.find("127.0.0.1       localhost\r\n")) << hosts;
        EXPECT_EQ(!bRepaired, hosts.find(EDITION_BANK_SITE_HOST) != std::string::npos) << hosts;
        EXPECT_EQ(!bRepaired, hosts.find(EDITION_EBANK_HOST) != std::string::npos) << hosts;

        EXPECT_EQ(!bRepaired,
                  mainroad::ValueExists(HKEY_LOCAL_MACHINE, mainroad::kCdromClassKey, "UpperFilters", 0));
        EXPECT_FALSE(mainroad::ValueExists(HKEY_LOCAL_MACHINE, mainroad::kCdromClassKey, "LowerFilters", 0));

        const KeyDriverConfig* config = DriverConfigFor(READER_DRIVER_INSTALLED, KEYTYPE_QKEY);
        EXPECT_EQ(bRepaired, mainroad::KeyExists(HKEY_LOCAL_MACHINE,
                                                 std::string("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\"
                                                             "Uninstall\\") +
                                                     config->szUninstallKey))
            << "the middleware's uninstall key";
        EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesA((SystemDir() + "\\" QKEY_P11_LIBRARY).c_str()))
            << "the key's PKCS#11 library stays";
        EXPECT_EQ("12",
                  mainroad::TextValue(HKEY_LOCAL_MACHINE, GetSettingsKeyPath().str(), "KeyType_Checked"));
    }

    // What a key read sends: the key's fields and its certificate, valid.
    void ExpectKeyRead(const Triples& got)
    {
        EXPECT_EQ((std::vector<std::string>{
                      "GetUSBKeyInfo|FIRSTMSG|SUCCESS",
                      std::string("GetUSBKeyInfo|TokenName|") + kTokenLabel,
                      std::string("GetUSBKeyInfo|TokenSN|") + kTokenSerial,
                      "GetEnvInfo|UKType|ROVEL_QKEY",
                      "GetUSBKeyInfo|TokenPinErrNum|6",
                      "GetUSBKeyInfo|CERTEXISTORNOT|Exist",
                      "GetUSBKeyInfo|CertCN|Morvale-Test-CA, CN=Morvale-Test-Root",
                      "GetUSBKeyInfo|CertSN|019A",
                      "GetUSBKeyInfo|CertTimeNotAfter|2030-12-31",
                      "GetUSBKeyInfo|CertStatus|OK",
                  }),
                  Fields(got));
    }

    CKeyStateScope m_keyState;
    CCheckPeers m_peers; // the portal and the HTTPS test host
    CProbeServer m_updateServer{CONCIERGE_UPDATE_SERVER};
    CMessageBoxRecorder m_boxes{IDOK};
    CQAVCustomOccManager m_occManager;
    CQAVImpIDispatch m_scriptObject;
    CFile m_log;
    int m_bLogOpen = 0;
    ConnectedStateQuery m_previousConnected = nullptr;
    std::string m_scratch;
    CComPtr<CFakeHtmlDocument> m_page;
    CTestPageDlg* m_pDlg = nullptr;
};

bool EndsWith(const Triples& got, const char* pszName, const char* pszId, const char* pszValue)
{
    return !got.empty() && got.back().name == pszName && got.back().id == pszId &&
           got.back().value == pszValue;
}

TEST_F(MainRoad, CheckRepairCheckAgainUpdateAndReadTheKey)
{
    ExpectMachine("the machine as prepared", false);
    if (HasFatalFailure())
        return;
    CAttachedKey key(KEYTYPE_QKEY);
    const int oldBits = g_nOSBits.load();
    g_nOSBits = 32;
    {
        CTestPageDlg dlg(new CTestPageHost);
        ASSERT_TRUE(dlg.Create());
        m_pDlg = &dlg;
        m_scriptObject.SetCommandTarget(&dlg);
        // The real update command, pointed at the local update server.
        auto update = std::make_unique<CUpdateCommand>(dlg, dlg.m_context);
        update->UseServer(m_updateServer.Url("").c_str());
        dlg.ReplaceCommand(SysCallCommand::UpdateDriver, std::move(update));
        const std::wstring url = L"res://" + TestProgramPathW() + L"/index_NVQK.htm";
        m_page = CFakeHtmlDocument::Create(url.c_str(), kPageScript, &m_scriptObject);
        ASSERT_TRUE(m_page);
        dlg.Page().m_spDocument = m_page.Get();

        // The road stops at the first step that goes wrong: what follows would only
        // repeat it.
        [&] {
            // The page has loaded: the environment summary, and the key read it starts.
            {
                const Triples got = Step("envinfo", 1, L"GetEnvInfo", L"PARM ERR", [](const Triples& t) {
                    return EndsWith(t, "GetUSBKeyInfo", "CertStatus", "OK");
                });
                ASSERT_EQ(14u, got.size()) << Ids(got);
                EXPECT_EQ("OS,IE,NET,UK", Ids(Triples(got.begin(), got.begin() + 4)));
                EXPECT_FALSE(got[0].value.empty());
                EXPECT_FALSE(got[1].value.empty());
                EXPECT_EQ("ConnectMORVALE", got[2].value) << "asked the portal, which answered";
                EXPECT_EQ(g_keyTypeInfoQKey.strDisplayName.str(), got[3].value);
                ExpectKeyRead(Triples(got.begin() + 4, got.end()));
                EXPECT_EQ(64, g_nOSBits.load()) << "the 64-bit machine, learnt by the summary";
                EXPECT_EQ(KEYTYPE_QKEY, g_nKeyType.load());
                EXPECT_FALSE(g_bKeyTypeDefaulted.load());
                ExpectMachine("envinfo", false);
                if (HasFailure())
                    return;
            }

            const auto checkDone = [](const Triples& t) { return EndsWith(t, "CheckAll", "TITLE_IE", "0"); };
            // The check's items and log, with the four places where the repair makes a
            // difference.
            const auto expectCheck = [&](const char* pszStep, const Triples& got, bool bRepaired) {
                SCOPED_TRACE(pszStep);
                const std::string host = bRepaired ? "HOST0" : "HOST2";
                const std::string filter = bRepaired ? "GUANGQU02:50" : "GUANGQU01:50";
                const std::string control = bRepaired ? "CONTROL0:80" : "CONTROL2:80";
                const std::string driver = bRepaired ? "DRIV0:100,UKEY_KV2322:95" : "DRIV2:100";
                EXPECT_EQ("TITLE_ICON:1,TITLE_WS:1,OS0,IEVER,WEB0:40," + host +
                              ",AUTORUN2:50,GETDISKLETTER0," + filter +
                              ",GUANGQU03,TITLE_NET:1,HTTPSSTATUSOK:53,TITLE_IE:1,SITE0:60,IELEVEL2:60,"
                              "ROOTCERT0:70,"
                              "TITLE_CT:1," +
                              control + ",SSL0:95,TITLE_DRIV:1," + driver +
                              ",TITLE_UK:1,UKEY_KV2302:95,UKEY_KV2372,TITLE_IE:0",
                          Ids(got));
                for (const CTriple& t : got)
                    EXPECT_EQ("CheckAll", t.name);
                const CTriple* cert = Find(got, "UKEY_KV2372");
                ASSERT_TRUE(cert);
                EXPECT_EQ("银行USBKey中证书状态正常", cert->value);

                const std::vector<std::string> log = LogLines();
                ASSERT_GE(log.size(), 20u);
                EXPECT_EQ("   全面检测开始", log.front().substr(23));
                EXPECT_EQ("   全面检测结束", log.back().substr(23));
                const char* const broken[] = {"----HOST文件被篡改", "----系统光驱驱动存在异常",
                                              "----银行网银安全控件未安装", "----网银驱动未安装"};
                const char* const mended[] = {"----HOST文件正常", "----系统光驱驱动正常",
                                              "----银行网银安全控件已安装", "----网银驱动已安装",
                                              "----银行网银驱动安装完整"};
                for (const char* line : broken)
                    EXPECT_EQ(!bRepaired, Contains(log, line)) << line;
                for (const char* line : mended)
                    EXPECT_EQ(bRepaired, Contains(log, line)) << line;
                if (bRepaired) {
                    EXPECT_EQ(20u, log.size()) << "a line per item and nothing missing to log";
                }
            };

            // The first check finds the faults.
            {
                const Triples got = Step("check1", 2, L"CheckAll", L"", checkDone);
                expectCheck("check1", got, false);
                EXPECT_EQ(1, g_nCdromFilterState.load()) << "the filter was seen";
                ExpectMachine("check1", false);
                if (HasFailure())
                    return;
            }

            // The repair, after the browser-closing warning.
            {
                const Triples got = Step("repair", 3, L"RepairAll", L"", [](const Triples& t) {
                    return !t.empty() && t.back().value == "0";
                });
                EXPECT_EQ(
                    "TITLE_CS:1,REPAIRING:1,REPAIRING:1,REPAIRING:1,REPAIRING:1,REPAIRING:1,REPAIRING:1,"
                    "REPAIRING:1,REPAIR0:0",
                    Ids(got));
                for (const CTriple& t : got)
                    EXPECT_EQ("RepairAll", t.name);
                const std::vector<CShownMessageBox> shown = m_boxes.Shown();
                ASSERT_EQ(1u, shown.size());
                EXPECT_EQ(kBrowserClosingText, shown[0].strText);
                EXPECT_EQ(kBrowserClosingCaption, shown[0].strCaption);
                ExpectMachine("repair", true);
                if (HasFailure())
                    return;
            }

            // The second check finds every fault mended.
            {
                const Triples got = Step("check2", 2, L"CheckAll", L"", checkDone);
                expectCheck("check2", got, true);
                ExpectMachine("check2", true);
                if (HasFailure())
                    return;
            }

            // The online update: the required version is newer than the repaired
            // middleware's, so the signed package is downloaded and runs once.
            {
                const Triples got = Step("update", 4, L"UpdateDriver", L"", [](const Triples& t) {
                    return !t.empty() && t.back().value == "0";
                });
                EXPECT_EQ("TITLE_UPDATE:1,before_download_ini:1,download_ini_success:1,before_download_exe:1,"
                          "before_run_exe:1,UPDATE0:0",
                          Ids(got));
                for (const CTriple& t : got)
                    EXPECT_EQ("UpdateDriver", t.name);
                EXPECT_EQ(2u, m_boxes.Shown().size()) << "the update warns too";
                const std::string marker = ReadWholeFile(m_scratch + "\\marker.txt");
                EXPECT_EQ(1, std::count(marker.begin(), marker.end(), '\n')) << marker;
                const std::vector<std::string> requests = m_updateServer.Requests();
                ASSERT_EQ(2u, requests.size());
                EXPECT_EQ(0u, requests[0].find(std::string("GET ") + kVersionPath + " ")) << requests[0];
                EXPECT_EQ(0u, requests[1].find(std::string("GET ") + kPackagePath + " ")) << requests[1];
                ExpectMachine("update", true);
                if (HasFailure())
                    return;
            }

            // The key page.
            {
                const Triples got = Step("keyinfo", 5, L"GetUSBKeyInfo", L"PARM ERR", [](const Triples& t) {
                    return EndsWith(t, "GetUSBKeyInfo", "CertStatus", "OK");
                });
                ExpectKeyRead(got);
                ExpectMachine("keyinfo", true);
                if (HasFailure())
                    return;
            }
        }();

        m_page->Close();
        SendMessageA(dlg.m_hWnd, WM_CLOSE, 0, 0);
        EXPECT_TRUE(dlg.WaitForWorker(10000));
        m_scriptObject.SetCommandTarget(nullptr);
        m_pDlg = nullptr;
    }
    m_page.Release();
    g_nOSBits = oldBits;
}

} // namespace
