// The few operating-system calls of the library's core. PortWin32.cpp is the product's
// implementation; the host build of the core supplies its own (keydev/host/PortHost.cpp),
// so the core compiles and is tested with sanitizers and fuzzers off Windows.
#pragma once

#include <cstdint>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#endif

namespace keydev {
namespace port {

#if defined(_WIN32)
typedef CRITICAL_SECTION CritSection;
#else
typedef pthread_mutex_t CritSection;
#endif

// Re-entrant for the owning thread, like a critical section.
void CritInit(CritSection* cs);
void CritEnter(CritSection* cs);
void CritLeave(CritSection* cs);
void CritDelete(CritSection* cs);

int32_t InterlockedAdd(volatile int32_t* counter, int32_t delta); // returns the new value
int32_t InterlockedRead(volatile int32_t* counter);

uint32_t CurrentProcessId();
uint32_t CurrentThreadId();
uint32_t LastErrorCode();
void SetLastErrorCode(uint32_t code);

// The debugger output (OutputDebugStringA).
void DebugOutput(const char* text);
// The standard-error console's text attribute; a failure is ignored.
void* StdErrHandle();
void SetConsoleAttribute(void* console, uint16_t attribute);

// The library's machine settings: HKLM, 32-bit view, which only an administrator writes.
const char kMachineSettingsKey[] = "SOFTWARE\\Rovel\\KeyDevice";

// A machine-wide switch: a nonzero REG_DWORD under HKLM in the 32-bit view, which only an
// administrator can write. Absent, unreadable or of another type: off.
bool ReadMachineSwitch(const char* subKey, const char* valueName);
// A REG_BINARY value of exactly size bytes under HKLM in the 32-bit view. Anything else
// (absent, another type or length) gives false, and out holds zeros.
bool ReadMachineBinary(const char* subKey, const char* valueName, uint8_t* out, uint32_t size);

// WideCharToMultiByte / MultiByteToWideChar with flags 0 and no default character:
// srcLen -1 means terminated; a null destination asks for the size; 0 is a failure.
int WideToMultiByte(uint32_t codePage, const wchar_t* src, int srcLen, char* dst, int dstLen);
int MultiByteToWide(uint32_t codePage, const char* src, int srcLen, wchar_t* dst, int dstLen);

// The running program's full file name, of any length; empty when it cannot be had.
std::wstring ModuleFileName();
// The system folder (GetSystemDirectoryW); empty when it cannot be had.
std::wstring SystemDirectory();
// A library by its full path: its own folder and the system folder serve its own
// imports, never the search path. Null when it cannot be loaded.
void* LoadLibraryAt(const wchar_t* path);
typedef void (*LibraryProc)();
// GetProcAddress; null for a function the library lacks.
LibraryProc LibraryFunction(void* library, const char* name);
void FreeLibraryAt(void* library);
// CloseHandle on a handle that a library handed out.
void CloseSystemHandle(void* handle);

// GetPrivateProfileStringW with the empty text as the default: the characters read into
// out (at most outChars - 1, then a zero), 0 when the file, section or key is missing.
uint32_t ReadProfileString(const wchar_t* file, const wchar_t* section, const wchar_t* key, wchar_t* out,
                           uint32_t outChars);

} // namespace port
} // namespace keydev
