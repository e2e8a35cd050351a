// The dispatcher, the workers and the delivery of result triples, on a real dialog
// window with the page played by a double.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ShellTestSupport.h"
#include "doubles/MessageBoxRecorder.h"
#include "framework/File.h"
#include "framework/MessageBox.h"
#include "shell/BrowserClosing.h"
#include "checks/state/CheckLog.h"
#include "support/TestFiles.h"

namespace {

using Strings = std::vector<std::string>;

// The log file beside a temporary name, bound as the program's log while it lives.
class CBoundLog {
  public:
    // The process id in the name keeps test programs running side by side off each other's file.
    // The program's log gets the addresses of two members here, so this object must stay where it
    // is until the destructor takes them back.
    CBoundLog()
    {
        m_path =
            testing_support::TempFile("shell_dispatch_" + std::to_string(GetCurrentProcessId()) + ".log");
        m_bOpen = OpenLogFile(m_file, m_path.c_str());
        BindLogFile(&m_file, &m_bOpen);
    }
    ~CBoundLog()
    {
        // Unbinding comes first, so the program's log no longer points at members that are about
        // to go. The file is closed before the delete, which an open handle could block.
        BindLogFile(nullptr, nullptr);
        m_file.Close();
        DeleteFileA(m_path.c_str());
    }
    bool IsOpen() const { return m_bOpen != 0; }
    std::string Content() const { return testing_support::ReadWholeFile(m_path); }

  private:
    std::string m_path;
    CFile m_file;
    int m_bOpen = FALSE;
};

// A void helper, as ASSERT_TRUE needs one: a failed write is reported and ends this function, but
// the calling test goes on.
void MakeFile(const CString& path)
{
    ASSERT_TRUE(testing_support::WriteWholeFile(path.str(), "stale")) << path.GetString();
}

// Sends triples "<name>|<id><i>|<i>" for i in 1..n, checking after each that the page
// has already handled it.
void SendNumbered(CScriptedDlg& dlg, const char* name, const char* id, int n, DWORD dwPauseMs = 0)
{
    for (int i = 1; i <= n; ++i) {
        // The count must rise by exactly one per send. Zero means the page has not handled the
        // triple yet, two means a stray one came in between. Either goes into the trace, because
        // this runs on a worker and the test counts the entries afterwards on its own thread.
        const size_t before = dlg.Page().m_calls.size();
        dlg.SendMsgToJs(name, CString(id) + std::to_string(i).c_str(), std::to_string(i).c_str());
        // m_calls grows on the window thread only while this worker waits in the send.
        if (dlg.Page().m_calls.size() != before + 1)
            dlg.Record("not handled before the next triple");
        // The pause gives a second command time to push its own triples in between, which would
        // then show in the order the page received.
        if (dwPauseMs)
            Sleep(dwPauseMs);
    }
}

// The list SendNumbered should leave on the page for the same arguments: ("CheckAll", "HOST", 2)
// gives "CheckAll|HOST1|1" and "CheckAll|HOST2|2".
Strings Numbered(const char* name, const char* id, int n)
{
    Strings out;
    for (int i = 1; i <= n; ++i)
        out.push_back(std::string(name) + "|" + id + std::to_string(i) + "|" + std::to_string(i));
    return out;
}

class Dispatcher : public DialogTest {};

} // namespace

