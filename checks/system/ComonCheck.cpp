/*
 * Finds out who runs the desktop and which local group decides that user's type, and reads the
 * browser version. GetUserLocalGroup drives the first part: it checks the platform, loads the
 * network library, takes the account from the token of the Explorer process and has FindAdminGroup
 * pick the group. The platform data and the library stay in the object, and FindAdminGroup relies
 * on both. The browser version is a separate registry read.
 */
#include "checks/system/ComonCheck.h"

#include <lm.h>
#include <tlhelp32.h>

#include <cstring>
#include <memory>

#include "framework/Handle.h"
#include "framework/MessageBox.h"
#include "framework/RegKey.h"
#include "framework/Variant.h"

namespace {

const int kNameCapacity = 260;

using NetUserGetLocalGroupsFn = NET_API_STATUS(WINAPI*)(LPCWSTR, LPCWSTR, DWORD, DWORD, LPBYTE*, DWORD,
                                                        LPDWORD, LPDWORD);
using NetApiBufferFreeFn = NET_API_STATUS(WINAPI*)(LPVOID);

// Copies into a caller's fixed buffer, always terminated, never splitting a
// double-byte character.
void CopyTerminated(const CString& s, char* pszOut, int nCapacity)
{
    // With capacity 260 the limit is 259: a double-byte character starting at offset 258 would end
    // at 260, so the copy stops at 258 bytes.
    int n = 0;
    const int limit = nCapacity - 1;
    while (n < s.GetLength()) {
        const int step = (IsDBCSLeadByte(static_cast<BYTE>(s.GetAt(n))) && n + 1 < s.GetLength()) ? 2 : 1;
        if (n + step > limit)
            break;
        n += step;
    }
    std::memcpy(pszOut, s.GetString(), static_cast<size_t>(n));
    pszOut[n] = '\0';
}

} // namespace

CString SelectLocalGroup(const std::vector<CString>& groups)
{
    CString chosen;
    for (const CString& g : groups) {
        // Overwritten on every round, so without a match the last name remains: "Users", "Guests"
        // gives "guests", while "Administrators", "Users" stops at "administrators".
        chosen = g;
        chosen.MakeLower();
        if (chosen.Find("administrators") >= 0)
            break;
    }
    if (chosen.GetLength() >= kNameCapacity) {
        char buffer[kNameCapacity];
        CopyTerminated(chosen, buffer, kNameCapacity);
        chosen = buffer;
    }
    return chosen;
}

int CComonCheck::GetUserLocalGroup(char* pszGroup)
{
    std::memset(&m_osvi, 0, sizeof(m_osvi));
    m_osvi.dwOSVersionInfoSize = sizeof(OSVERSIONINFOA);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    if (!GetVersionExA(&m_osvi)) {
#pragma GCC diagnostic pop
        // Zeroed again so that a later FindAdminGroup on this object sees no NT platform and
        // refuses.
        std::memset(&m_osvi, 0, sizeof(m_osvi));
        return 0;
    }
    if (m_osvi.dwPlatformId != VER_PLATFORM_WIN32_NT)
        return -1;
    // Loaded once and kept for the life of the object, because FindAdminGroup takes its function
    // pointers from it.
    if (!m_netApi && !m_netApi.LoadSystem("NetApi32.dll"))
        return 0;
    char user[kNameCapacity] = {};
    char domain[kNameCapacity] = {};
    if (!GetExplorerUserName(user, domain))
        return 0;
    char group[kNameCapacity] = {};
    if (!FindAdminGroup(user, group))
        return 0;
    // Copies all 260 bytes whatever the length of the name, so the caller's buffer must really be
    // that large. It is untouched on every other return.
    std::memcpy(pszGroup, group, kNameCapacity);
    return 1;
}

