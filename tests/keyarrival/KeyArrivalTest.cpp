// Key arrival and removal end to end on the main dialog: a WM_DEVICECHANGE sent to its
// window, the program's key-arrival work with a detection double (or the real
// detection over SetupAPI entries with the simulated key), the key read through the
// test middleware, the real settings key, and the triples the page receives.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "ShellTestSupport.h"
#include "checks/SettingsFixture.h"
#include "checks/commands/DeviceChangeCommand.h"
#include "checks/commands/KeyInfoCommand.h"
#include "checks/key/KeyChannel.h"
#include "checks/key/KeyDetect.h"
#include "doubles/MessageBoxRecorder.h"
#include "doubles/SimulatedQKey.h"
#include "framework/ControlHost.h"
#include "key/CdromDevices.h"
#include "key/DeviceMutexHolder.h"
#include "middleware/MiddlewareMachine.h"
#include "support/DeviceChange.h"

namespace {

using Strings = std::vector<std::string>;

const char kAbsent[] = "未插入USBKey";

// The detection double: what it finds, and what it leaves in g_nKeyType as real
// detection does (the type of a key path, even when the key was not confirmed).
std::atomic<int> g_detected{KEYTYPE_NONE};
std::atomic<int> g_leftBehind{KEYTYPE_NONE};
std::atomic<int> g_detections{0};

int DetectionDouble()
{
    ++g_detections;
    if (g_leftBehind != KEYTYPE_NONE)
        g_nKeyType = g_leftBehind.load();
    return g_detected;
}

std::string Uk(const std::string& value)
{
    return "DeviceChange|UK|" + value;
}
std::string UkType(const std::string& tag)
{
    return "DeviceChange|UKType|" + tag;
}

// Closes the dialog's window and waits for its worker.
void CloseAndWait(CQAVDlg& dlg)
{
    if (dlg.m_hWnd)
        SendMessageA(dlg.m_hWnd, WM_CLOSE, 0, 0);
    EXPECT_TRUE(dlg.WaitForWorker(10000)) << "a worker still runs after the test";
}

void DeleteSettingValue()
{
    HKEY h = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, GetSettingsKeyPath(), 0, KEY_SET_VALUE | KEY_WOW64_32KEY, &h))
        return;
    RegDeleteValueA(h, kKeyTypeCheckedValue);
    RegCloseKey(h);
}

// The machine with the test middleware, the settings key and a dialog whose page
// commands are scripted (tests/shell) but whose key-arrival work is the program's.
class KeyArrival : public CMiddlewareMachine {
  protected:
    static void SetUpTestSuite() { ASSERT_TRUE(EnableControlContainer()); }

    void SetUp() override
    {
        CMiddlewareMachine::SetUp();
        SettingsKey::DeleteKey();
        ResetKeyTypeState();
        g_detected = KEYTYPE_NONE;
        g_leftBehind = KEYTYPE_NONE;
        g_detections = 0;
    }
    void TearDown() override
    {
        CloseDialog();
        SettingsKey::DeleteKey();
        ResetKeyTypeState();
        CMiddlewareMachine::TearDown();
    }

    // Starts the dialog with the setting as given (null: no value; no key at all
    // unless bSettingsKey) and binds its page, as the page's first command would.
    CScriptedDlg& Open(const char* pszStored, bool bSettingsKey = true,
                       CDeviceChangeCommand::DetectFn pfnDetect = DetectionDouble)
    {
        if (bSettingsKey)
            SettingsKey::CreateKey();
        if (bSettingsKey && pszStored)
            SettingsKey::StoreText(kKeyTypeCheckedValue, pszStored);
        m_pDlg = std::make_unique<CScriptedDlg>();
        m_pDlg->ReplaceDeviceChangeCommand(
            std::make_unique<CDeviceChangeCommand>(*m_pDlg, m_pDlg->m_context, pfnDetect));
        EXPECT_TRUE(m_pDlg->Create());
        m_pDlg->Page().BindDocument();
        return *m_pDlg;
    }
    void CloseDialog()
    {
        if (m_pDlg)
            CloseAndWait(*m_pDlg);
        m_pDlg.reset();
    }

    // The notification, then the work to its end (it starts before the send returns).
    void Arrive(WPARAM event = DBT_DEVICEARRIVAL)
    {
        EXPECT_EQ(1, SendDeviceChange(m_pDlg->m_hWnd, event));
        EXPECT_TRUE(PumpUntil([&] { return m_pDlg->WaitForWorker(0); }));
    }

