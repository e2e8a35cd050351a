// The debug output really reaches a debugger: a child process writes through the library
// while this test runs it under a debug-event loop and reads its OUTPUT_DEBUG_STRING
// events. Also the administrator's machine switch, which these tests set and remove.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "keydev/DebugLog.h"
#include "keydev/Port.h"

namespace {

// Bounds the whole debug session of one child, not a single wait for an event.
const DWORD kChildTimeoutMs = 30000;

// Swaps the file name of the running test program for the child's, so both must lie in one folder:
// "C:\t\tests.exe" gives "C:\t\keydev_trace_child.exe". With no separator, npos + 1 wraps to 0 and
// the bare child name is left.
std::string ChildPath()
{
    char self[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, self, MAX_PATH);
    std::string path(self, n);
    return path.substr(0, path.find_last_of("\\/") + 1) + "keydev_trace_child.exe";
}

// The text lies in the child's memory, so this must run before the event is continued, while the
// child is still stopped. An empty or unreadable string comes back as an empty one, which no
// search for a non-empty part can match.
std::string ReadDebugString(HANDLE process, const OUTPUT_DEBUG_STRING_INFO& info)
{
    // nDebugStringLength counts characters, so a wide string needs twice as many bytes.
    const size_t unit = info.fUnicode ? sizeof(wchar_t) : 1;
    std::vector<char> raw(static_cast<size_t>(info.nDebugStringLength) * unit);
    SIZE_T got = 0;
    if (raw.empty() || !ReadProcessMemory(process, info.lpDebugStringData, raw.data(), raw.size(), &got))
        return std::string();
    // The reported length can include the terminator; strnlen drops it and stays within the bytes
    // read.
    if (!info.fUnicode)
        return std::string(raw.data(), strnlen(raw.data(), got));
    std::string narrow;
    // Joins little-endian byte pairs: 41 00 becomes 0x0041, 'A'. The bound i + 1 < got leaves out
    // an odd last byte.
    for (size_t i = 0; i + 1 < got; i += 2) {
        const wchar_t ch = static_cast<wchar_t>(static_cast<unsigned char>(raw[i]) | raw[i + 1] << 8);
        if (!ch)
            break;
        narrow += static_cast<char>(ch < 0x80 ? ch : '?');
    }
    return narrow;
}

// Runs the child as our debuggee and collects every debug string it outputs.
std::vector<std::string> RunChildUnderDebugger(const char* mode, DWORD* exitCode)
{
    // Also the result when the child cannot start. exitCode is written only when the child's exit
    // event arrives, so callers preset it to a value other than 0.
    std::vector<std::string> strings;
    std::string cmd = "\"" + ChildPath() + "\" " + mode;
    STARTUPINFOA si = {};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi = {};
    // The path is quoted because it may hold spaces, and CreateProcessA takes the command line
    // through a non-const pointer. DEBUG_ONLY_THIS_PROCESS makes this thread the debugger, and
    // debug events must be waited for on the same thread.
    if (!CreateProcessA(nullptr, &cmd[0], nullptr, nullptr, FALSE, DEBUG_ONLY_THIS_PROCESS, nullptr, nullptr,
                        &si, &pi)) {
        ADD_FAILURE() << "CreateProcess failed: " << GetLastError() << " for " << cmd;
        return strings;
    }
    const ULONGLONG deadline = GetTickCount64() + kChildTimeoutMs;
    bool exited = false;
    while (!exited) {
        // Checked before each wait, so a child that keeps sending events cannot outlast the limit
        // either. The break leaves the while loop, and the handles are still closed below.
        if (GetTickCount64() > deadline) {
            ADD_FAILURE() << "the child did not end in time";
            TerminateProcess(pi.hProcess, 1);
            DebugActiveProcessStop(pi.dwProcessId);
            break;
        }
        DEBUG_EVENT ev = {};
        // The short wait brings a silent child back to the deadline check about twice a second.
        if (!WaitForDebugEvent(&ev, 500))
            continue;
        DWORD status = DBG_CONTINUE;
        switch (ev.dwDebugEventCode) {
        case CREATE_PROCESS_DEBUG_EVENT:
            // The debugger owns the file handle in this event and in the DLL event and has to
            // close it. The process and thread handles in the event are closed by the system.
            if (ev.u.CreateProcessInfo.hFile)
                CloseHandle(ev.u.CreateProcessInfo.hFile);
            break;
        case LOAD_DLL_DEBUG_EVENT:
            if (ev.u.LoadDll.hFile)
                CloseHandle(ev.u.LoadDll.hFile);
            break;
        case OUTPUT_DEBUG_STRING_EVENT:
            strings.push_back(ReadDebugString(pi.hProcess, ev.u.DebugString));
            break;
        case EXCEPTION_DEBUG_EVENT:
            // A debugged process raises a breakpoint while it starts, which has to be swallowed
            // for the child to go on. Other exceptions are handed back to the child's own
            // handlers.
            if (ev.u.Exception.ExceptionRecord.ExceptionCode != EXCEPTION_BREAKPOINT)
                status = DBG_EXCEPTION_NOT_HANDLED;
            break;
        case EXIT_PROCESS_DEBUG_EVENT:
            if (ev.dwProcessId == pi.dwProcessId) {
                *exitCode = ev.u.ExitProcess.dwExitCode;
                exited = true;
            }
            break;
        default:
            break;
        }
        // The child's threads stay stopped until this call, so each received event needs it, the
        // exit event included.
        ContinueDebugEvent(ev.dwProcessId, ev.dwThreadId, status);
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return strings;
}

// The part must lie within a single debug string; text split over two events is not found.
bool AnyContains(const std::vector<std::string>& strings, const std::string& part)
{
    for (const std::string& s : strings) {
        if (s.find(part) != std::string::npos)
            return true;
    }
    return false;
}

// Starts one test with no switch value and removes what it set (and a key it made).
class CMachineSwitch {
  public:
    // EXPECT and the null checks on m_key are used because a constructor cannot return through an
    // ASSERT. The 32-bit registry view is named here and in the destructor, so a build of either
    // width works on the same key.
    CMachineSwitch()
    {
        DWORD disposition = 0;
        EXPECT_EQ(ERROR_SUCCESS,
                  RegCreateKeyExA(HKEY_LOCAL_MACHINE, keydev::kDebugSwitchKey, 0, nullptr, 0,
                                  KEY_SET_VALUE | KEY_WOW64_32KEY, nullptr, &m_key, &disposition));
        // Remembers whether the key was there before, so that the destructor deletes only a key
        // this object made.
        m_created = disposition == REG_CREATED_NEW_KEY;
        if (m_key)
            RegDeleteValueA(m_key, keydev::kDebugSwitchValue);
    }
    ~CMachineSwitch()
    {
        if (m_key) {
            RegDeleteValueA(m_key, keydev::kDebugSwitchValue);
            RegCloseKey(m_key);
        }
        if (m_created)
            RegDeleteKeyExA(HKEY_LOCAL_MACHINE, keydev::kDebugSwitchKey, KEY_WOW64_32KEY, 0);
    }
    void SetDword(DWORD value)
    {
        // A failed ASSERT returns from this method only; the calling test goes on.
        ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(m_key, keydev::kDebugSwitchValue, 0, REG_DWORD,
                                                reinterpret_cast<const BYTE*>(&value), sizeof(value)));
    }
    void SetText(const char* text)
    {
        // The size of a REG_SZ value includes the terminator: "1" is stored as 2 bytes.
        ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(m_key, keydev::kDebugSwitchValue, 0, REG_SZ,
                                                reinterpret_cast<const BYTE*>(text), lstrlenA(text) + 1));
    }

