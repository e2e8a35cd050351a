// Concierge.exe as a COM server: what the registration switches write to and remove from
// the machine's classes key, in which registry view, and the life of a server process
// that this test program, a 32-bit client, reaches through COM. The program runs from a
// folder with a blank and a quote in its name, which its registration must carry intact.
#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ExeFixture.h"

using namespace testing_support;
using namespace exe_test;

namespace {

const char kClsid[] = "{76E04540-7128-4CA9-A02F-9ADA30DFD797}";
const char kAppId[] = "{AF292A48-E8B6-40F3-A619-DD6BC988C08A}";
const char kLibId[] = "{04639EC2-DD2D-4319-B385-B24A59BF0D40}";
const char kIid[] = "{B40EBA28-96C7-4A43-A079-5EA7E74BBD9B}";

GUID Guid(const char* psz)
{
    wchar_t w[64] = {};
    MultiByteToWideChar(CP_ACP, 0, psz, -1, w, 64);
    GUID g = {};
    CLSIDFromString(w, &g);
    return g;
}

// The 32-bit view is this program's own; the 64-bit view is what 64-bit programs see.
const REGSAM kView32 = KEY_WOW64_32KEY;
const REGSAM kView64 = KEY_WOW64_64KEY;

std::string ClassesKey(const std::string& key)
{
    return "Software\\Classes\\" + key;
}

bool MachineKeyExists(const std::string& key, REGSAM view)
{
    HKEY h = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, ClassesKey(key).c_str(), 0, KEY_READ | view, &h) != ERROR_SUCCESS)
        return false;
    RegCloseKey(h);
    return true;
}

// A text value of a key under the machine's classes; "<missing>" when there is none.
std::string MachineText(const std::string& key, const char* pszValue, REGSAM view)
{
    HKEY h = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, ClassesKey(key).c_str(), 0, KEY_READ | view, &h) != ERROR_SUCCESS)
        return "<missing>";
    char buffer[1024] = {};
    DWORD size = sizeof(buffer) - 1;
    DWORD type = 0;
    const LONG rc = RegQueryValueExA(h, pszValue, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
    RegCloseKey(h);
    if (rc != ERROR_SUCCESS)
        return "<missing>";
    return type == REG_SZ ? std::string(buffer) : "<not text>";
}

int MachineSubKeyCount(const std::string& key, REGSAM view)
{
    HKEY h = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, ClassesKey(key).c_str(), 0, KEY_READ | view, &h) != ERROR_SUCCESS)
        return -1;
    DWORD n = 0;
    RegQueryInfoKeyA(h, nullptr, nullptr, nullptr, &n, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                     nullptr);
    RegCloseKey(h);
    return static_cast<int>(n);
}

void MakeMachineKey(const std::string& key, const char* pszDefault = nullptr)
{
    HKEY h = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, ClassesKey(key).c_str(), 0, nullptr, 0,
                                             KEY_ALL_ACCESS | kView32, nullptr, &h, nullptr));
    if (pszDefault)
        RegSetValueExA(h, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(pszDefault),
                       static_cast<DWORD>(strlen(pszDefault) + 1));
    RegCloseKey(h);
}

void DeleteMachineTree(const std::string& key)
{
    for (REGSAM view : {kView32, kView64}) {
        HKEY h = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Classes", 0, KEY_ALL_ACCESS | view, &h) ==
            ERROR_SUCCESS) {
            RegDeleteTreeA(h, key.c_str());
            RegCloseKey(h);
        }
    }
}

// The keys of both registry scripts and of the type library, with their values;
// pszValue null: a key without a default value.
struct CRow {
    enum View {
        Shared,    // one key for 32-bit and 64-bit programs alike
        Apart,     // a key of the 32-bit view only
        TypeLibOs, // written by the system's type library registration, in the views it chooses
    };
    std::string key;
    const char* pszValue;
    std::string data;
    View view;
};

