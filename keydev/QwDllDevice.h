// Keys of another key maker, driven through that maker's key-manager library: the raw
// exchange hands each command to the library and puts the status word it returns
// behind the reply's data, so that the reply ends with SW1 SW2 as from every other
// transport (and TransmitApdu follows a 61xx chain over it). The library is loaded by the
// constructor from the full path it is given and freed by the destructor; a library or
// function that is missing is no error until Open or SendToCOS.
#pragma once

#include <string>

#include "keydev/KeyDevice.h"
#include "keydev/KeyManagerApi.h"

namespace keydev {

class CQwDllDevice : public CKeyDevice {
  public:
    // libraryPath: the library's full path (the factory's KeyManagerLibraryPath()).
    CQwDllDevice(const wchar_t* path, const wchar_t* libraryPath);
    ~CQwDllDevice() override;

    // OpenQwDev with the device path in the system's ANSI code page, after closing a
    // handle still open: 0; CKR_ARGUMENTS_BAD without the function; CKR_FUNCTION_FAILED
    // when it returns no handle.
    uint32_t Open() override;
    // Closes the library's handle when there is one; always 0.
    uint32_t Close() override;
    // The command to the library, which is offered the capacity less the room for the
    // status word. Results: 0; CKR_ARGUMENTS_BAD with no call before Open, or for a null
    // reply buffer, length or command; CKR_BUFFER_TOO_SMALL with no call for a capacity
    // below 2, and with the length stored when the library answers a failure and the
    // length it needs; CKR_DEVICE_ERROR for any other failure value, or for a library
    // that reports more data than it was offered (nothing is appended then). timeoutMs
    // is not used.
    uint32_t SendToCOS(const uint8_t* cmd, uint32_t cmdLen, uint8_t* resp, uint32_t* respLen,
                       uint32_t timeoutMs) override;

    const std::wstring& LibraryPath() const { return m_libraryPath; }
    bool IsLibraryLoaded() const { return m_library != nullptr; }

  private:
    std::wstring m_libraryPath;
    void* m_library;
    OpenQwDevFn m_openQwDev;
    IccTsiApiQwDevFn m_iccTsiApiQwDev;
    KeyManagerHandle m_device;
};

} // namespace keydev
