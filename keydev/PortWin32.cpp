/*
 * Forwards the core's few system calls to Win32, most of them one to one. The exceptions add rules
 * of their own: registry values are read in the 32-bit view and checked for type and size, path
 * lookups cope with long or changing folders, and libraries are loaded without the ordinary search
 * path. Nothing is kept between calls; failures come back as false, null, zero or an empty string.
 */
#include "keydev/Port.h"

namespace keydev {
namespace port {

void CritInit(CritSection* cs)
{
    InitializeCriticalSection(cs);
}

void CritEnter(CritSection* cs)
{
    EnterCriticalSection(cs);
}

void CritLeave(CritSection* cs)
{
    LeaveCriticalSection(cs);
}

void CritDelete(CritSection* cs)
{
    DeleteCriticalSection(cs);
}

// The counter functions below reinterpret an int32_t as a LONG, which holds only while both have
// the same size.
static_assert(sizeof(LONG) == sizeof(int32_t), "interlocked counters are 32-bit");

int32_t InterlockedAdd(volatile int32_t* counter, int32_t delta)
{
    volatile LONG* p = reinterpret_cast<volatile LONG*>(counter);
    if (delta == 1)
        return InterlockedIncrement(p);
    if (delta == -1)
        return InterlockedDecrement(p);
    // The exchange gives the value before the addition, so delta is added again to return the new
    // one: a counter at 5 with delta 3 gives 5 + 3 = 8. The two branches above need no such step,
    // as increment and decrement already return the new value.
    return InterlockedExchangeAdd(p, delta) + delta;
}

int32_t InterlockedRead(volatile int32_t* counter)
{
    // Exchanging 0 for 0 leaves the counter as it was and returns it atomically. It still counts
    // as a write access, so the counter must lie in writable memory.
    return InterlockedCompareExchange(reinterpret_cast<volatile LONG*>(counter), 0, 0);
}

uint32_t CurrentProcessId()
{
    return GetCurrentProcessId();
}

uint32_t CurrentThreadId()
{
    return GetCurrentThreadId();
}

uint32_t LastErrorCode()
{
    return GetLastError();
}

void SetLastErrorCode(uint32_t code)
{
    SetLastError(code);
}

void DebugOutput(const char* text)
{
    OutputDebugStringA(text);
}

void* StdErrHandle()
{
    return GetStdHandle(STD_ERROR_HANDLE);
}

void SetConsoleAttribute(void* console, uint16_t attribute)
{
    // GetStdHandle gives null when the process has no such handle and INVALID_HANDLE_VALUE when it
    // fails; both are passed over.
    if (console && console != INVALID_HANDLE_VALUE)
        SetConsoleTextAttribute(console, attribute);
}

bool ReadMachineSwitch(const char* subKey, const char* valueName)
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, subKey, 0, KEY_QUERY_VALUE | KEY_WOW64_32KEY, &key) !=
        ERROR_SUCCESS)
        return false;
    DWORD type = 0;
    DWORD value = 0;
    DWORD size = sizeof(value);
    const LONG rc = RegQueryValueExA(key, valueName, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
    RegCloseKey(key);
    return rc == ERROR_SUCCESS && type == REG_DWORD && size == sizeof(value) && value != 0;
}

bool ReadMachineBinary(const char* subKey, const char* valueName, uint8_t* out, uint32_t size)
{
    // Zeroed before the key is opened, so that the early return below also leaves zeros.
    SecureZeroMemory(out, size);
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, subKey, 0, KEY_QUERY_VALUE | KEY_WOW64_32KEY, &key) !=
        ERROR_SUCCESS)
        return false;
    DWORD type = 0;
    DWORD got = size;
    const LONG rc = RegQueryValueExA(key, valueName, nullptr, &type, out, &got);
    RegCloseKey(key);
    if (rc == ERROR_SUCCESS && type == REG_BINARY && got == size)
        return true;
    // The query may already have filled out with a value of another type or a shorter one: 8 bytes
    // found where 16 are wanted succeed in the call but must not reach the caller.
    SecureZeroMemory(out, size);
    return false;
}

int WideToMultiByte(uint32_t codePage, const wchar_t* src, int srcLen, char* dst, int dstLen)
{
    return WideCharToMultiByte(codePage, 0, src, srcLen, dst, dstLen, nullptr, nullptr);
}

int MultiByteToWide(uint32_t codePage, const char* src, int srcLen, wchar_t* dst, int dstLen)
{
    return MultiByteToWideChar(codePage, 0, src, srcLen, dst, dstLen);
}

std::wstring ModuleFileName()
{
    // Long program folders exceed MAX_PATH; the name is cut when the buffer is short.
    const DWORD kLongestPath = 32768;
    for (DWORD size = MAX_PATH; size <= kLongestPath; size *= 2) {
        std::wstring name(size, L'\0');
        const DWORD n = GetModuleFileNameW(nullptr, &name[0], size);
        if (n == 0)
            return std::wstring();
        // A cut name fills the buffer and returns size itself, so only a smaller n proves the name
        // whole. Otherwise the buffer doubles: 260, 520, 1040 and so on.
        if (n < size) {
            name.resize(n);
            return name;
        }
    }
    return std::wstring();
}

std::wstring SystemDirectory()
{
    const UINT needed = GetSystemDirectoryW(nullptr, 0); // with the terminating zero
    if (needed == 0)
        return std::wstring();
    std::wstring folder(needed, L'\0');
    const UINT n = GetSystemDirectoryW(&folder[0], needed);
    // On success the count leaves out the terminating zero: for C:\Windows\System32, needed is 20
    // and n is 19. An n of needed or more means the folder no longer fits.
    if (n == 0 || n >= needed)
        return std::wstring();
    folder.resize(n);
    return folder;
}

void* LoadLibraryAt(const wchar_t* path)
{
    // The search flags came with AddDllDirectory; older systems take the altered search
    // order, which also starts in the library's own folder.
    const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    if (kernel && GetProcAddress(kernel, "AddDllDirectory"))
        return LoadLibraryExW(path, nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    return LoadLibraryExW(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

LibraryProc LibraryFunction(void* library, const char* name)
{
    // The generic pointer must be cast back to the function's real signature before it is called.
    return reinterpret_cast<LibraryProc>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void FreeLibraryAt(void* library)
{
    FreeLibrary(static_cast<HMODULE>(library));
}

void CloseSystemHandle(void* handle)
{
    CloseHandle(handle);
}

uint32_t ReadProfileString(const wchar_t* file, const wchar_t* section, const wchar_t* key, wchar_t* out,
                           uint32_t outChars)
{
    return GetPrivateProfileStringW(section, key, L"", out, outChars, file);
}

} // namespace port
} // namespace keydev