    // The second-generation key's middleware with a token of this serial number, and
    // the first generation's, so that any read would show in the call log.
    void InstallBoth(const std::string& serial, const Strings& more = {})
    {
        InstallQKey();
        InstallAuto();
        Strings lines = {"serial=" + serial};
        lines.insert(lines.end(), more.begin(), more.end());
        WriteFixture(lines);
    }

    std::unique_ptr<CScriptedDlg> m_pDlg;
};

} // namespace

TEST_F(KeyArrival, KeyTypeSettingAndTriplesFollowWhatDetectionFinds)
{
    const std::string& qkey = g_keyTypeInfoQKey.strDisplayName.str();
    const std::string& auto480 = g_keyTypeInfo480Auto.strDisplayName.str();
    const KeyTypeInfo* const pQKey = &g_keyTypeInfoQKey;
    const KeyTypeInfo* const p480 = &g_keyTypeInfo480Auto;
    const char kK71[] = "NVQK12900005001X";
    struct Given {
        const char* stored; // the setting at start; null: no value
        bool settingsKey;
        int detected;
        int leftBehind;     // in g_nKeyType by detection
        const char* serial; // of the token; null: no middleware installed
        const char* more;   // another fixture line
    };
    struct Expected {
        Strings triples;
        const char* written; // by the arrival; "<no value>": nothing
        const char* checked; // the stored key type in memory
        int keyType;
        const KeyTypeInfo* profile;
        bool defaulted;
        int reads; // of the second-generation key
    };
    const struct {
        const char* name;
        Given given;
        Expected expected;
    } cases[] = {
        {"removed, stored 11: the stored type is current again",
         {"11", true, KEYTYPE_NONE, KEYTYPE_QKEY, kK71, nullptr},
         {{Uk(kAbsent)}, "<no value>", "11", KEYTYPE_480AUTO, p480, false, 0}},
        {"removed, nothing stored: still the default",
         {nullptr, true, KEYTYPE_NONE, KEYTYPE_NONE, kK71, nullptr},
         {{Uk(kAbsent)}, "<no value>", "12", KEYTYPE_QKEY, pQKey, true, 0}},
        {"the stored type: written again, no picture",
         {"12", true, KEYTYPE_QKEY, KEYTYPE_QKEY, kK71, nullptr},
         {{Uk(qkey)}, "12", "12", KEYTYPE_QKEY, pQKey, false, 0}},
        {"stored -1: the default type is confirmed",
         {"-1", true, KEYTYPE_QKEY, KEYTYPE_QKEY, kK71, nullptr},
         {{Uk(qkey)}, "12", "12", KEYTYPE_QKEY, pQKey, false, 0}},
        {"stored 11, second generation K71",
         {"11", true, KEYTYPE_QKEY, KEYTYPE_QKEY, kK71, nullptr},
         {{Uk(qkey), UkType("ROVEL_QKEY_K71")}, "12", "12", KEYTYPE_QKEY, pQKey, false, 1}},
        {"stored 11, second generation plain",
         {"11", true, KEYTYPE_QKEY, KEYTYPE_QKEY, "NVQK12800009000X", nullptr},
         {{Uk(qkey), UkType("ROVEL_QKEY")}, "12", "12", KEYTYPE_QKEY, pQKey, false, 1}},
        {"stored 11, second generation, the token read fails",
         {"11", true, KEYTYPE_QKEY, KEYTYPE_QKEY, kK71, "fail=C_GetTokenInfo"},
         {{Uk(qkey), UkType("ROVEL_QKEY")}, "12", "12", KEYTYPE_QKEY, pQKey, false, 1}},
        {"stored 11, second generation, empty serial number",
         {"11", true, KEYTYPE_QKEY, KEYTYPE_QKEY, "", nullptr},
         {{Uk(qkey), UkType("ROVEL_QKEY")}, "12", "12", KEYTYPE_QKEY, pQKey, false, 1}},
        {"stored 11, second generation, no middleware",
         {"11", true, KEYTYPE_QKEY, KEYTYPE_QKEY, nullptr, nullptr},
         {{Uk(qkey), UkType("ROVEL_QKEY")}, "12", "12", KEYTYPE_QKEY, pQKey, false, 0}},
        {"stored 12, first generation: no key read",
         {"12", true, KEYTYPE_480AUTO, KEYTYPE_480AUTO, kK71, nullptr},
         {{Uk(auto480), UkType("ROVEL_480Auto")}, "11", "11", KEYTYPE_480AUTO, p480, false, 0}},
        {"stored 12, third family",
         {"12", true, KEYTYPE_ZKEY, KEYTYPE_ZKEY, kK71, nullptr},
         {{Uk(""), UkType("ROVEL_ZKEY")}, "13", "13", KEYTYPE_ZKEY, &g_keyTypeInfoZKey, false, 0}},
        {"no settings key: the state changes in memory all the same",
         {nullptr, false, KEYTYPE_480AUTO, KEYTYPE_480AUTO, kK71, nullptr},
         {{Uk(auto480), UkType("ROVEL_480Auto")}, "<no key>", "11", KEYTYPE_480AUTO, p480, false, 0}},
    };
    CMessageBoxRecorder boxes;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Given& in = c.given;
        const Expected& out = c.expected;
        if (in.serial)
            InstallBoth(in.serial, in.more ? Strings{in.more} : Strings{});
        g_detected = in.detected;
        g_leftBehind = in.leftBehind;
        CScriptedDlg& dlg = Open(in.stored, in.settingsKey);
        DeleteSettingValue(); // read at start; from here on only the arrival writes
        Arrive();
        EXPECT_EQ(out.triples, dlg.Page().Triples());
        EXPECT_EQ(out.written, SettingsKey::Stored(kKeyTypeCheckedValue));
        EXPECT_EQ(out.checked, g_strKeyTypeChecked.Get().str());
        EXPECT_EQ(out.keyType, g_nKeyType.load());
        EXPECT_EQ(out.profile, g_pActiveKeyTypeInfo.load());
        EXPECT_EQ(out.defaulted, g_bKeyTypeDefaulted.load());
        EXPECT_EQ(1, g_detections.load());
        EXPECT_EQ(out.reads, Count("C_Initialize"));
        if (out.reads == 0) {
            EXPECT_EQ(Strings{}, Calls()) << "no library was even loaded";
        }
        EXPECT_TRUE(dlg.Trace().empty()) << "no page command, no machine fixes";
        EXPECT_TRUE(boxes.Shown().empty());
        CloseDialog();
        SettingsKey::DeleteKey();
        ResetKeyTypeState();
        g_detections = 0;
        Reset();
    }
}