std::vector<CRow> RegisteredRows(const std::string& exe)
{
    const std::string cls = std::string("CLSID\\") + kClsid;
    const std::string lib = std::string("TypeLib\\") + kLibId + "\\1.0";
    const std::string iface = std::string("Interface\\") + kIid;
    return {
        {std::string("AppID\\") + kAppId, "", "QAV", CRow::Shared},
        {"AppID\\QAV.EXE", "AppID", kAppId, CRow::Shared},
        {"QAV.QAVProtocol.1", "", "QAVProtocol Class", CRow::Shared},
        {"QAV.QAVProtocol.1\\CLSID", "", kClsid, CRow::Shared},
        {"QAV.QAVProtocol", "", "QAVProtocol Class", CRow::Shared},
        {"QAV.QAVProtocol\\CLSID", "", kClsid, CRow::Shared},
        {"QAV.QAVProtocol\\CurVer", "", "QAV.QAVProtocol.1", CRow::Shared},
        {cls, "", "QAVProtocol Class", CRow::Apart},
        {cls + "\\ProgID", "", "QAV.QAVProtocol.1", CRow::Apart},
        {cls + "\\VersionIndependentProgID", "", "QAV.QAVProtocol", CRow::Apart},
        {cls + "\\Programmable", nullptr, "", CRow::Apart},
        {cls + "\\LocalServer32", "", "\"" + exe + "\"", CRow::Apart},
        {cls + "\\TypeLib", "", kLibId, CRow::Apart},
        {lib, "", "QAV 1.0 Type Library", CRow::Shared},
        {lib + "\\0\\win32", "", exe, CRow::Shared},
        {iface, "", "IQAVProtocol", CRow::TypeLibOs},
        {iface + "\\TypeLib", "", kLibId, CRow::TypeLibOs},
        {iface + "\\ProxyStubClsid32", "", "{00020424-0000-0000-C000-000000000046}", CRow::TypeLibOs},
    };
}

bool SameText(const std::string& a, const std::string& b)
{
    return lstrcmpiA(a.c_str(), b.c_str()) == 0;
}

// The processes that run this very program file.
std::vector<DWORD> ProcessesOf(const std::string& exe)
{
    std::vector<DWORD> pids;
    HANDLE hSnap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (hSnap == INVALID_HANDLE_VALUE)
        return pids;
    PROCESSENTRY32 entry = {};
    entry.dwSize = sizeof(entry);
    for (BOOL ok = Process32First(hSnap, &entry); ok; ok = Process32Next(hSnap, &entry)) {
        if (!SameText(entry.szExeFile, "Concierge.exe"))
            continue;
        HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID);
        if (!h)
            continue;
        char path[MAX_PATH * 2] = {};
        DWORD n = sizeof(path);
        if (QueryFullProcessImageNameA(h, 0, path, &n) && SameText(path, exe))
            pids.push_back(entry.th32ProcessID);
        CloseHandle(h);
    }
    CloseHandle(hSnap);
    return pids;
}

class ComServerExe : public ConciergeExe {
  protected:
    std::string FolderPrefix() const override { return "concierge com's exe_"; }

    void SetUp() override
    {
        ConciergeExe::SetUp();
        ASSERT_EQ(S_OK, CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
        m_bCom = true;
        RemoveRegistration();
    }

    void TearDown() override
    {
        for (IUnknown* p : m_held)
            p->Release();
        m_held.clear();
        if (m_bCom)
            CoUninitialize();
        // A server left behind by a failed test.
        for (DWORD pid : ProcessesOf(Exe())) {
            if (HANDLE h = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid)) {
                TerminateProcess(h, 99);
                WaitForSingleObject(h, 5000);
                CloseHandle(h);
            }
        }
        RemoveRegistration();
        ConciergeExe::TearDown();
    }

    // Runs the program with a switch that must end it without a window, exit code 0.
    void RunSwitch(const char* sw)
    {
        const Child c = Start(sw);
        DWORD code = 1234;
        EXPECT_TRUE(EndsWithoutAWindow(c, &code)) << sw;
        EXPECT_EQ(0u, code) << sw;
    }

