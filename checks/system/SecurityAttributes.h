// Security attributes of the program's named mutexes: a null access list (every
// process may open them) and, where the system can build it, a low-integrity label,
// so that processes of other users and of low integrity share the same objects.
#pragma once

#include <windows.h>

#include "framework/LocalMemory.h"
#include "framework/String.h"
#include "framework/SystemLibrary.h"

class SecurityAttributes {
  public:
    SecurityAttributes(); // for the OS id of g_osVersion
    explicit SecurityAttributes(int nOSId);
    virtual ~SecurityAttributes();
    SecurityAttributes(const SecurityAttributes&) = delete;
    SecurityAttributes& operator=(const SecurityAttributes&) = delete;

    // Null when there are none (Windows 9x): objects then get default security.
    SECURITY_ATTRIBUTES* Get() { return m_sa.nLength ? &m_sa : nullptr; }
    DWORD Length() const { return m_sa.nLength; }
    bool HasLabel() const { return static_cast<bool>(m_labelSD); }
    PSECURITY_DESCRIPTOR Descriptor() { return &m_sd; }

  private:
    void Build(int nOSId);

    CLocalMemory<PSECURITY_DESCRIPTOR> m_labelSD; // holds the label the descriptor points into
    SECURITY_DESCRIPTOR m_sd = {};
    SECURITY_ATTRIBUTES m_sa = {};
    CLibrary m_advapi;
};

extern SecurityAttributes g_securityAttributes;

// "Global\", "Local\" or nothing, by operating system.
CString GetMutexNamespace();
CString GetMutexNamespace(int nOSId);

// Namespace + the device path cut to 256 characters with every "\" made "R".
CString DeviceMutexName(const char* pszDevicePath, int nOSId);

// The named device mutex, created not owned or opened. When the named object cannot
// be had, a process-wide unnamed mutex stands in, so reads in this process stay
// serialised. The caller waits, releases and closes the handle.
HANDLE CreateDeviceMutex(const char* pszDevicePath);