// The answer string is there as soon as SysCall returns, while the operation's result comes later
// as a triple. The numbers 7 and 0 have no operation, yet they are accepted, answered with "PARM
// ERR" and run through "pre" and "post" like the rest.
TEST_F(Dispatcher, AnswersByCommandNumberAndRunsTheOperationOnAWorker)
{
    struct Case {
        int nCommand;
        const char* answer;
        const char* op; // null: no operation
    } const cases[] = {
        {1, "PARM ERR", "op:1"}, {2, "", "op:2"},          {3, "", "op:3"},          {4, "", "op:4"},
        {5, "PARM ERR", "op:5"}, {7, "PARM ERR", nullptr}, {0, "PARM ERR", nullptr},
    };
    CMessageBoxRecorder boxes;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nCommand);
        CScriptedDlg& dlg = Open();
        // All five operations are scripted in each pass and send their own number, so a command
        // routed to the wrong one shows up as a wrong triple. Command 3 must yield "Cmd|DONE|3"
        // and nothing else.
        for (int n = 1; n <= 5; ++n)
            dlg.Script(n, [n](CScriptedDlg& d) { d.SendMsgToJs("Cmd", "DONE", std::to_string(n).c_str()); });
        CString answer;
        ASSERT_TRUE(dlg.SysCall(c.nCommand, answer));
        EXPECT_STREQ(c.answer, answer);
        EXPECT_EQ(c.nCommand, dlg.m_nCommand.load());
        ASSERT_TRUE(dlg.WaitForCommandsDone(1));
        const Strings expected = c.op ? Strings{"pre", c.op, "post"} : Strings{"pre", "post"};
        EXPECT_EQ(expected, dlg.Trace());
        if (c.op) {
            // No running thread has the id 0, so this keeps the next check from passing on an id
            // that was not set.
            EXPECT_NE(0u, dlg.ThreadOf(c.nCommand));
            EXPECT_NE(GetCurrentThreadId(), dlg.ThreadOf(c.nCommand));
            EXPECT_EQ(Strings{"Cmd|DONE|" + std::to_string(c.nCommand)}, dlg.Page().Triples());
        } else {
            EXPECT_TRUE(dlg.Page().m_calls.empty());
        }
        EXPECT_FALSE(dlg.IsBusy());
        // Called by hand so that the next case opens a fresh dialog with an empty trace. The
        // framework calls it once more after the test, so the fixture's TearDown has to bear being
        // called twice.
        TearDown();
    }
}

TEST_F(Dispatcher, RefusesWithAMessageWhenNoDocumentCanBeBound)
{
    CMessageBoxRecorder boxes;
    CBoundLog log;
    // Command 2 normally empties the log at dispatch. A line written beforehand therefore tells
    // whether a refused command got that far: it must still read "----earlier run" at the end.
    WriteLogFile("earlier run");
    CScriptedDlg& dlg = Open(CFakePageHost::NoDocument);
    // A preset that no command answers with, so that a refusal which wrote an empty answer would
    // still be noticed.
    CString answer("untouched");
    EXPECT_FALSE(dlg.SysCall(2, answer));
    EXPECT_STREQ("untouched", answer);
    ASSERT_EQ(1u, boxes.Shown().size());
    const CShownMessageBox box = boxes.Shown()[0];
    EXPECT_EQ("js.SetDocument() failed.", box.strText);
    EXPECT_EQ(std::string(GetAppName()), box.strCaption);
    EXPECT_EQ(static_cast<UINT>(MB_OK | MB_ICONEXCLAMATION), box.nType);
    EXPECT_FALSE(dlg.IsBusy());
    EXPECT_EQ(0, dlg.m_nCommand.load());
    // A worker started by mistake would need a moment to leave its mark, so the empty trace means
    // something only after some pumping.
    PumpFor(200);
    EXPECT_TRUE(dlg.Trace().empty()) << "no worker may start";
    EXPECT_EQ("----earlier run\r\n", log.Content()) << "the pre-step must not run either";
}

TEST_F(Dispatcher, FullCheckEmptiesTheLogBeforeItsWorkerStarts)
{
    CMessageBoxRecorder boxes;
    CBoundLog log;
    ASSERT_TRUE(log.IsOpen());
    WriteLogFile("earlier run");
    CScriptedDlg& dlg = Open();
    // Holds the operation back until the log has been looked at. Without it the worker could write
    // "new run" before the window thread reads the file, and the check for an empty log would fail
    // by chance.
    CTestEvent looked;
    dlg.Script(2, [&](CScriptedDlg&) {
        looked.Wait();
        WriteLogFile("new run");
    });
    CString answer;
    ASSERT_TRUE(dlg.SysCall(2, answer));
    EXPECT_EQ("", log.Content()) << "cut on the window thread, at dispatch";
    looked.Set();
    ASSERT_TRUE(dlg.WaitForCommandsDone(1));
    EXPECT_EQ("----new run\r\n", log.Content());
    EXPECT_TRUE(boxes.Shown().empty());
}

