// How long the program takes to start, against the floor of any program of its kind
// (bench_floor.exe: OLE, the WebBrowser object and an empty dialog), each started the
// same way by this program and watched from outside:
//   - to the window on screen: the shipped Concierge.exe and the floor, from the process
//     start until a visible top-level window of the process exists;
//   - to the first triple of the environment summary: the start benchmark's variant of
//     the program (tests/bench/StartVariantMain.cpp), whose stand-in page asks for the
//     summary as soon as the dialog runs and notes when its first triple arrives.
// Every figure is the median of several runs after one warm-up run of each program, the
// programs taking turns; each ratio is to the floor's median.
//
//   bench_start.exe [runs]      (default 15; run under wine-run of the build, with no
//                                test run beside it: the program is one instance at a time)
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

const DWORD kStartTimeoutMs = 30000;
const DWORD kExitTimeoutMs = 15000;

double Frequency()
{
    static const double s_frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return static_cast<double>(f.QuadPart);
    }();
    return s_frequency;
}

LONGLONG Ticks()
{
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return t.QuadPart;
}

double Ms(LONGLONG nTicks)
{
    return 1000.0 * static_cast<double>(nTicks) / Frequency();
}

std::string ProgramDir()
{
    char path[MAX_PATH * 2] = {};
    GetModuleFileNameA(nullptr, path, MAX_PATH * 2);
    std::string s = path;
    return s.substr(0, s.find_last_of('\\'));
}

struct CFind {
    DWORD pid;
    HWND hWnd;
};

BOOL CALLBACK FindVisibleWindow(HWND hWnd, LPARAM lParam)
{
    auto* pFind = reinterpret_cast<CFind*>(lParam);
    DWORD pid = 0;
    GetWindowThreadProcessId(hWnd, &pid);
    if (pid == pFind->pid && IsWindowVisible(hWnd)) {
        pFind->hWnd = hWnd;
        return FALSE;
    }
    return TRUE;
}

// The performance counter the variant wrote, or 0 while it has written nothing.
LONGLONG ReadNotedTicks(const std::string& path)
{
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return 0;
    char text[64] = {};
    DWORD got = 0;
    const BOOL bRead = ReadFile(h, text, sizeof(text) - 1, &got, nullptr);
    CloseHandle(h);
    if (!bRead || got == 0 || text[got - 1] != '\n')
        return 0;
    return std::atoll(text);
}

struct CStart {
    bool ok = false;
    double windowMs = 0;
    double tripleMs = 0;
};

// One start of the program: until its window shows (and, with a triple file, until the
// first triple has arrived); then the window is closed and the process waited for.
CStart StartOnce(const std::string& exe, const std::string& tripleFile)
{
    CStart result;
    if (!tripleFile.empty())
        DeleteFileA(tripleFile.c_str());
    std::string cmdLine = "\"" + exe + "\"";
    STARTUPINFOA si = {};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi = {};
    const LONGLONG start = Ticks();
    if (!CreateProcessA(exe.c_str(), &cmdLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
        std::fprintf(stderr, "cannot start %s (%lu)\n", exe.c_str(), GetLastError());
        return result;
    }
    CFind find = {pi.dwProcessId, nullptr};
    LONGLONG shown = 0;
    while (Ms(Ticks() - start) < kStartTimeoutMs) {
        EnumWindows(FindVisibleWindow, reinterpret_cast<LPARAM>(&find));
        if (find.hWnd) {
            shown = Ticks();
            break;
        }
        if (WaitForSingleObject(pi.hProcess, 1) == WAIT_OBJECT_0)
            break;
    }
    LONGLONG triple = 0;
    if (shown && !tripleFile.empty()) {
        while (Ms(Ticks() - start) < kStartTimeoutMs && !(triple = ReadNotedTicks(tripleFile)))
            Sleep(1);
    }
    if (find.hWnd)
        PostMessageA(find.hWnd, WM_CLOSE, 0, 0);
    if (WaitForSingleObject(pi.hProcess, kExitTimeoutMs) != WAIT_OBJECT_0) {
        std::fprintf(stderr, "%s did not end; ended by force\n", exe.c_str());
        TerminateProcess(pi.hProcess, 1);
        WaitForSingleObject(pi.hProcess, kExitTimeoutMs);
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    result.ok = shown && (tripleFile.empty() || triple);
    result.windowMs = shown ? Ms(shown - start) : 0;
    result.tripleMs = triple ? Ms(triple - start) : 0;
    return result;
}

struct CSeries {
    const char* pszName;
    std::string exe;
    std::string tripleFile;
    std::vector<double> window;
    std::vector<double> triple;
};

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

void PrintLine(const char* pszWhat, const std::vector<double>& v, double floorMs)
{
    const double median = Median(v);
    std::printf("  %-52s median %7.1f ms  (min %.1f, max %.1f)", pszWhat, median,
                *std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end()));
    if (floorMs > 0)
        std::printf("  %.2f x floor", median / floorMs);
    std::printf("\n");
}

} // namespace

int main(int argc, char** argv)
{
    const int nRuns = argc > 1 ? std::atoi(argv[1]) : 15;
    if (nRuns <= 0) {
        std::fprintf(stderr, "usage: bench_start [runs]\n");
        return 2;
    }
    const std::string dir = ProgramDir();
    char temp[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, temp);
    const std::string tripleFile = std::string(temp) + "concierge-bench-triple.txt";
    SetEnvironmentVariableA("CONCIERGE_BENCH_TRIPLE_FILE", tripleFile.c_str());

    std::vector<CSeries> series = {
        {"floor", dir + "\\bench_floor.exe", "", {}, {}},
        {"Concierge.exe", dir + "\\..\\..\\shell\\Concierge.exe", "", {}, {}},
        {"variant", dir + "\\variant\\Concierge.exe", tripleFile, {}, {}},
    };
    for (int i = -1; i < nRuns; ++i) {
        for (CSeries& s : series) {
            const CStart run = StartOnce(s.exe, s.tripleFile);
            if (!run.ok) {
                std::fprintf(stderr, "bench_start: %s: no window%s\n", s.exe.c_str(),
                             s.tripleFile.empty() ? "" : " or no triple");
                return 1;
            }
            if (i < 0)
                continue; // the warm-up run
            s.window.push_back(run.windowMs);
            s.triple.push_back(run.tripleMs);
        }
    }
    const double floorMs = Median(series[0].window);
    std::printf("start, from the process start, %d runs each (goal: within 1.5 x floor)\n", nRuns);
    PrintLine("floor: OLE, WebBrowser object, empty dialog, window", series[0].window, 0);
    PrintLine("Concierge.exe: window on screen", series[1].window, floorMs);
    PrintLine("variant: window on screen", series[2].window, floorMs);
    PrintLine("variant: first triple of the environment summary", series[2].triple, floorMs);
    DeleteFileA(tripleFile.c_str());
    return 0;
}
