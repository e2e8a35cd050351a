// Key arrival and removal on the dialog: which notifications start the key-arrival
// work, and how that work takes its turn with the page commands. The work itself is
// scripted here; its detection and key read are tested in tests/keyarrival.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ShellTestSupport.h"
#include "doubles/MessageBoxRecorder.h"
#include "support/DeviceChange.h"

namespace {

using Strings = std::vector<std::string>;

const int kDc = CScriptedDlg::kDeviceChange;

class DeviceChange : public DialogTest {
  protected:
    // Pumps until the key-arrival work has run n times and no worker runs.
    bool WaitForDeviceChanges(int n)
    {
        return PumpUntil([&] { return m_pDlg->Count("op:dc") >= n && m_pDlg->WaitForWorker(0); });
    }
};

} // namespace

TEST_F(DeviceChange, OnlyArrivalAndRemovalOfADeviceInterfaceStartTheWork)
{
    CMessageBoxRecorder boxes;
    CScriptedDlg& dlg = Open();
    EXPECT_TRUE(dlg.HasCdromNotification());
    const struct {
        WPARAM event;
        DWORD deviceType; // 0: lParam 0
        const char* what;
    } ignored[] = {
        {DBT_DEVICEARRIVAL, 0, "arrival without a record"},
        {DBT_DEVICEREMOVECOMPLETE, 0, "removal without a record"},
        {DBT_DEVICEARRIVAL, DBT_DEVTYP_VOLUME, "a volume"},
        {DBT_DEVICEARRIVAL, DBT_DEVTYP_PORT, "a port"},
        {DBT_DEVICEREMOVECOMPLETE, DBT_DEVTYP_HANDLE, "a handle"},
        {DBT_DEVICEQUERYREMOVE, DBT_DEVTYP_DEVICEINTERFACE, "query remove"},
        {DBT_DEVICEREMOVEPENDING, DBT_DEVTYP_DEVICEINTERFACE, "remove pending"},
        {DBT_CUSTOMEVENT, DBT_DEVTYP_DEVICEINTERFACE, "custom event"},
        {DBT_DEVNODES_CHANGED, 0, "device tree changed"},
    };
    for (const auto& c : ignored)
        EXPECT_EQ(1, SendDeviceChange(dlg.m_hWnd, c.event, c.deviceType)) << c.what;
    // One that acts, sent last: had any of the others queued work, this one would wait
    // behind it and the work would run twice.
    EXPECT_EQ(1, SendDeviceChange(dlg.m_hWnd, DBT_DEVICEARRIVAL));
    ASSERT_TRUE(WaitForDeviceChanges(1));
    PumpFor(100);
    EXPECT_EQ(1, dlg.Count("op:dc"));

    EXPECT_EQ(1, SendDeviceChange(dlg.m_hWnd, DBT_DEVICEREMOVECOMPLETE));
    ASSERT_TRUE(WaitForDeviceChanges(2));
    EXPECT_EQ((Strings{"op:dc", "op:dc"}), dlg.Trace()) << "no machine fixes around it";
    EXPECT_NE(0u, dlg.ThreadOf(kDc));
    EXPECT_NE(GetCurrentThreadId(), dlg.ThreadOf(kDc)) << "never on the window thread";

    Close();
    EXPECT_FALSE(dlg.HasCdromNotification()) << "the registration goes with the window";
}

TEST_F(DeviceChange, ArrivalDuringACommandShowsOnceTheCommandHasEnded)
{
    CMessageBoxRecorder boxes;
    CScriptedDlg& dlg = Open(CFakePageHost::SlowPage);
    CTestEvent repairStarted, releaseRepair;
    dlg.Script(3, [&](CScriptedDlg& d) {
        repairStarted.Set();
        releaseRepair.Wait();
        d.SendMsgToJs("RepairAll", "REPAIRING", "1");
        d.SendMsgToJs("RepairAll", "REPAIR0", "0");
    });
    dlg.Script(kDc, [](CScriptedDlg& d) {
        d.SendMsgToJs("DeviceChange", "UK", "name");
        d.SendMsgToJs("DeviceChange", "UKType", "tag");
    });
    CString answer;
    ASSERT_TRUE(dlg.SysCall(3, answer));
    ASSERT_TRUE(PumpUntil([&] { return repairStarted.IsSet(); }));
    // A key that goes and comes back while the repair runs: one detection afterwards.
    EXPECT_EQ(1, SendDeviceChange(dlg.m_hWnd, DBT_DEVICEREMOVECOMPLETE));
    EXPECT_EQ(1, SendDeviceChange(dlg.m_hWnd, DBT_DEVICEARRIVAL));
    PumpFor(100);
    EXPECT_EQ(0, dlg.Count("op:dc")) << "it waits behind the running command";
    releaseRepair.Set();
    ASSERT_TRUE(dlg.WaitForCommandsDone(1));
    ASSERT_TRUE(WaitForDeviceChanges(1));
    PumpFor(100);
    EXPECT_EQ((Strings{"pre", "op:3", "post", "op:dc"}), dlg.Trace());
    EXPECT_EQ((Strings{"RepairAll|REPAIRING|1", "RepairAll|REPAIR0|0", "DeviceChange|UK|name",
                       "DeviceChange|UKType|tag"}),
              dlg.Page().Triples());
}