TEST_F(KeyArrival, AnArrivalWithoutABroadcastRecordDetectsAndReadsNothing)
{
    InstallBoth("NVQK12900005001X");
    g_detected = KEYTYPE_QKEY;
    CScriptedDlg& dlg = Open("11");
    for (WPARAM event : {DBT_DEVICEARRIVAL, DBT_DEVICEREMOVECOMPLETE})
        EXPECT_EQ(1, SendDeviceChange(dlg.m_hWnd, event, 0));
    PumpFor(200);
    EXPECT_EQ(0, g_detections.load());
    EXPECT_EQ(Strings{}, Calls());
    EXPECT_TRUE(dlg.Page().Triples().empty());
    EXPECT_EQ(KEYTYPE_480AUTO, g_nKeyType.load());
    EXPECT_EQ("11", SettingsKey::Stored(kKeyTypeCheckedValue));
}

// The page answers the display name by asking for the key information. That command's
// read (the program's own, here) waits until the arrival's read for the picture has
// ended and its tag is out, even while the arrival's read is held inside the library.
TEST_F(KeyArrival, ThePagesKeyInformationReadDoesNotOverlapTheArrivalsRead)
{
    const std::string event = "concierge-arrival-block-" + std::to_string(GetCurrentProcessId());
    HANDLE entered = CreateEventA(nullptr, TRUE, FALSE, (event + ".entered").c_str());
    HANDLE release = CreateEventA(nullptr, TRUE, FALSE, (event + ".release").c_str());
    ASSERT_TRUE(entered && release);
    InstallBoth("NVQK12900005001X", {"block=C_GetTokenInfo:" + event});
    g_detected = KEYTYPE_QKEY;
    g_leftBehind = KEYTYPE_QKEY;
    CMessageBoxRecorder boxes;
    CScriptedDlg& dlg = Open("11");
    dlg.ReplaceCommand(SysCallCommand::GetUSBKeyInfo, std::make_unique<CKeyInfoCommand>(dlg, dlg.m_context));
    bool bAsked = false;
    dlg.Page().OnCall([&](const CStringArray& triple) {
        if (triple[0] == "DeviceChange" && triple[1] == "UK") {
            CString answer;
            bAsked = dlg.SysCall(SysCallCommand::GetUSBKeyInfo, answer);
        }
    });

    EXPECT_EQ(1, SendDeviceChange(dlg.m_hWnd, DBT_DEVICEARRIVAL));
    ASSERT_TRUE(PumpUntil([&] { return WaitForSingleObject(entered, 0) == WAIT_OBJECT_0; }));
    EXPECT_TRUE(bAsked) << "the page asked while the arrival's read is held";
    PumpFor(300); // time for the key information to start, were it let through
    EXPECT_EQ(Strings{Uk(g_keyTypeInfoQKey.strDisplayName.str())}, dlg.Page().Triples());
    EXPECT_EQ(1, Count("C_Initialize"));
    SetEvent(release);
    ASSERT_TRUE(PumpUntil([&] { return dlg.Count("post") == 1 && dlg.WaitForWorker(0); }));
    CloseHandle(entered);
    CloseHandle(release);

    const Strings triples = dlg.Page().Triples();
    ASSERT_GE(triples.size(), 5u);
    EXPECT_EQ(UkType("ROVEL_QKEY_K71"), triples[1]);
    EXPECT_EQ("GetUSBKeyInfo|FIRSTMSG|SUCCESS", triples[2]);
    EXPECT_EQ("GetUSBKeyInfo|TokenSN|NVQK12900005001X", triples[4]);
    EXPECT_EQ(1, ThreadChanges()) << "the two reads interleave";
    EXPECT_EQ(2, Count("C_Finalize"));
    const auto calls = CallsByThread();
    ASSERT_FALSE(calls.empty());
    EXPECT_NE(GetCurrentThreadId(), calls.front().first) << "the arrival's read is not on the window thread";
    EXPECT_TRUE(boxes.Shown().empty());
}