TEST_F(Dispatcher, FullCheckQueuedBehindAnyCommandCutsTheLogWhenItStarts)
{
    // Whatever runs ahead of the check (another check, a repair, an update, the summary)
    // keeps writing into the log of now; the check's own log starts with the check.
    for (int nFirst : {2, 3, 4, 1}) {
        SCOPED_TRACE(nFirst);
        CMessageBoxRecorder boxes;
        CBoundLog log;
        CScriptedDlg& dlg = Open();
        CTestEvent firstWrote, releaseFirst;
        // Both strings are filled on workers and read here only after WaitForCommandsDone(2), when
        // neither operation is still running.
        std::string seenByFirst, seenByCheck;
        bool bFirstRan = false;
        auto first = [&](CScriptedDlg&) {
            bFirstRan = true;
            WriteLogFile("first");
            firstWrote.Set();
            releaseFirst.Wait();
            WriteLogFile("first end");
            seenByFirst = log.Content();
        };
        auto check = [&](CScriptedDlg&) {
            seenByCheck = log.Content();
            WriteLogFile("check");
        };
        // With nFirst equal to 2 both runs share one script slot, so the flag picks the part: the
        // first run plays "first", the second "check". For 3, 4 and 1 this script runs once and
        // the check has a slot of its own. The flag needs no lock as long as commands run one
        // after the other.
        dlg.Script(nFirst, [&](CScriptedDlg& d) { bFirstRan ? check(d) : first(d); });
        if (nFirst != 2)
            dlg.Script(2, check);
        CString answer;
        ASSERT_TRUE(dlg.SysCall(nFirst, answer));
        ASSERT_TRUE(PumpUntil([&] { return firstWrote.IsSet(); }));
        ASSERT_TRUE(dlg.SysCall(2, answer));
        // The log goes through three states: "first" alone while the check is queued, then "first"
        // and "first end" when the first command finishes, then empty when the check starts. A cut
        // made at dispatch, as for a check with nothing ahead of it, would already show here.
        EXPECT_EQ("----first\r\n", log.Content()) << "the running command keeps its lines";
        releaseFirst.Set();
        ASSERT_TRUE(dlg.WaitForCommandsDone(2));
        EXPECT_EQ("----first\r\n----first end\r\n", seenByFirst);
        EXPECT_EQ("", seenByCheck);
        EXPECT_EQ("----check\r\n", log.Content());
        // The dialog goes before the log bound in this pass is unbound and deleted.
        TearDown();
    }
}