  private:
    HKEY m_key = nullptr;
    bool m_created = false;
};

bool MachineSwitchOn()
{
    return keydev::port::ReadMachineSwitch(keydev::kDebugSwitchKey, keydev::kDebugSwitchValue);
}

TEST(DebuggerOutput, LinesTracesAndDumpsReachTheDebuggerWhenSwitchedOnByCall)
{
    // 99 cannot pass for success if the child never starts or never ends.
    DWORD exitCode = 99;
    const std::vector<std::string> strings = RunChildUnderDebugger("on", &exitCode);
    EXPECT_EQ(0u, exitCode);
    EXPECT_TRUE(AnyContains(strings, "FUNC -> ProbeTrace()\n"));
    EXPECT_TRUE(AnyContains(strings, "] keydev probe line 7\n"));
    // The dump line holds five bytes, none of them printable, hence five dots after the colon.
    EXPECT_TRUE(AnyContains(strings, "    80 FC 02 00 04                                    : .....\r\n"));
    EXPECT_TRUE(AnyContains(strings, "FUNC <- ProbeTrace()\n"));
}

TEST(DebuggerOutput, NothingReachesTheDebuggerByDefault)
{
    // Held for the whole run, so a switch value left on the machine cannot turn the child's output
    // on.
    CMachineSwitch absent;
    DWORD exitCode = 99;
    const std::vector<std::string> strings = RunChildUnderDebugger("default", &exitCode);
    EXPECT_EQ(0u, exitCode);
    EXPECT_FALSE(AnyContains(strings, "ProbeTrace"));
    EXPECT_FALSE(AnyContains(strings, "keydev probe"));
}

TEST(DebuggerOutput, MachineSwitchTurnsTheOutputOnForEveryProcess)
{
    CMachineSwitch machine;
    machine.SetDword(1);
    DWORD exitCode = 99;
    const std::vector<std::string> strings = RunChildUnderDebugger("default", &exitCode);
    EXPECT_EQ(0u, exitCode);
    // The child runs in the same mode as in the test above, so only the registry value can account
    // for the line.
    EXPECT_TRUE(AnyContains(strings, "] keydev probe line 7\n"));
}

TEST(MachineSwitch, OnlyANonzeroDwordTurnsItOn)
{
    {
        CMachineSwitch machine;
        EXPECT_FALSE(MachineSwitchOn()) << "absent";
        // Each check builds a new log, because the point is what a log takes from the switch when
        // it is made.
        EXPECT_FALSE(keydev::CDebugLog().IsDebugOutputOn()) << "a new log is silent by default";
        machine.SetDword(0);
        EXPECT_FALSE(MachineSwitchOn());
        machine.SetText("1");
        EXPECT_FALSE(MachineSwitchOn()) << "a text value";
        machine.SetDword(1);
        EXPECT_TRUE(MachineSwitchOn());
        EXPECT_TRUE(keydev::CDebugLog().IsDebugOutputOn());
    }
    // The inner block has ended, so the destructor has already deleted the value.
    EXPECT_FALSE(MachineSwitchOn()) << "the test removed its value";
}

} // namespace
