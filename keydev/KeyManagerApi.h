// The two functions of the other key maker's key-manager library that the type-7 device
// class drives. The library comes without a header; these declarations are this
// program's own: __stdcall, as Windows libraries export their functions, lengths of 32
// bits and a 32-bit returned value that is compared unsigned with kKeyManagerFailure.
// The test library of the tests is built from this header too.
#pragma once

#include <cstdint>

#if defined(_WIN32)
#define KEYDEV_KEY_MANAGER_CALL __stdcall
#else
#define KEYDEV_KEY_MANAGER_CALL
#endif

namespace keydev {

// The library's device handle, a system handle released with CloseHandle; null when
// the device could not be opened.
typedef void* KeyManagerHandle;

// OpenQwDev(device path, NUL-terminated, in the system's ANSI code page) -> handle.
typedef KeyManagerHandle(KEYDEV_KEY_MANAGER_CALL* OpenQwDevFn)(const char* devicePath);

// Icc_tsi_apiQwDev(handle, command length, command, reply length, reply buffer) -> the
// reply's status word SW1 SW2, or a failure value of kKeyManagerFailure or more. On entry
// the reply length holds the room offered; the library writes the reply's data without
// the status word and sets the length.
typedef uint32_t(KEYDEV_KEY_MANAGER_CALL* IccTsiApiQwDevFn)(KeyManagerHandle device, uint32_t cmdLen,
                                                            const uint8_t* cmd, uint32_t* respLen,
                                                            uint8_t* resp);

const char kOpenQwDevName[] = "OpenQwDev";
const char kIccTsiApiQwDevName[] = "Icc_tsi_apiQwDev";
const uint32_t kKeyManagerFailure = 0xF000;

} // namespace keydev
