// The marker file that the test packages write: the test names it in the environment
// variable CONCIERGE_UPDATE_MARKER, which the started package inherits.
#pragma once

#include <windows.h>

#include <string>

inline std::string MarkerEnv(const char* pszName)
{
    char value[MAX_PATH * 2] = {};
    const DWORD n = GetEnvironmentVariableA(pszName, value, sizeof(value));
    return n && n < sizeof(value) ? std::string(value, n) : std::string();
}

inline void AppendMarkerLine(const std::string& line)
{
    const std::string path = MarkerEnv("CONCIERGE_UPDATE_MARKER");
    if (path.empty())
        return;
    HANDLE h = CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_ALWAYS, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return;
    const std::string text = line + "\n";
    DWORD n = 0;
    WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &n, nullptr);
    CloseHandle(h);
}
