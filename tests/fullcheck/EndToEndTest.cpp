// The page's two check commands through the program's own path: a page script (real
// JScript behind a fake document: Wine has no HTML engine) calls window.external's
// QAVSysCall, the real dialog dispatches, its worker runs the real commands, and every
// triple comes back into the script's ReceiveMsgFromC. The machine is prepared (fixture
// registry and files, a second-generation key, local servers); the operating system,
// the user, the disk and the clock are this machine's own.
#include <winsock2.h>

#include <windows.h>

#include <gtest/gtest.h>

#include "CommandRuns.h"
#include "checks/net/NetProbes.h"
#include "checks/state/CheckLog.h"
#include "checks/state/MachineState.h"
#include "framework/ControlHost.h"
#include "framework/File.h"
#include "framework/OleControlContainer.h"
#include "shell/QAVCustomOccManager.h"
#include "shell/QAVDlg.h"
#include "shell/QAVImpIDispatch.h"
#include "support/MessagePump.h"
#include "support/TestFiles.h"
#include "tests/bridge/TestPageHost.h"
#include "tests/doubles/FakeHtmlDocument.h"

using namespace testing_support;

namespace {

const wchar_t kPageScript[] = LR"(
    var got = [];
    function ReceiveMsgFromC(name, id, value) { got.push(name + "|" + id + "|" + value); }
    function run(n, name) { return window.external.QAVSysCall(n, name); }
    function last() { return got.length ? got[got.length - 1] : ""; }
    function ids(name) {
        var out = [];
        for (var i = 0; i < got.length; i++) {
            var parts = got[i].split("|");
            if (parts[0] == name) out.push(parts[1] + (/^(0|1|[4-9][0-9]|100)$/.test(parts[2]) ? ":" + parts[2] : ""));
        }
        return out.join(",");
    }
)";

std::vector<std::string> LogLines()
{
    const std::string text = ReadWholeFile(GetLogFilePath().str());
    std::vector<std::string> lines;
    for (size_t start = 0, end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

class EndToEnd : public testing::Test {
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(ListedCdromPaths().empty());
        ASSERT_TRUE(SUCCEEDED(OleInitialize(nullptr)));
        ASSERT_TRUE(EnableControlContainer());
        m_occManager.SetExternal(&m_scriptObject);
        SetOccManager(&m_occManager);
        // The check log beside the program, as the application opens it.
        m_bLogOpen = OpenLogFile(m_log, GetLogFilePath());
        ASSERT_TRUE(m_bLogOpen);
        BindLogFile(&m_log, &m_bLogOpen);
        m_previousConnected = SetConnectedStateQuery(NotConnected);
    }
    void TearDown() override
    {
        SetConnectedStateQuery(m_previousConnected);
        BindLogFile(nullptr, nullptr);
        m_log.Close();
        DeleteFileA(GetLogFilePath());
        SetOccManager(nullptr);
        OleUninitialize();
    }

    CKeyStateScope m_keyState;
    CPreparedMachine m_machine;
    CCheckPeers m_peers;
    CQAVCustomOccManager m_occManager;
    CQAVImpIDispatch m_scriptObject;
    CFile m_log;
    int m_bLogOpen = 0;
    ConnectedStateQuery m_previousConnected = nullptr;
};

TEST_F(EndToEnd, PageLoadThenAFullCheckRunToTheirLastTriples)
{
    m_machine.MakeHealthy(KEYTYPE_QKEY);
    CAttachedKey key(KEYTYPE_QKEY);
    const int oldBits = g_nOSBits.load();
    g_nOSBits = 32;
    {
        CTestPageDlg dlg(new CTestPageHost);
        ASSERT_TRUE(dlg.Create());
        m_scriptObject.SetCommandTarget(&dlg);
        const std::wstring url = L"res://" + TestProgramPathW() + L"/index_NVQK.htm";
        CComPtr<CFakeHtmlDocument> page =
            CFakeHtmlDocument::Create(url.c_str(), kPageScript, &m_scriptObject);
        ASSERT_TRUE(page);
        dlg.Page().m_spDocument = page.Get();

        // What the start page sends once it has loaded, then the full check.
        EXPECT_EQ(L"PARM ERR", page->Eval(L"run(1, 'GetEnvInfo')"));
        EXPECT_EQ(L"", page->Eval(L"run(2, 'CheckAll')"));
        EXPECT_TRUE(PumpUntil([&] { return page->Eval(L"last()") == L"CheckAll|TITLE_IE|0"; }, 60000))
            << page->Eval(L"last()");
        EXPECT_TRUE(dlg.WaitForWorker(10000));
        EXPECT_FALSE(dlg.IsBusy());

        EXPECT_EQ(L"OS,IE,NET,UK", page->Eval(L"ids('GetEnvInfo')"));
        EXPECT_EQ(L"FIRSTMSG", page->Eval(L"ids('GetUSBKeyInfo')")) << "the key was found and read";
        EXPECT_EQ(
            L"TITLE_ICON:1,TITLE_WS:1,OS0,IEVER,WEB0:40,HOST0,AUTORUN2:50,GETDISKLETTER0,GUANGQU02:50,"
            L"GUANGQU03,TITLE_NET:1,HTTPSSTATUSOK:53,TITLE_IE:1,SITE0:60,IELEVEL2:60,ROOTCERT0:70,TITLE_CT:1,"
            L"CONTROL0:80,SSL0:95,TITLE_DRIV:1,DRIV0:100,UKEY_KV2322:95,TITLE_UK:1,UKEY_KV2302:95,"
            L"UKEY_KV2376:100,TITLE_IE:0",
            page->Eval(L"ids('CheckAll')"));
        EXPECT_EQ(L"CheckAll|TITLE_IE|0", page->Eval(L"last()")) << "nothing after the final triple";
        EXPECT_EQ(2u, m_peers.PortalRequests().size()) << "asked by the summary and by the check";

        page->Close();
        SendMessageA(dlg.m_hWnd, WM_CLOSE, 0, 0);
        EXPECT_TRUE(dlg.WaitForWorker(10000));
        m_scriptObject.SetCommandTarget(nullptr);
    }
    EXPECT_EQ(64, g_nOSBits.load()) << "the 64-bit prefix, learnt by the summary";
    g_nOSBits = oldBits;

    // The log holds the full check's run, and only that: the time, three blanks and
    // the opening words, a line per item, the closing line.
    const std::vector<std::string> lines = LogLines();
    ASSERT_EQ(20u, lines.size());
    const std::string opening = "   全面检测开始";
    const std::string closing = "   全面检测结束";
    for (const std::string* line : {&lines.front(), &lines.back()}) {
        ASSERT_EQ(4u + 19u + opening.size(), line->size()) << *line;
        EXPECT_EQ("----", line->substr(0, 4));
        const std::string time = line->substr(4, 19);
        for (size_t i = 0; i < time.size(); ++i) {
            const char expected = i == 4 || i == 7 ? '-' : i == 10 ? ' ' : i == 13 || i == 16 ? ':' : '9';
            if (expected == '9')
                EXPECT_TRUE(time[i] >= '0' && time[i] <= '9') << time;
            else
                EXPECT_EQ(expected, time[i]) << time;
        }
    }
    EXPECT_EQ(opening, lines.front().substr(23));
    EXPECT_EQ(closing, lines.back().substr(23));
    EXPECT_EQ("----HTTPS链接正常", lines[9]);
    EXPECT_EQ("----SSL缓存已经清除", lines[14]);
    EXPECT_EQ("----银行USBKey中无证书", lines[18]);
}

} // namespace
