// The exe-level tests' fixture: Concierge.exe copied into a scratch folder of its own
// and started from there as a child process, with its message boxes recorded.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/TestFiles.h"

namespace exe_test {

using namespace testing_support;

inline std::string VariantExe()
{
    return TestProgramDir() + "\\variant\\Concierge.exe";
}

inline std::string ShippedExe()
{
    return TestProgramDir() + "\\..\\..\\shell\\Concierge.exe";
}

inline void WriteFileText(const std::string& path, const std::string& text)
{
    ASSERT_TRUE(WriteWholeFile(path, text)) << path;
}

// Text beyond 511 bytes is cut off. A window without a title, or one that has gone meanwhile,
// gives an empty string.
inline std::string WindowText(HWND h)
{
    char text[512] = {};
    GetWindowTextA(h, text, sizeof(text));
    return text;
}

// Passed through the LPARAM of EnumWindows: the process id goes in, the matching windows come out.
struct WindowSearch {
    DWORD pid;
    std::vector<HWND> found;
};

inline BOOL CALLBACK CollectVisibleWindow(HWND h, LPARAM lParam)
{
    auto* search = reinterpret_cast<WindowSearch*>(lParam);
    DWORD owner = 0;
    GetWindowThreadProcessId(h, &owner);
    if (owner == search->pid && IsWindowVisible(h))
        search->found.push_back(h);
    // FALSE would stop the enumeration at this window.
    return TRUE;
}

// The visible top-level windows of a process.
inline std::vector<HWND> VisibleWindowsOf(DWORD pid)
{
    WindowSearch search{pid, {}};
    EnumWindows(CollectVisibleWindow, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// Compared byte for byte with the window's title, version number included, so a new program
// version needs a change here as well.
inline const char kTitle[] = "Morvale银行网银助手V1.0.23.614";

class ConciergeExe : public ::testing::Test {
  protected:
    // Copies share one process handle. The fixture's list owns it and TearDown closes it, so a
    // test must not.
    struct Child {
        HANDLE hProcess = nullptr;
        DWORD pid = 0;
    };

    void SetUp() override
    {
        // Together with the process id, the counter gives each test a folder of its own, such as
        // "concierge_exe_4120_2" for the second test of process 4120.
        static int s_nRun = 0;
        m_dir =
            TempFile(FolderPrefix() + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(++s_nRun));
        ASSERT_TRUE(CreateDirectoryA(m_dir.c_str(), nullptr));
        ASSERT_TRUE(CreateDirectoryA((m_dir + "\\shipped").c_str(), nullptr));
        ASSERT_TRUE(CopyFileA(VariantExe().c_str(), Exe().c_str(), FALSE)) << VariantExe();
        ASSERT_TRUE(CopyFileA(ShippedExe().c_str(), Shipped().c_str(), FALSE)) << ShippedExe();
        // Set in the test process itself and inherited by the children, so it has to be in place
        // before the first Start.
        SetEnvironmentVariableA("CONCIERGE_TEST_MSGBOX_LOG", (m_dir + "\\msgbox.txt").c_str());
    }

    void TearDown() override
    {
        for (Child& c : m_children) {
            if (WaitForSingleObject(c.hProcess, 0) == WAIT_TIMEOUT) {
                TerminateProcess(c.hProcess, 99);
                // Termination is only requested by the call above. The program file cannot be
                // deleted until the process has really ended.
                WaitForSingleObject(c.hProcess, 5000);
            }
            CloseHandle(c.hProcess);
        }
        SetEnvironmentVariableA("CONCIERGE_TEST_MSGBOX_LOG", nullptr);
        // A folder can be removed only when empty, so a test that creates a file under another
        // name must add it here. Names that do not exist just fail to delete, which is ignored.
        for (const char* name :
             {"\\Concierge.exe", "\\Concierge.log", "\\msgbox.txt", "\\shipped\\Concierge.exe",
              "\\shipped\\Concierge.log", "\\version.dll", "\\imports_version.exe", "\\planted-loaded.txt"})
            DeleteFileA((m_dir + name).c_str());
        RemoveDirectoryA((m_dir + "\\shipped").c_str());
        RemoveDirectoryA(m_dir.c_str());
    }

    // Called from SetUp, not from a constructor, so an override in a derived fixture takes effect.
    virtual std::string FolderPrefix() const { return "concierge_exe_"; }

    std::string Exe() const { return m_dir + "\\Concierge.exe"; }
    std::string Shipped() const { return m_dir + "\\shipped\\Concierge.exe"; }
    std::string Log() const { return m_dir + "\\Concierge.log"; }
    std::string MessageBoxes() const
    {
        const std::string s = ReadWholeFile(m_dir + "\\msgbox.txt");
        return s == "<missing>" ? "" : s;
    }

    Child Start(const std::string& args, const std::string& exe = "")
    {
        const std::string path = exe.empty() ? Exe() : exe;
        // The arguments are appended as they stand, so the caller quotes those with spaces.
        // Start("/dde") yields the quoted program path, a space and /dde.
        std::string cmd = "\"" + path + "\"" + (args.empty() ? "" : " " + args);
        STARTUPINFOA si = {};
        si.cb = sizeof(si);
        PROCESS_INFORMATION pi = {};
        Child c;
        if (!CreateProcessA(path.c_str(), &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, m_dir.c_str(), &si,
                            &pi)) {
            // The test is marked as failed but goes on with a null handle, which is not put in the
            // list for TearDown.
            ADD_FAILURE() << "cannot start " << cmd;
            return c;
        }
        CloseHandle(pi.hThread);
        c.hProcess = pi.hProcess;
        c.pid = pi.dwProcessId;
        m_children.push_back(c);
        return c;
    }

    // The program's main window, once it is there.
    static HWND MainWindow(const Child& c, DWORD dwTimeoutMs = 20000)
    {
        const DWORD dwStart = GetTickCount();
        do {
            for (HWND h : VisibleWindowsOf(c.pid)) {
                char cls[64] = {};
                GetClassNameA(h, cls, sizeof(cls));
                // Message boxes have the class #32770 too, so the title has to match as well.
                if (std::string(cls) == "#32770" && WindowText(h) == kTitle)
                    return h;
            }
            // Serves as the pause between two looks and ends the search early when the process has
            // gone.
            if (WaitForSingleObject(c.hProcess, 50) == WAIT_OBJECT_0)
                return nullptr;
        } while (GetTickCount() - dwStart < dwTimeoutMs);
        return nullptr;
    }

    // Waits for the end of a process that should show nothing; false when it showed a
    // window or did not end in time.
    static bool EndsWithoutAWindow(const Child& c, DWORD* pExitCode, DWORD dwTimeoutMs = 15000)
    {
        const DWORD dwStart = GetTickCount();
        bool bWindow = false;
        while (WaitForSingleObject(c.hProcess, 10) == WAIT_TIMEOUT) {
            // Once set, the flag stays, so a window that has closed again still counts.
            bWindow = bWindow || !VisibleWindowsOf(c.pid).empty();
            // The exit code is left unwritten here, which is why callers preset it with a value
            // they do not expect.
            if (GetTickCount() - dwStart > dwTimeoutMs)
                return false;
        }
        GetExitCodeProcess(c.hProcess, pExitCode);
        return !bWindow;
    }

    static bool ClosesPromptly(const Child& c, HWND hWnd, DWORD* pExitCode)
    {
        // Posted, not sent, so a program that hangs makes the wait below time out instead of
        // blocking the test.
        PostMessageA(hWnd, WM_CLOSE, 0, 0);
        if (WaitForSingleObject(c.hProcess, 10000) != WAIT_OBJECT_0)
            return false;
        GetExitCodeProcess(c.hProcess, pExitCode);
        return true;
    }

    std::string m_dir;
    std::vector<Child> m_children;
};

} // namespace exe_test
