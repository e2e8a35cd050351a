/*
 * Decides under which name and with which security a device mutex is created, so that separate
 * processes reading one device wait for each other. The default constructor and the short
 * overloads read the id in g_osVersion, which therefore has to be built before
 * g_securityAttributes.
 */
#include "checks/system/SecurityAttributes.h"

#include <sddl.h>

#include <string>

#include "checks/system/OSVersion.h"
#include "framework/Variant.h"

namespace {

// Mandatory label: no write up, low integrity.
const char kLowIntegrityLabel[] = "S:(ML;;NW;;;LW)";
const int kMaxPathInName = 256;

using ConvertSddlFn = BOOL(WINAPI*)(LPCSTR, DWORD, PSECURITY_DESCRIPTOR*, PULONG);

bool IsWin9x(int nOSId)
{
    return nOSId >= 3 && nOSId <= 7;
}

} // namespace

SecurityAttributes::SecurityAttributes()
{
    Build(g_osVersion.m_nOSId);
}

SecurityAttributes::SecurityAttributes(int nOSId)
{
    Build(nOSId);
}

SecurityAttributes::~SecurityAttributes() = default;

void SecurityAttributes::Build(int nOSId)
{
    // A zero length means "no attributes" to Get(). It is set only once the access list is in
    // place, so each earlier return leads to default security.
    m_sa.nLength = 0;
    m_sa.lpSecurityDescriptor = nullptr;
    m_sa.bInheritHandle = FALSE;
    if (IsWin9x(nOSId))
        return;
    if (!InitializeSecurityDescriptor(&m_sd, SECURITY_DESCRIPTOR_REVISION))
        return;
    // A present, null access list: every caller gets every access.
    if (!SetSecurityDescriptorDacl(&m_sd, TRUE, nullptr, FALSE))
        return;
    m_sa.nLength = sizeof(m_sa);
    m_sa.lpSecurityDescriptor = &m_sd;

    // The label is an extra: if any step from here on fails, the attributes stay valid without it.
    if (!m_advapi.LoadSystem("advapi32.dll"))
        return;
    auto convert = m_advapi.Proc<ConvertSddlFn>("ConvertStringSecurityDescriptorToSecurityDescriptorA");
    if (!convert || !convert(kLowIntegrityLabel, SDDL_REVISION_1, m_labelSD.Receive(), nullptr)) {
        m_labelSD.Free();
        return;
    }
    BOOL present = FALSE, defaulted = FALSE;
    PACL sacl = nullptr;
    // Windows stores the pointer, not a copy, so m_labelSD must live as long as m_sd.
    if (GetSecurityDescriptorSacl(m_labelSD.Get(), &present, &sacl, &defaulted) && present)
        SetSecurityDescriptorSacl(&m_sd, TRUE, sacl, FALSE);
}

CString GetMutexNamespace(int nOSId)
{
    // 11 is OS_VISTA. "Local\" limits the object to the session, "Global\" spans sessions.
    if (nOSId == 11)
        return "Local\\";
    if (IsWin9x(nOSId))
        return CString();
    return "Global\\";
}

CString GetMutexNamespace()
{
    return GetMutexNamespace(g_osVersion.m_nOSId);
}

CString DeviceMutexName(const char* pszDevicePath, int nOSId)
{
    CString path(pszDevicePath ? pszDevicePath : "");
    if (path.GetLength() > kMaxPathInName)
        path = path.Left(kMaxPathInName);
    // A backslash is reserved for the namespace prefix in object names. "\\.\C:" becomes "RR.RC:".
    path.Replace('\\', 'R');
    return GetMutexNamespace(nOSId) + path;
}

namespace {

// Stands in for a named mutex that the system refused, so the reads of this process
// are still serialised.
HANDLE ProcessFallbackMutex()
{
    // Created once, on first use, and kept until the process ends.
    static HANDLE s_hMutex = CreateMutexA(nullptr, FALSE, nullptr);
    return s_hMutex;
}

} // namespace

HANDLE CreateDeviceMutex(const char* pszDevicePath)
{
    const CString name = DeviceMutexName(pszDevicePath, g_osVersion.m_nOSId);
    // The wide call takes names beyond the narrow API's MAX_PATH limit.
    const std::wstring wname = WideFromAnsi(name);
    HANDLE h = CreateMutexW(g_securityAttributes.Get(), FALSE, wname.c_str());
    if (h)
        return h;
    // The caller closes what it gets, so it receives a duplicate and the shared handle survives.
    HANDLE fallback = ProcessFallbackMutex();
    HANDLE dup = nullptr;
    if (fallback && DuplicateHandle(GetCurrentProcess(), fallback, GetCurrentProcess(), &dup, 0, FALSE,
                                    DUPLICATE_SAME_ACCESS))
        return dup;
    return nullptr;
}
