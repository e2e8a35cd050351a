// Small file helpers of the tests that run under Wine.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace testing_support {

// The full path of the running test program.
inline std::string TestProgramPath()
{
    char path[MAX_PATH * 2] = {};
    GetModuleFileNameA(nullptr, path, MAX_PATH * 2);
    return path;
}

inline std::wstring TestProgramPathW()
{
    wchar_t path[MAX_PATH * 2] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH * 2);
    return path;
}

// The folder of the running test program.
inline std::string TestProgramDir()
{
    const std::string s = TestProgramPath();
    return s.substr(0, s.find_last_of('\\'));
}

// The temporary folder + name.
inline std::string TempFile(const std::string& name)
{
    char dir[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, dir);
    return std::string(dir) + name;
}

// The whole file, read through a handle of its own as another program would (sharing
// read and write); "<missing>" when it cannot be opened.
inline std::string ReadWholeFile(const std::string& path)
{
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return "<missing>";
    std::string out;
    char buffer[65536];
    DWORD got = 0;
    while (ReadFile(h, buffer, sizeof(buffer), &got, nullptr) && got)
        out.append(buffer, got);
    CloseHandle(h);
    return out;
}

// Creates or replaces the file with the text; false when it cannot.
inline bool WriteWholeFile(const std::string& path, const std::string& text)
{
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    DWORD n = 0;
    const bool ok =
        WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &n, nullptr) && n == text.size();
    CloseHandle(h);
    return ok;
}

// What another process can still do to a file that should be held read-only and
// undeletable: "opened for writing", "renamed", "replaced" (by the replacement, when one
// is given), "deleted". A rename is undone at once.
inline std::vector<std::string> ChangesAllowedTo(const std::wstring& path,
                                                 const std::wstring& replacement = L"")
{
    std::vector<std::string> allowed;
    HANDLE h =
        CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        allowed.push_back("opened for writing");
        CloseHandle(h);
    }
    const std::wstring aside = path + L".aside";
    if (MoveFileW(path.c_str(), aside.c_str())) {
        allowed.push_back("renamed");
        MoveFileW(aside.c_str(), path.c_str());
    }
    if (!replacement.empty() && CopyFileW(replacement.c_str(), path.c_str(), FALSE))
        allowed.push_back("replaced");
    if (DeleteFileW(path.c_str()))
        allowed.push_back("deleted");
    return allowed;
}

} // namespace testing_support