// The browser closing itself is the temporary-program routine's (tests/system); this
// build carries neither of its resources, so nothing is written or started, and files
// of those names in the temporary folder itself are not the program's to touch.
TEST_F(Dispatcher, RepairAndUpdateWarnFirstAndLeaveTheTemporaryFolderAlone)
{
    const CString killer = testing_support::TempFile(kTaskKillFileName).c_str();
    const CString batch = testing_support::TempFile(kKillIeFileName).c_str();
    for (int nCommand : {3, 4}) {
        SCOPED_TRACE(nCommand);
        CMessageBoxRecorder boxes;
        CScriptedDlg& dlg = Open();
        static CScriptedDlg* s_pDlg;
        // Set anew in each pass, since each pass opens another dialog. Being static, it can be
        // used by the handler below without a capture.
        s_pDlg = &dlg;
        // The box enters itself in the same trace as the command's steps, so its place ahead of
        // "pre" proves that the warning came first.
        boxes.OnShow([](const CShownMessageBox&) { s_pDlg->Record("warning"); });
        // Both files are written again in each pass with known content, so deleting, replacing or
        // rewriting one of them would be seen below.
        MakeFile(killer);
        MakeFile(batch);
        CString answer;
        ASSERT_TRUE(dlg.SysCall(nCommand, answer));
        EXPECT_STREQ("", answer);
        ASSERT_EQ(1u, boxes.Shown().size());
        const CShownMessageBox box = boxes.Shown()[0];
        EXPECT_EQ("请注意一键修复将关闭您打开的所有IE内核浏览器窗口", box.strText);
        EXPECT_EQ("浏览器关闭提示", box.strCaption);
        EXPECT_EQ(static_cast<UINT>(MB_OK | MB_ICONEXCLAMATION), box.nType);
        EXPECT_EQ(dlg.m_hWnd, box.hOwner);
        EXPECT_TRUE(WaitForBrowserClosing(0)) << "nothing to run";
        EXPECT_EQ("stale", testing_support::ReadWholeFile(killer.str()));
        EXPECT_EQ("stale", testing_support::ReadWholeFile(batch.str()));
        ASSERT_TRUE(dlg.WaitForCommandsDone(1));
        EXPECT_EQ((Strings{"warning", "pre", "op:" + std::to_string(nCommand), "post"}), dlg.Trace());
        TearDown();
    }
    DeleteFileA(killer);
    DeleteFileA(batch);
}

TEST_F(Dispatcher, ACommandWhoseWorkerCannotStartIsDroppedAndARepairOrUpdateReportsFailure)
{
    CMessageBoxRecorder boxes;
    CScriptedDlg& dlg = Open();
    // Four failures for the four commands of the loop. SysCall still returns true for each, and
    // none leaves the dialog busy. Commands 3 and 4 send a failure triple to the page, while 2 and
    // 5 are dropped without one.
    dlg.FailWorkerStarts(4);
    CString answer;
    for (int nCommand : {3, 4, 2, 5}) {
        ASSERT_TRUE(dlg.SysCall(nCommand, answer)) << nCommand;
        EXPECT_FALSE(dlg.IsBusy()) << nCommand;
    }
    EXPECT_EQ((Strings{"RepairAll|REPAIR2|0", "UpdateDriver|UPDATE3|0"}), dlg.Page().Triples());

    // A command behind the one that could not start still runs.
    CTestEvent release;
    dlg.Script(2, [&](CScriptedDlg&) { release.Wait(); });
    ASSERT_TRUE(dlg.SysCall(2, answer));
    ASSERT_TRUE(dlg.SysCall(3, answer));
    ASSERT_TRUE(dlg.SysCall(5, answer));
    // Set while command 2 already has its worker and 3 is next in the queue, so the single failure
    // falls on 3 and command 5 can start again.
    dlg.FailWorkerStarts(1);
    release.Set();
    // Dropped commands do not count as done: the two are 2 and 5, although seven were accepted in
    // this test.
    ASSERT_TRUE(dlg.WaitForCommandsDone(2));
    EXPECT_EQ((Strings{"no thread", "no thread", "no thread", "no thread", "pre", "op:2", "post", "no thread",
                       "pre", "op:5", "post"}),
              dlg.Trace());
    EXPECT_EQ((Strings{"RepairAll|REPAIR2|0", "UpdateDriver|UPDATE3|0", "RepairAll|REPAIR2|0"}),
              dlg.Page().Triples());
    EXPECT_FALSE(dlg.IsBusy());
}

TEST_F(Dispatcher, TriplesOfOneCommandReachThePageInOrderEachHandledBeforeTheNext)
{
    CMessageBoxRecorder boxes;
    // A slow page makes the order matter: a worker that did not wait for the page would be several
    // triples ahead of it.
    CScriptedDlg& dlg = Open(CFakePageHost::SlowPage);
    dlg.Script(2, [](CScriptedDlg& d) { SendNumbered(d, "CheckAll", "HOST", 12); });
    CString answer;
    ASSERT_TRUE(dlg.SysCall(2, answer));
    ASSERT_TRUE(dlg.WaitForCommandsDone(1, 20000));
    EXPECT_EQ(Numbered("CheckAll", "HOST", 12), dlg.Page().Triples());
    EXPECT_EQ(0, dlg.Count("not handled before the next triple"));
    for (const CFakePageHost::Call& call : dlg.Page().m_calls) {
        EXPECT_EQ(GetCurrentThreadId(), call.dwThreadId) << "the page is called on the window thread";
        EXPECT_STREQ("ReceiveMsgFromC", call.strName);
    }
}