bool CComonCheck::FindAdminGroup(const char* pszUser, char* pszGroup)
{
    const std::wstring wuser = WideFromAnsi(pszUser);
    if (wuser.empty() || wuser.size() >= kNameCapacity)
        return false;
    // Holds only after GetUserLocalGroup has filled both members; on a fresh object the platform
    // is 0 and the answer is false.
    if (m_osvi.dwPlatformId != VER_PLATFORM_WIN32_NT || !m_netApi)
        return false;
    m_pfnNetUserGetLocalGroups = m_netApi.Proc<FARPROC>("NetUserGetLocalGroups");
    auto getGroups =
        reinterpret_cast<NetUserGetLocalGroupsFn>(reinterpret_cast<void*>(m_pfnNetUserGetLocalGroups));
    auto freeBuffer = m_netApi.Proc<NetApiBufferFreeFn>("NetApiBufferFree");
    if (!getGroups)
        return false;
    // The list is NetApi's memory, given back on every path.
    struct CNetBuffer {
        NetApiBufferFreeFn pfnFree;
        LPBYTE p = nullptr;
        ~CNetBuffer()
        {
            if (p && pfnFree)
                pfnFree(p);
        }
    } buffer{freeBuffer};
    DWORD read = 0, total = 0;
    // MAX_PREFERRED_LENGTH asks for the whole list in one call, so no resuming is needed.
    // LG_INCLUDE_INDIRECT adds the local groups that the user belongs to through a global group.
    const NET_API_STATUS status = getGroups(nullptr, wuser.c_str(), 0, LG_INCLUDE_INDIRECT, &buffer.p,
                                            MAX_PREFERRED_LENGTH, &read, &total);
    std::vector<CString> names;
    if (status == NERR_Success && buffer.p) {
        const auto* groups = reinterpret_cast<const LOCALGROUP_USERS_INFO_0*>(buffer.p);
        for (DWORD i = 0; i < read; ++i)
            names.push_back(AnsiFromWide(groups[i].lgrui0_name));
    }
    if (status != NERR_Success)
        return false;
    // A user in no group still counts as success, with an empty name.
    CopyTerminated(SelectLocalGroup(names), pszGroup, kNameCapacity);
    return true;
}

int GetExplorerUserName(char* pszUser, char* pszDomain)
{
    HANDLE hRawToken = nullptr;
    // The shell's token names the person at the desktop, who can differ from the account this
    // program runs under.
    if (!FindProcessToken("EXPLORER.EXE", &hRawToken))
        return 0;
    const CHandle token(hRawToken);
    DWORD size = 0;
    // This call is meant to fail and only report the size needed, so success or a size of 0 means
    // there is nothing to read.
    if (GetTokenInformation(hRawToken, TokenUser, nullptr, 0, &size) || size == 0)
        return 0;
    std::unique_ptr<BYTE[]> info(new (std::nothrow) BYTE[size]);
    if (!info || !GetTokenInformation(hRawToken, TokenUser, info.get(), size, &size))
        return 0;
    const auto* user = reinterpret_cast<const TOKEN_USER*>(info.get());
    DWORD userLen = kNameCapacity, domainLen = kNameCapacity;
    SID_NAME_USE use;
    return LookupAccountSidA(nullptr, user->User.Sid, pszUser, &userLen, pszDomain, &domainLen, &use) ? 1 : 0;
}

int FindProcessToken(const char* pszExeName, HANDLE* phToken)
{
    const CFileHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) {
        AppMessageBox("12", MB_OK);
        return 0;
    }
    CString wanted(pszExeName);
    wanted.MakeUpper();
    PROCESSENTRY32 entry = {};
    // Process32First fails unless the size is set beforehand.
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32First(snapshot.Get(), &entry); more;
         more = Process32Next(snapshot.Get(), &entry)) {
        CString name(entry.szExeFile);
        name.MakeUpper();
        if (name != wanted)
            continue;
        const CHandle process(OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, entry.th32ProcessID));
        // The first process with the name decides; if it cannot be opened, later ones of the same
        // name are not tried.
        if (!process)
            return 0;
        // The token stays valid after the process handle closes, and the caller has to close it.
        return OpenProcessToken(process.Get(), TOKEN_QUERY, phToken) ? 1 : 0;
    }
    return 0;
}

CString GetIEVersionString()
{
    return GetIEVersionString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Internet Explorer");
}

CString GetIEVersionString(HKEY hRoot, const char* pszSubKey)
{
    CRegKey key;
    if (key.Open(hRoot, pszSubKey, KEY_QUERY_VALUE) != ERROR_SUCCESS)
        return "unknow";
    CString version;
    // svcVersion comes first because newer browsers keep a 9.x number in Version for
    // compatibility.
    if (key.QueryText("svcVersion", version, 260) != ERROR_SUCCESS &&
        key.QueryText("Version", version, 260) != ERROR_SUCCESS)
        return "unknow";
    return "IE " + version;
}