// The real dialog and the real detection: the CD-ROM interfaces are SetupAPI entries,
// the key behind them the simulated one.
class KeyArrivalOverSetupApi : public KeyArrival {
  protected:
    void SetUp() override
    {
        KeyArrival::SetUp();
        m_previousKey = SetSessionPublicKey(&CSimulatedQKey::PublicKey());
        m_pDevices = std::make_unique<CTestCdromDevices>();
        m_pKey = std::make_unique<CSimulatedQKey>();
    }
    void TearDown() override
    {
        CloseRealDialog();
        KeyArrival::TearDown();
        EXPECT_TRUE(m_pKey->Faults().empty());
        m_pKey.reset();
        m_pDevices.reset();
        SetSessionPublicKey(m_previousKey);
        SetDeviceMutexWait(kDeviceMutexWaitMs);
    }

    // The program's dialog itself, with every command of its own.
    CQAVDlg& OpenReal(const char* pszStored)
    {
        SettingsKey::CreateKey();
        SettingsKey::StoreText(kKeyTypeCheckedValue, pszStored);
        m_pPage = new CFakePageHost();
        m_pReal = std::make_unique<CQAVDlg>(std::unique_ptr<IPageHost>(m_pPage));
        EXPECT_TRUE(m_pReal->Create());
        m_pPage->BindDocument();
        return *m_pReal;
    }
    void CloseRealDialog()
    {
        if (m_pReal)
            CloseAndWait(*m_pReal);
        m_pReal.reset();
        m_pPage = nullptr;
    }

    std::unique_ptr<CTestCdromDevices> m_pDevices;
    std::unique_ptr<CSimulatedQKey> m_pKey;
    std::unique_ptr<CQAVDlg> m_pReal;
    CFakePageHost* m_pPage = nullptr; // owned by the dialog

  private:
    const CSessionPublicKey* m_previousKey = nullptr;
};