TEST_F(DeviceChange, TheWorkIsNeverBusyAndCommandsWaitBehindIt)
{
    CMessageBoxRecorder boxes;
    CScriptedDlg& dlg = Open();
    CTestEvent started, release;
    dlg.Script(kDc, [&](CScriptedDlg& d) {
        started.Set();
        release.Wait();
        d.SendMsgToJs("DeviceChange", "UK", "name");
    });
    dlg.Script(2, [](CScriptedDlg& d) { d.SendMsgToJs("CheckAll", "TITLE_RG", "1"); });
    CString answer;
    ASSERT_TRUE(dlg.SysCall(1, answer)); // binds the page
    ASSERT_TRUE(dlg.WaitForCommandsDone(1));

    EXPECT_EQ(1, SendDeviceChange(dlg.m_hWnd, DBT_DEVICEARRIVAL));
    ASSERT_TRUE(PumpUntil([&] { return started.IsSet(); }));
    EXPECT_FALSE(dlg.IsBusy());
    EXPECT_FALSE(dlg.OnBeforeNavigate2(L"res://concierge.exe/help.htm")) << "navigation goes on";
    EXPECT_TRUE(boxes.Shown().empty());

    ASSERT_TRUE(dlg.SysCall(2, answer));
    EXPECT_TRUE(dlg.IsBusy()) << "the waiting check";
    PumpFor(100);
    EXPECT_EQ(0, dlg.Count("op:2"));
    release.Set();
    ASSERT_TRUE(dlg.WaitForCommandsDone(2));
    EXPECT_EQ((Strings{"pre", "op:1", "post", "op:dc", "pre", "op:2", "post"}), dlg.Trace());
    EXPECT_EQ((Strings{"DeviceChange|UK|name", "CheckAll|TITLE_RG|1"}), dlg.Page().Triples());
    EXPECT_FALSE(dlg.IsBusy());
}

// The page answers the "UK" triple with the key information: that command starts only
// after the key-arrival work has sent its picture tag, so the two never read the key
// at the same time and their triples do not mix.
TEST_F(DeviceChange, ThePagesKeyInformationRequestWaitsForTheArrivalWork)
{
    CMessageBoxRecorder boxes;
    CScriptedDlg& dlg = Open();
    CString answer;
    ASSERT_TRUE(dlg.SysCall(1, answer));
    ASSERT_TRUE(dlg.WaitForCommandsDone(1));
    dlg.Script(kDc, [](CScriptedDlg& d) {
        d.SendMsgToJs("DeviceChange", "UK", "name");
        Sleep(50); // the key read for the picture
        d.Record("read");
        d.SendMsgToJs("DeviceChange", "UKType", "tag");
    });
    dlg.Script(5, [](CScriptedDlg& d) { d.SendMsgToJs("GetUSBKeyInfo", "FIRSTMSG", "SUCCESS"); });
    dlg.Page().OnCall([&](const CStringArray& triple) {
        if (triple[0] == "DeviceChange" && triple[1] == "UK") {
            CString nested;
            dlg.SysCall(5, nested);
        }
    });
    EXPECT_EQ(1, SendDeviceChange(dlg.m_hWnd, DBT_DEVICEARRIVAL));
    ASSERT_TRUE(dlg.WaitForCommandsDone(2));
    EXPECT_EQ((Strings{"pre", "op:1", "post", "op:dc", "read", "pre", "op:5", "post"}), dlg.Trace());
    EXPECT_EQ((Strings{"DeviceChange|UK|name", "DeviceChange|UKType|tag", "GetUSBKeyInfo|FIRSTMSG|SUCCESS"}),
              dlg.Page().Triples());
}

TEST_F(DeviceChange, ClosingDropsWaitingArrivalWork)
{
    CMessageBoxRecorder boxes;
    CScriptedDlg& dlg = Open();
    CTestEvent started, release;
    dlg.Script(2, [&](CScriptedDlg&) {
        started.Set();
        release.Wait();
    });
    CString answer;
    ASSERT_TRUE(dlg.SysCall(2, answer));
    ASSERT_TRUE(PumpUntil([&] { return started.IsSet(); }));
    EXPECT_EQ(1, SendDeviceChange(dlg.m_hWnd, DBT_DEVICEARRIVAL));
    Close();
    release.Set();
    EXPECT_TRUE(dlg.WaitForWorker(10000));
    PumpFor(100);
    EXPECT_EQ(0, dlg.Count("op:dc"));
}
