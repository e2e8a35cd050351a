/*
 * Runs key_child.exe with a key path and the name of an event, and goes on once that event is set.
 * The event name holds this process's id, so test programs running side by side do not share it.
 */
#include "DeviceMutexHolder.h"

#include <stdexcept>

#include "support/TestFiles.h"

CMutexHolder::CMutexHolder(const std::string& path)
{
    const std::string eventName = "concierge-key-held-" + std::to_string(GetCurrentProcessId());
    m_held = CreateEventA(nullptr, TRUE, FALSE, eventName.c_str());
    const std::string exe = testing_support::TestProgramDir() + "\\key_child.exe";
    std::string command = "\"" + exe + "\" holdmutex \"" + path + "\" " + eventName;
    STARTUPINFOA si = {};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi = {};
    if (!m_held ||
        !CreateProcessA(exe.c_str(), &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
        if (m_held)
            CloseHandle(m_held);
        throw std::runtime_error("cannot start key_child");
    }
    CloseHandle(pi.hThread);
    m_child = pi.hProcess;
    // The child's handle is waited on too, so a child that exits early fails at once instead of
    // after 20 seconds.
    HANDLE waits[2] = {m_held, m_child};
    if (WaitForMultipleObjects(2, waits, FALSE, 20000) != WAIT_OBJECT_0) {
        End();
        CloseHandle(m_held);
        throw std::runtime_error("key_child did not take the mutex");
    }
}

CMutexHolder::~CMutexHolder()
{
    End();
    CloseHandle(m_held);
}

void CMutexHolder::End()
{
    if (!m_child)
        return;
    // TerminateProcess only starts the ending; the wait lets the process be gone before End
    // returns.
    TerminateProcess(m_child, 0);
    WaitForSingleObject(m_child, 10000);
    CloseHandle(m_child);
    m_child = nullptr;
}