// As the system delivers it: from another thread, the record in the sender's memory.
TEST_F(KeyArrivalOverSetupApi, ANotificationSentToTheProgramsDialogReachesItsHandler)
{
    InstallBoth("NVQK12900005001X");
    CMessageBoxRecorder boxes;
    CQAVDlg& dlg = OpenReal("11");
    ASSERT_TRUE(dlg.HasCdromNotification());
    const HWND hWnd = dlg.m_hWnd;
    auto notify = [hWnd](WPARAM event) {
        std::atomic<DWORD_PTR> answer{0};
        std::thread sender([&] {
            DEV_BROADCAST_DEVICEINTERFACE_A record = {};
            record.dbcc_size = sizeof(record);
            record.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
            record.dbcc_classguid = kTestCdromInterfaceClass;
            DWORD_PTR result = 0;
            SendMessageTimeoutA(hWnd, WM_DEVICECHANGE, event, reinterpret_cast<LPARAM>(&record),
                                SMTO_ABORTIFHUNG, 10000, &result);
            answer = result;
        });
        EXPECT_TRUE(PumpUntil([&] { return answer == 1; }));
        sender.join();
    };

    // Any CD-ROM counts: a DVD drive without a key finds none.
    m_pDevices->Add(kOrdinaryDriveHardware, "dvd");
    notify(DBT_DEVICEARRIVAL);
    ASSERT_TRUE(PumpUntil([&] { return m_pPage->Triples().size() >= 1 && dlg.WaitForWorker(0); }));
    EXPECT_EQ(Strings{Uk(kAbsent)}, m_pPage->Triples());
    EXPECT_EQ("11", SettingsKey::Stored(kKeyTypeCheckedValue));

    m_pDevices->Add(kSecondGenerationHardware, "arrival");
    notify(DBT_DEVICEARRIVAL);
    ASSERT_TRUE(PumpUntil([&] { return m_pPage->Triples().size() >= 3 && dlg.WaitForWorker(0); }));
    EXPECT_EQ((Strings{Uk(kAbsent), Uk(g_keyTypeInfoQKey.strDisplayName.str()), UkType("ROVEL_QKEY_K71")}),
              m_pPage->Triples());
    EXPECT_EQ("12", SettingsKey::Stored(kKeyTypeCheckedValue));
    EXPECT_GT(m_pKey->ControlCalls(), 0u) << "the key's signature was read";

    // The key goes: its interface is no longer listed.
    m_pDevices.reset();
    m_pDevices = std::make_unique<CTestCdromDevices>();
    notify(DBT_DEVICEREMOVECOMPLETE);
    ASSERT_TRUE(PumpUntil([&] { return m_pPage->Triples().size() >= 4 && dlg.WaitForWorker(0); }));
    EXPECT_EQ(Uk(kAbsent), m_pPage->Triples().back());
    EXPECT_EQ("12", SettingsKey::Stored(kKeyTypeCheckedValue)) << "the last confirmed type stays";
    EXPECT_EQ(KEYTYPE_QKEY, g_nKeyType.load());
    EXPECT_TRUE(boxes.Shown().empty());
}

// Another process holds the key's device mutex: detection waits for it, but on the
// worker. The window answers messages all the while; once the holder is gone the
// abandoned mutex passes to detection and the key is found.
TEST_F(KeyArrivalOverSetupApi, ADeviceMutexHeldByAnotherProcessDoesNotFreezeTheWindow)
{
    InstallBoth("NVQK12800009000X");
    const std::string path = m_pDevices->Add(kSecondGenerationHardware, "held");
    SetDeviceMutexWait(20000);
    CMutexHolder holder(path);
    CMessageBoxRecorder boxes;
    CQAVDlg& dlg = OpenReal("11");

    EXPECT_EQ(1, SendDeviceChange(dlg.m_hWnd, DBT_DEVICEARRIVAL));
    EXPECT_TRUE(m_pPage->Triples().empty()) << "the handler returned before detection ended";
    const HWND hWnd = dlg.m_hWnd;
    for (int i = 0; i < 3; ++i) {
        std::atomic<bool> bAnswered{false};
        std::thread other([&] {
            DWORD_PTR result = 0;
            bAnswered = SendMessageTimeoutA(hWnd, WM_NULL, 0, 0, SMTO_NORMAL, 5000, &result) != 0;
        });
        PumpUntil([&] { return bAnswered.load(); }, 6000);
        other.join();
        EXPECT_TRUE(bAnswered) << "the window stopped answering";
    }
    EXPECT_TRUE(m_pPage->Triples().empty()) << "detection is still waiting for the mutex";
    EXPECT_EQ(0u, m_pKey->ControlCalls());

    holder.End();
    ASSERT_TRUE(PumpUntil([&] { return m_pPage->Triples().size() >= 2 && dlg.WaitForWorker(0); }, 20000));
    EXPECT_EQ((Strings{Uk(g_keyTypeInfoQKey.strDisplayName.str()), UkType("ROVEL_QKEY")}),
              m_pPage->Triples());
    EXPECT_EQ("12", SettingsKey::Stored(kKeyTypeCheckedValue));
    EXPECT_TRUE(boxes.Shown().empty());
}