    // The registration of earlier runs, whatever is left of it.
    static void RemoveRegistration()
    {
        for (const std::string& key :
             {std::string("CLSID\\") + kClsid, std::string("AppID\\") + kAppId, std::string("AppID\\QAV.EXE"),
              std::string("QAV.QAVProtocol"), std::string("QAV.QAVProtocol.1"),
              std::string("TypeLib\\") + kLibId, std::string("Interface\\") + kIid})
            DeleteMachineTree(key);
    }

    // An object of the class from a local server, held until the test ends or lets go.
    IUnknown* NewServerObject()
    {
        IUnknown* p = nullptr;
        const HRESULT hr = CoCreateInstance(Guid(kClsid), nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown,
                                            reinterpret_cast<void**>(&p));
        EXPECT_EQ(S_OK, hr);
        if (p)
            m_held.push_back(p);
        return p;
    }
    void LetGo(IUnknown* p)
    {
        for (size_t i = 0; i < m_held.size(); ++i) {
            if (m_held[i] == p) {
                m_held.erase(m_held.begin() + static_cast<std::ptrdiff_t>(i));
                p->Release();
                return;
            }
        }
    }

    // The one process that runs the copied program.
    HANDLE OpenServer(DWORD* pPid)
    {
        const std::vector<DWORD> pids = ProcessesOf(Exe());
        EXPECT_EQ(1u, pids.size()) << "one process of the program";
        if (pids.size() != 1)
            return nullptr;
        *pPid = pids[0];
        return OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pids[0]);
    }

    bool m_bCom = false;
    std::vector<IUnknown*> m_held;
};

} // namespace

TEST_F(ComServerExe, RegserverWritesBothScriptsAndTheTypeLibraryInTheirRegistryViews)
{
    const std::string cls = std::string("CLSID\\") + kClsid;
    // What an older build left under the class key goes; its neighbours stay.
    MakeMachineKey(cls + "\\InprocServer32", "C:\\old\\concierge.dll");
    MakeMachineKey(cls + "\\Programmable\\Stale");
    MakeMachineKey("CLSID\\{00000000-1111-2222-3333-444444444444}", "a neighbour");

    for (const char* sw : {"/Regserver", "-registerperuser"}) {
        SCOPED_TRACE(sw);
        RunSwitch(sw);
        for (const CRow& row : RegisteredRows(Exe())) {
            SCOPED_TRACE(row.key);
            if (row.pszValue) {
                EXPECT_PRED2(SameText, row.data, MachineText(row.key, row.pszValue, kView32));
            } else {
                EXPECT_TRUE(MachineKeyExists(row.key, kView32));
            }
            // Keys that Windows keeps apart per view are written for 32-bit programs only.
            if (row.view != CRow::TypeLibOs) {
                EXPECT_EQ(row.view == CRow::Shared, MachineKeyExists(row.key, kView64));
            }
        }
        EXPECT_FALSE(MachineKeyExists(cls + "\\InprocServer32", kView32));
        EXPECT_EQ(0, MachineSubKeyCount(cls + "\\Programmable", kView32));
        EXPECT_EQ("a neighbour", MachineText("CLSID\\{00000000-1111-2222-3333-444444444444}", "", kView32));
        // Machine-wide also for the per-user form.
        HKEY h = nullptr;
        EXPECT_NE(ERROR_SUCCESS,
                  RegOpenKeyExA(HKEY_CURRENT_USER, ("Software\\Classes\\" + cls).c_str(), 0, KEY_READ, &h));
        if (h)
            RegCloseKey(h);

        ITypeLib* pLib = nullptr;
        EXPECT_EQ(S_OK, LoadRegTypeLib(Guid(kLibId), 1, 0, 0, &pLib));
        if (pLib)
            pLib->Release();
    }
    DeleteMachineTree("CLSID\\{00000000-1111-2222-3333-444444444444}");
    EXPECT_EQ("", MessageBoxes());
}

