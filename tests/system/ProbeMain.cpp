// tempprog_probe [tag] [wait] [exit=<n>] [report=<file>] ...
// A harmless program for the tests that start programs: it appends one line to the
// file named by report= or else by CONCIERGE_PROBE_REPORT,
//   <tag>|self=<its own path>|cwd=<current folder>|parent=<parent's file name>|args=<arguments>
// With "wait" it writes its own path into the file <flag>.waiting and waits (at most 20 s) until the file
// named by CONCIERGE_PROBE_FLAG exists; with "exit=<n>" it ends with that exit code.
#include <windows.h>
#include <tlhelp32.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string Env(const char* pszName)
{
    char value[MAX_PATH * 2] = {};
    const DWORD n = GetEnvironmentVariableA(pszName, value, sizeof(value));
    return n && n < sizeof(value) ? std::string(value, n) : std::string();
}

std::string ParentName()
{
    DWORD dwParent = 0;
    HANDLE hSnapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (hSnapshot == INVALID_HANDLE_VALUE)
        return "?";
    PROCESSENTRY32 entry = {};
    entry.dwSize = sizeof(entry);
    for (BOOL b = Process32First(hSnapshot, &entry); b; b = Process32Next(hSnapshot, &entry)) {
        if (entry.th32ProcessID == GetCurrentProcessId())
            dwParent = entry.th32ParentProcessID;
    }
    std::string name = "?";
    for (BOOL b = Process32First(hSnapshot, &entry); b; b = Process32Next(hSnapshot, &entry)) {
        if (dwParent && entry.th32ProcessID == dwParent)
            name = entry.szExeFile;
    }
    CloseHandle(hSnapshot);
    return name;
}

std::string g_report;

void Append(const std::string& line)
{
    const std::string report = g_report.empty() ? Env("CONCIERGE_PROBE_REPORT") : g_report;
    if (report.empty())
        return;
    HANDLE h = CreateFileA(report.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_ALWAYS, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return;
    DWORD n = 0;
    WriteFile(h, line.data(), static_cast<DWORD>(line.size()), &n, nullptr);
    CloseHandle(h);
}

} // namespace

int main(int argc, char** argv)
{
    int nExit = 0;
    std::string args;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "wait") == 0) {
            const std::string flag = Env("CONCIERGE_PROBE_FLAG");
            if (!flag.empty()) {
                char self[MAX_PATH] = {};
                const DWORD n = GetModuleFileNameA(nullptr, self, MAX_PATH);
                HANDLE h = CreateFileA((flag + ".waiting").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                       0, nullptr);
                DWORD written = 0;
                if (h != INVALID_HANDLE_VALUE) {
                    WriteFile(h, self, n, &written, nullptr);
                    CloseHandle(h);
                }
            }
            for (int n = 0;
                 n < 2000 && !flag.empty() && GetFileAttributesA(flag.c_str()) == INVALID_FILE_ATTRIBUTES;
                 ++n)
                Sleep(10);
        }
        if (std::strncmp(argv[i], "exit=", 5) == 0)
            nExit = std::atoi(argv[i] + 5);
        if (std::strncmp(argv[i], "report=", 7) == 0)
            g_report = argv[i] + 7;
        if (i > 1)
            args += (i > 2 ? " " : "") + std::string("[") + argv[i] + "]";
    }
    char self[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    char cwd[MAX_PATH] = {};
    GetCurrentDirectoryA(MAX_PATH, cwd);
    Append(std::string(argc > 1 ? argv[1] : "") + "|self=" + self + "|cwd=" + cwd +
           "|parent=" + ParentName() + "|args=" + args + "\n");
    return nExit;
}
