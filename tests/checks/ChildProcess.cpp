/*
 * Launches programs that sit beside the test executable, either to their end with standard output
 * and error gathered through one pipe, or left running with the process handle passed back. A
 * failed copy, pipe or process creation throws std::runtime_error.
 */
#include "ChildProcess.h"

#include <stdexcept>

#include "support/TestFiles.h"

namespace testing_support {

std::string ChildPath()
{
    return TestProgramDir() + "\\checks_child.exe";
}

std::string CopyChildAs(const std::string& exeName, const std::string& from)
{
    const std::string target = TestProgramDir() + "\\" + exeName;
    // FALSE lets the copy replace one left by an earlier run.
    if (!CopyFileA((TestProgramDir() + "\\" + from).c_str(), target.c_str(), FALSE))
        throw std::runtime_error("cannot copy the child program");
    return target;
}

std::string RunChild(const std::string& exePath, const std::string& args, DWORD* pExitCode)
{
    SECURITY_ATTRIBUTES sa = {sizeof(sa), nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &sa, 0))
        throw std::runtime_error("CreatePipe");
    // sa makes both pipe ends inheritable; the child needs the write end alone.
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA si = {};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = writeEnd;
    si.hStdError = writeEnd;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION pi = {};
    std::string cmd = "\"" + exePath + "\" " + args;
    if (!CreateProcessA(exePath.c_str(), &cmd[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
        CloseHandle(readEnd);
        CloseHandle(writeEnd);
        throw std::runtime_error("CreateProcess " + exePath);
    }
    // While the parent keeps its own write end open, ReadFile never sees the pipe break, and the
    // loop below would hang after the child exits.
    CloseHandle(writeEnd);
    std::string out;
    char buffer[4096];
    DWORD got = 0;
    // Drain before waiting: a child facing a full pipe blocks in its write and could not exit.
    while (ReadFile(readEnd, buffer, sizeof(buffer), &got, nullptr) && got)
        out.append(buffer, got);
    CloseHandle(readEnd);
    WaitForSingleObject(pi.hProcess, 30000);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    if (pExitCode)
        *pExitCode = code;
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return out;
}

HANDLE StartChild(const std::string& exePath, const std::string& args)
{
    STARTUPINFOA si = {};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi = {};
    std::string cmd = "\"" + exePath + "\" " + args;
    if (!CreateProcessA(exePath.c_str(), &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        throw std::runtime_error("CreateProcess " + exePath);
    CloseHandle(pi.hThread);
    return pi.hProcess;
}

} // namespace testing_support