TEST_F(ComServerExe, UnregserverRemovesItAllButTheAppIdAndClsidKeys)
{
    for (const char* sw : {"/Unregserver", "-UnregisterPerUser"}) {
        SCOPED_TRACE(sw);
        RunSwitch("/Regserver");
        ASSERT_TRUE(MachineKeyExists(std::string("CLSID\\") + kClsid, kView32));
        RunSwitch(sw);
        for (const CRow& row : RegisteredRows(Exe())) {
            SCOPED_TRACE(row.key);
            EXPECT_FALSE(MachineKeyExists(row.key, kView32));
            EXPECT_FALSE(MachineKeyExists(row.key, kView64));
        }
        for (const std::string& gone : {std::string("TypeLib\\") + kLibId, std::string("Interface\\") + kIid})
            EXPECT_FALSE(MachineKeyExists(gone, kView32)) << gone;
        EXPECT_TRUE(MachineKeyExists("AppID", kView32));
        EXPECT_TRUE(MachineKeyExists("CLSID", kView32));
        ITypeLib* pLib = nullptr;
        EXPECT_NE(S_OK, LoadRegTypeLib(Guid(kLibId), 1, 0, 0, &pLib));
        if (pLib)
            pLib->Release();
    }
    RunSwitch("/Unregserver"); // again, with nothing there
    EXPECT_EQ("", MessageBoxes());
}

TEST_F(ComServerExe, EmbeddingStartServesClientsWithoutAWindowUntilTheLastObjectGoes)
{
    RunSwitch("/Regserver");
    WriteFileText(Log(), "earlier run\r\n");

    IUnknown* pFirst = NewServerObject();
    ASSERT_NE(nullptr, pFirst);
    DWORD pid = 0;
    HANDLE hServer = OpenServer(&pid);
    ASSERT_NE(nullptr, hServer);
    IUnknown* pSecond = NewServerObject();
    ASSERT_NE(nullptr, pSecond);
    EXPECT_EQ(std::vector<DWORD>{pid}, ProcessesOf(Exe())) << "the same server serves the second object";

    // The dual interface crosses the process boundary through the registered type library.
    IDispatch* pDispatch = nullptr;
    ASSERT_EQ(S_OK, pFirst->QueryInterface(Guid(kIid), reinterpret_cast<void**>(&pDispatch)));
    UINT nInfo = 0;
    EXPECT_EQ(S_OK, pDispatch->GetTypeInfoCount(&nInfo));
    EXPECT_EQ(1u, nInfo);
    pDispatch->Release();

    // Longer than a start that no client reaches stays up.
    EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(hServer, 7000));
    EXPECT_TRUE(VisibleWindowsOf(pid).empty());
    LetGo(pFirst);
    EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(hServer, 1500))
        << "one object still held";
    LetGo(pSecond);
    EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), WaitForSingleObject(hServer, 10000)) << "ends with the last";
    DWORD code = 1234;
    GetExitCodeProcess(hServer, &code);
    EXPECT_EQ(0u, code);
    CloseHandle(hServer);
    EXPECT_EQ("earlier run\r\n", ReadWholeFile(Log()));
    EXPECT_EQ("", MessageBoxes());
}

TEST_F(ComServerExe, InADialogStartAnOutsideClientsObjectReleasedEndsNothing)
{
    RunSwitch("/Regserver");
    const Child c = Start("");
    const HWND hWnd = MainWindow(c);
    ASSERT_NE(nullptr, hWnd);

    IUnknown* pObject = NewServerObject();
    ASSERT_NE(nullptr, pObject);
    EXPECT_EQ(std::vector<DWORD>{c.pid}, ProcessesOf(Exe())) << "the running dialog serves it";
    LetGo(pObject);
    EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(c.hProcess, 2000));
    EXPECT_TRUE(IsWindowVisible(hWnd));
    // An object still held does not keep the program up once the user closes it.
    ASSERT_NE(nullptr, NewServerObject());
    DWORD code = 1234;
    EXPECT_TRUE(ClosesPromptly(c, hWnd, &code));
    EXPECT_EQ(0u, code);
    EXPECT_EQ("", MessageBoxes());
}