TEST_F(Dispatcher, TwoCommandsAtOnceRunOneAfterTheOtherWithoutInterleaving)
{
    CMessageBoxRecorder boxes;
    CScriptedDlg& dlg = Open(CFakePageHost::SlowPage);
    // The check is held until the key read has been accepted, so the two really overlap. Otherwise
    // the check might be over before the second command arrives, and the test would prove nothing
    // about the queue.
    CTestEvent checkStarted, releaseCheck;
    dlg.Script(2, [&](CScriptedDlg& d) {
        checkStarted.Set();
        releaseCheck.Wait();
        SendNumbered(d, "CheckAll", "C", 6, 5);
    });
    dlg.Script(5, [](CScriptedDlg& d) { SendNumbered(d, "GetUSBKeyInfo", "K", 4, 5); });
    CString answer;
    ASSERT_TRUE(dlg.SysCall(2, answer));
    ASSERT_TRUE(PumpUntil([&] { return checkStarted.IsSet(); }));
    // The window thread does not wait for the running command.
    ASSERT_TRUE(dlg.SysCall(5, answer));
    EXPECT_STREQ("PARM ERR", answer);
    releaseCheck.Set();
    ASSERT_TRUE(dlg.WaitForCommandsDone(2, 20000));
    // Six "C" triples followed by four "K" triples, in one unbroken run each.
    Strings expected = Numbered("CheckAll", "C", 6);
    const Strings keys = Numbered("GetUSBKeyInfo", "K", 4);
    expected.insert(expected.end(), keys.begin(), keys.end());
    EXPECT_EQ(expected, dlg.Page().Triples());
    EXPECT_EQ((Strings{"pre", "op:2", "post", "pre", "op:5", "post"}), dlg.Trace());
    EXPECT_NE(dlg.ThreadOf(2), dlg.ThreadOf(5)) << "each command on a worker of its own";
}

TEST_F(Dispatcher, BusyWhileACommandOtherThanTheEnvironmentSummaryIsQueuedOrRunning)
{
    CMessageBoxRecorder boxes;
    CScriptedDlg& dlg = Open();
    CTestEvent summaryStarted, releaseSummary;
    dlg.Script(1, [&](CScriptedDlg&) {
        summaryStarted.Set();
        releaseSummary.Wait();
    });
    CString answer;
    ASSERT_TRUE(dlg.SysCall(1, answer));
    ASSERT_TRUE(PumpUntil([&] { return summaryStarted.IsSet(); }));
    EXPECT_FALSE(dlg.IsBusy()) << "the environment summary never blocks navigation";
    ASSERT_TRUE(dlg.SysCall(5, answer));
    // Command 5 has not started, as the summary still holds the queue, so the busy state must come
    // from queueing alone.
    EXPECT_TRUE(dlg.IsBusy()) << "a queued key read is busy already";
    releaseSummary.Set();
    ASSERT_TRUE(dlg.WaitForCommandsDone(2));
    EXPECT_FALSE(dlg.IsBusy()) << "cleared when the last command has ended";
}

TEST_F(Dispatcher, TripleBeforeAnyDocumentWasBoundIsLostWithoutAMessage)
{
    CMessageBoxRecorder boxes;
    CScriptedDlg& dlg = Open();
    dlg.SendMsgToJs("DeviceChange", "UK", "未插入USBKey");
    EXPECT_EQ(1, dlg.Page().m_nDropped);
    EXPECT_TRUE(dlg.Page().m_calls.empty());
    EXPECT_TRUE(boxes.Shown().empty());
    // Once a command has bound the document, triples arrive.
    CString answer;
    ASSERT_TRUE(dlg.SysCall(1, answer));
    dlg.SendMsgToJs("DeviceChange", "UK", "未插入USBKey");
    // One entry, not two: the triple lost earlier is not kept and delivered after the binding.
    EXPECT_EQ(Strings{"DeviceChange|UK|未插入USBKey"}, dlg.Page().Triples());
}

TEST_F(Dispatcher, PageMayStartACommandFromInsideTheDeliveryOfATriple)
{
    CMessageBoxRecorder boxes;
    CScriptedDlg& dlg = Open();
    dlg.Script(5, [](CScriptedDlg& d) { d.SendMsgToJs("GetUSBKeyInfo", "TokenName", "key"); });
    CString answer;
    // Binds the page first, without which the triple sent below would be lost and the nested
    // command would not be started.
    ASSERT_TRUE(dlg.SysCall(1, answer));
    ASSERT_TRUE(dlg.WaitForCommandsDone(1));
    bool bAccepted = false;
    dlg.Page().OnCall([&](const CStringArray& triple) {
        // The filter matters: command 5 sends a triple of its own, and answering that one too
        // would start command 5 over and over.
        if (triple[0] == "DeviceChange") {
            CString nested;
            bAccepted = dlg.SysCall(5, nested);
        }
    });
    // As the key-arrival handler does: on the window thread.
    dlg.SendMsgToJs("DeviceChange", "UK", "display name");
    EXPECT_TRUE(bAccepted);
    ASSERT_TRUE(dlg.WaitForCommandsDone(2));
    EXPECT_EQ((Strings{"DeviceChange|UK|display name", "GetUSBKeyInfo|TokenName|key"}), dlg.Page().Triples());
}

TEST_F(Dispatcher, WindowClosesAtOnceWhileACommandRunsAndTheWorkerNoLongerReachesThePage)
{
    CMessageBoxRecorder boxes;
    CScriptedDlg& dlg = Open();
    CTestEvent started, release;
    dlg.Script(2, [&](CScriptedDlg& d) {
        d.SendMsgToJs("CheckAll", "TITLE", "1");
        started.Set();
        release.Wait();
        // The window is gone by now, so this send must return instead of waiting for an answer.
        // The record after it proves that it did.
        d.SendMsgToJs("CheckAll", "HOST0", "40");
        d.Record("sent after close");
    });
    CString answer;
    ASSERT_TRUE(dlg.SysCall(2, answer));
    ASSERT_TRUE(dlg.SysCall(3, answer)); // queued behind the full check
    ASSERT_TRUE(PumpUntil([&] { return started.IsSet(); }));
    // Copied before the close, so that the old handle can still be asked about afterwards.
    const HWND hWnd = dlg.m_hWnd;
    const DWORD dwStart = GetTickCount();
    Close();
    EXPECT_FALSE(IsWindow(hWnd));
    // The worker is blocked until release is set further down, so a close that waited for it could
    // not finish in time. The unsigned difference stays right even if the tick count wraps.
    EXPECT_LT(GetTickCount() - dwStart, 1000u);
    EXPECT_TRUE(dlg.Page().m_bDetached) << "the document goes with the window";
    EXPECT_FALSE(dlg.WaitForWorker(100)) << "the worker still runs";
    release.Set();
    EXPECT_TRUE(dlg.WaitForWorker(10000));
    EXPECT_EQ(1, dlg.Count("sent after close"));
    EXPECT_EQ(Strings{"CheckAll|TITLE|1"}, dlg.Page().Triples());
    EXPECT_EQ(0, dlg.Count("op:3")) << "a queued command does not start after the close";
    EXPECT_EQ(1, dlg.Count("post"));
    // The worker uses the dialog up to its last step, so the dialog may be destroyed only after
    // WaitForWorker has reported its end.
    m_pDlg.reset(); // the dialog goes only now, after its worker
}
