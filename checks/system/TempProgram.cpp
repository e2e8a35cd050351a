/*
 * Unpacks a program into a new folder under the temporary path and runs it there, making sure that
 * what starts is what was written. CreateFolder comes first; then BeginFile, Write and HoldFile,
 * or AddFile and AddResource in one call, put each file in place, and Start accepts only files
 * that passed HoldFile. Open handles are the lock: the folder's and each file's stay open until
 * Remove, which the destructor also calls. The hook is told of each stage in between.
 */
#include "checks/system/TempProgram.h"

#include <ntsecapi.h>
#include <sddl.h>
#include <winternl.h>

#include <atomic>
#include <memory>

namespace {

// Full access for Administrators and SYSTEM, inherited by the files; nothing from the
// temporary folder's own access list.
const wchar_t kFolderAccess[] = L"D:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)";
// Tries for a free folder name; only a name collision uses up another one.
const int kFolderAttempts = 8;

std::atomic<TempProgramHook> g_hook{nullptr};

void Notify(TempProgramStage stage, const std::wstring& strPath)
{
    // Loaded once, so the pointer tested is the pointer called even if another thread swaps the
    // hook meanwhile.
    if (const TempProgramHook hook = g_hook.load())
        hook(stage, strPath);
}

std::wstring TempDir()
{
    wchar_t dir[MAX_PATH + 1] = {};
    const DWORD n = GetTempPathW(MAX_PATH + 1, dir);
    // When the buffer is too small the function returns the size it needs, so a large result is a
    // failure as well. An empty string tells the caller so.
    if (n == 0 || n > MAX_PATH)
        return std::wstring();
    std::wstring s(dir, n);
    if (s.back() != L'\\')
        s += L'\\';
    return s;
}

std::wstring SystemDir()
{
    wchar_t dir[MAX_PATH] = {};
    const UINT n = GetSystemDirectoryW(dir, MAX_PATH);
    // A result of MAX_PATH or more is the size needed, not a length, and counts as failure.
    return n && n < MAX_PATH ? std::wstring(dir, n) : std::wstring();
}

bool RandomName(std::wstring& name)
{
    // Eight random bytes become sixteen hex digits after "cg", 18 characters in all; a byte 0xA7
    // adds "a7".
    unsigned char bytes[8] = {};
    if (!RtlGenRandom(bytes, sizeof(bytes)))
        return false;
    static const wchar_t kHex[] = L"0123456789abcdef";
    name = L"cg";
    for (unsigned char b : bytes) {
        name += kHex[b >> 4];
        name += kHex[b & 15];
    }
    return true;
}

bool EndsWithNoCase(const std::wstring& s, const wchar_t* pszTail)
{
    const size_t n = wcslen(pszTail);
    // The length is compared first, or the pointer would start before a string shorter than the
    // tail.
    return s.size() >= n && _wcsicmp(s.c_str() + s.size() - n, pszTail) == 0;
}

struct CLocalFree {
    void operator()(void* p) const { LocalFree(p); }
};

// The native name of a path the system gave ("C:\\...", "\\\\server\\share\\...").
std::wstring NativePath(const std::wstring& path)
{
    if (path.compare(0, 4, L"\\\\?\\") == 0)
        return L"\\??\\" + path.substr(4);
    if (path.compare(0, 2, L"\\\\") == 0)
        return L"\\??\\UNC\\" + path.substr(2);
    return L"\\??\\" + path;
}

// Makes the folder and opens it in one step, so that no other folder can take its
// place in between. The handle does not share deletion: while it is open the folder
// cannot be renamed or removed. NTSTATUS of the creation.
NTSTATUS CreateHeldFolder(const std::wstring& path, PSECURITY_DESCRIPTOR pSd, HANDLE* phFolder)
{
    const std::wstring native = NativePath(path);
    UNICODE_STRING name;
    // The structure only points into native, which must outlive the call below. Its lengths are in
    // bytes and leave out the terminator.
    name.Buffer = const_cast<wchar_t*>(native.c_str());
    name.Length = static_cast<USHORT>(native.size() * sizeof(wchar_t));
    name.MaximumLength = name.Length;
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE, nullptr, pSd);
    IO_STATUS_BLOCK io = {};
    // FILE_CREATE fails if the name exists, so an existing folder is never adopted. Synchronous
    // mode requires the SYNCHRONIZE right.
    return NtCreateFile(phFolder, FILE_LIST_DIRECTORY | READ_CONTROL | SYNCHRONIZE, &attributes, &io, nullptr,
                        FILE_ATTRIBUTE_NORMAL, FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_CREATE,
                        FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
}

bool SameFile(HANDLE a, const BY_HANDLE_FILE_INFORMATION& b)
{
    // Volume serial number and file index together identify a file whatever its path. A link put
    // in the file's place is refused by its reparse attribute.
    BY_HANDLE_FILE_INFORMATION info = {};
    return GetFileInformationByHandle(a, &info) && info.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
           info.nFileIndexHigh == b.nFileIndexHigh && info.nFileIndexLow == b.nFileIndexLow &&
           !(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

const DWORD kDigestBytes = 32; // SHA-256

bool StartDigest(CCryptProv& prov, CCryptHash& hash)
{
    // A verify context needs no key container of the user, and the silent flag rules out any
    // dialog. The hash belongs to the provider and has to go before it.
    return prov.Acquire(nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT | CRYPT_SILENT) &&
           hash.Create(prov.Get(), CALG_SHA_256);
}

// The held file holds exactly that many bytes with that digest; the handle is back at
// the start afterwards.
bool HoldsWritten(HANDLE hFile, unsigned long long cbExpected, const CCryptHash& expected)
{
    // A wrong size is refused before any byte is read.
    LARGE_INTEGER size = {};
    if (!GetFileSizeEx(hFile, &size) || static_cast<unsigned long long>(size.QuadPart) != cbExpected)
        return false;
    if (SetFilePointer(hFile, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER)
        return false;
    // Declared before the hash, so it is destroyed after it.
    CCryptProv prov;
    CCryptHash hash;
    if (!StartDigest(prov, hash))
        return false;
    BYTE buffer[16384];
    unsigned long long done = 0;
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(hFile, buffer, sizeof(buffer), &got, nullptr))
            return false;
        if (got == 0)
            break;
        done += got;
        // Stops as soon as the file proves longer than expected, as it could if it grew after the
        // size query.
        if (done > cbExpected || !hash.Add(buffer, got))
            return false;
    }
    BYTE held[kDigestBytes] = {};
    BYTE written[kDigestBytes] = {};
    return done == cbExpected && hash.Value(held, kDigestBytes) && expected.Value(written, kDigestBytes) &&
           memcmp(held, written, kDigestBytes) == 0 &&
           SetFilePointer(hFile, 0, nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER;
}

bool WriteAll(HANDLE hFile, const void* pData, size_t cbData)
{
    const BYTE* p = static_cast<const BYTE*>(pData);
    while (cbData > 0) {
        DWORD written = 0;
        // Pieces of at most 1 MiB keep the count within a DWORD: 2.5 MiB goes out as 1, 1 and 0.5.
        // A short write counts as failure.
        const DWORD chunk = cbData > 0x100000 ? 0x100000 : static_cast<DWORD>(cbData);
        if (!WriteFile(hFile, p, chunk, &written, nullptr) || written != chunk)
            return false;
        p += chunk;
        cbData -= chunk;
    }
    return true;
}

} // namespace

std::wstring TempProgramCommandLine(const std::wstring& strPath, const std::wstring& strArgs,
                                    const std::wstring& strSystemDir)
{
    // The quotes keep a path with spaces in one piece; the arguments are passed on as given.
    const std::wstring quoted = L"\"" + strPath + L"\"" + (strArgs.empty() ? L"" : L" " + strArgs);
    // Batch files need cmd.exe, and /d skips its AutoRun commands. "C:\T\a b.bat" with /x yields
    // "C:\Windows\System32\cmd.exe" /d /c ""C:\T\a b.bat" /x".
    if (EndsWithNoCase(strPath, L".bat") || EndsWithNoCase(strPath, L".cmd")) {
        // cmd keeps the outer pair of quotes only when the whole command is quoted again.
        return L"\"" + strSystemDir + L"\\cmd.exe\" /d /c \"" + quoted + L"\"";
    }
    return quoted;
}

TempProgramHook SetTempProgramHook(TempProgramHook hook)
{
    // The previous hook is returned so that the caller can put it back.
    return g_hook.exchange(hook);
}

CTempProgram::~CTempProgram()
{
    Remove();
}

bool CTempProgram::CreateFolder()
{
    // A further call keeps the folder already held.
    if (m_hFolder)
        return true;
    const std::wstring base = TempDir();
    if (base.empty())
        return false;
    PSECURITY_DESCRIPTOR pSd = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kFolderAccess, SDDL_REVISION_1, &pSd, nullptr))
        return false;
    // The conversion allocates with LocalAlloc; this owner frees the descriptor on every way out,
    // after the folder has been created with it.
    std::unique_ptr<void, CLocalFree> sd(pSd);
    for (int i = 0; i < kFolderAttempts; ++i) {
        std::wstring name;
        if (!RandomName(name))
            return false;
        const std::wstring folder = base + name;
        // Leaves some room for a file name within MAX_PATH; BeginFile checks the full path again.
        if (folder.size() > MAX_PATH - 20)
            return false;
        HANDLE hFolder = nullptr;
        const NTSTATUS status = CreateHeldFolder(folder, pSd, &hFolder);
        if (status == static_cast<NTSTATUS>(0xC0000035L)) // STATUS_OBJECT_NAME_COLLISION
            continue;
        if (status < 0 || !hFolder)
            return false;
        m_strFolder = folder;
        m_hFolder.Attach(hFolder);
        return true;
    }
    return false;
}

std::wstring CTempProgram::PathOf(const char* pszName) const
{
    // HoldFile's stored paths and Start's lookup both come from here, so a plain string comparison
    // finds the file.
    return m_strFolder + L"\\" + WideFromNarrow(pszName, CP_ACP);
}

bool CTempFileWriter::Write(const void* pData, size_t cbData)
{
    // One failure blocks all later writes until Discard. A null pointer is accepted only with a
    // length of zero.
    if (m_bFailed || !m_hFile || (!pData && cbData))
        return false;
    // The digest takes at most a DWORD at a time.
    const BYTE* p = static_cast<const BYTE*>(pData);
    for (size_t left = cbData; left > 0;) {
        const DWORD chunk = left > 0x100000 ? 0x100000 : static_cast<DWORD>(left);
        // The digest covers the caller's bytes, not the file's, which is what lets HoldFile notice
        // a change on disk.
        if (!WriteAll(m_hFile.Get(), p, chunk) || !m_hash.Add(p, chunk)) {
            m_bFailed = true;
            return false;
        }
        p += chunk;
        left -= chunk;
        m_cbWritten += chunk;
    }
    return true;
}

void CTempFileWriter::Discard()
{
    // The file was opened without sharing, so it cannot be deleted before this handle is closed.
    // An empty path means there is no file to delete.
    m_hFile.Close();
    if (!m_strPath.empty())
        DeleteFileW(m_strPath.c_str());
    m_strPath.clear();
    m_hash.Destroy();
    m_prov.Release();
    m_cbWritten = 0;
    m_bFailed = false;
}

bool CTempProgram::BeginFile(const char* pszName, CTempFileWriter& writer)
{
    writer.Discard();
    // A separator or colon could lead to another folder, drive or stream, so the name must be a
    // bare one.
    if (!m_hFolder || !pszName || !*pszName || strpbrk(pszName, "\\/:"))
        return false;
    const std::wstring path = PathOf(pszName);
    if (path.size() > MAX_PATH - 1)
        return false;
    // CREATE_NEW refuses an existing file, and sharing nothing keeps others out while it is
    // written.
    writer.m_hFile.Attach(
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!writer.m_hFile)
        return false;
    // Set only after the creation succeeded, so Discard cannot delete a file that this writer did
    // not make.
    writer.m_strPath = path;
    if (!StartDigest(writer.m_prov, writer.m_hash)) {
        writer.Discard();
        return false;
    }
    return true;
}

bool CTempProgram::HoldFile(CTempFileWriter& writer, const TempFileCheck& check)
{
    BY_HANDLE_FILE_INFORMATION written = {};
    if (!m_hFolder || !writer.m_hFile || writer.m_bFailed ||
        !GetFileInformationByHandle(writer.m_hFile.Get(), &written)) {
        writer.Discard();
        return false;
    }
    const std::wstring path = writer.m_strPath;
    // The reopening below does not share writing and would fail while this handle is open.
    // SameFile and the digest cover the gap between the two handles.
    writer.m_hFile.Close();
    Notify(TempProgramStage::Written, path);

    // From here on nobody may write or delete it; the starting process and cmd.exe only
    // read it.
    CFileHandle hHeld(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    bool ok = hHeld && SameFile(hHeld.Get(), written) &&
              HoldsWritten(hHeld.Get(), writer.m_cbWritten, writer.m_hash);
    // The check may move the file position, so it is set back afterwards. An exception counts as
    // refusal, which lets the cleanup below run.
    if (ok && check) {
        try {
            ok = check(hHeld.Get(), path) &&
                 SetFilePointer(hHeld.Get(), 0, nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER;
        } catch (...) {
            ok = false;
        }
    }
    if (!ok) {
        // Closed first: a held file cannot be deleted.
        hHeld.Close();
        writer.Discard();
        return false;
    }
    // Emptied first, so that Discard releases the hash without deleting the file that is now held.
    writer.m_strPath.clear();
    writer.Discard();
    m_files.push_back(CHeldFile{path, std::move(hHeld)});
    return true;
}

bool CTempProgram::AddFile(const char* pszName, const void* pData, size_t cbData, const TempFileCheck& check)
{
    CTempFileWriter writer;
    return BeginFile(pszName, writer) && writer.Write(pData, cbData) && HoldFile(writer, check);
}

bool CTempProgram::AddResource(const char* pszName, WORD nId, HMODULE hResources)
{
    // Null means the program's own executable. Resource memory belongs to the module, so nothing
    // is freed here.
    HMODULE hModule = hResources ? hResources : GetModuleHandleA(nullptr);
    HRSRC hInfo = hModule ? FindResourceA(hModule, MAKEINTRESOURCEA(nId), "BIN") : nullptr;
    HGLOBAL hData = hInfo ? LoadResource(hModule, hInfo) : nullptr;
    const void* pData = hData ? LockResource(hData) : nullptr;
    if (!pData)
        return false;
    return AddFile(pszName, pData, SizeofResource(hModule, hInfo));
}

bool CTempProgram::Start(const char* pszName, const char* pszArgs, int nShow)
{
    // One process per object: a second start is refused until Remove has closed the first handle.
    if (m_hProcess || !pszName)
        return false;
    const std::wstring path = PathOf(pszName);
    bool bHeld = false;
    for (const CHeldFile& f : m_files)
        bHeld = bHeld || f.strPath == path;
    const std::wstring system = SystemDir();
    if (!bHeld || system.empty())
        return false;

    const bool bBatch = EndsWithNoCase(path, L".bat") || EndsWithNoCase(path, L".cmd");
    // The full path of the executable is given, so Windows does not search for it.
    const std::wstring application = bBatch ? system + L"\\cmd.exe" : path;
    // Not const, because CreateProcessW may write into the command line.
    std::wstring cmd = TempProgramCommandLine(path, pszArgs ? WideFromNarrow(pszArgs, CP_ACP) : L"", system);
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    // A negative value leaves the choice of window state to the program.
    if (nShow >= 0) {
        si.dwFlags = STARTF_USESHOWWINDOW;
        si.wShowWindow = static_cast<WORD>(nShow);
    }
    PROCESS_INFORMATION pi = {};
    Notify(TempProgramStage::Held, path);
    // No handles are inherited, so the child does not prolong the hold on the files. It starts
    // with the held folder as its current directory.
    if (!CreateProcessW(application.c_str(), &cmd[0], nullptr, nullptr, FALSE, 0, nullptr,
                        m_strFolder.c_str(), &si, &pi))
        return false;
    CloseHandle(pi.hThread);
    m_hProcess.Attach(pi.hProcess);
    Notify(TempProgramStage::Started, path);
    return true;
}

bool CTempProgram::Wait(DWORD dwTimeoutMs, DWORD* pdwExitCode)
{
    // A timeout returns false but keeps the handle, so the caller can wait again. The exit code is
    // written only on success.
    if (!m_hProcess || WaitForSingleObject(m_hProcess.Get(), dwTimeoutMs) != WAIT_OBJECT_0)
        return false;
    DWORD code = 0;
    if (!GetExitCodeProcess(m_hProcess.Get(), &code))
        return false;
    if (pdwExitCode)
        *pdwExitCode = code;
    return true;
}

void CTempProgram::Remove()
{
    // Closing the handle neither ends the program nor waits for it. Windows does not delete a
    // running executable, so Wait has to succeed first if the folder is to go.
    m_hProcess.Close();
    // The folder stays held while its files go, so the paths still lead into it.
    for (CHeldFile& f : m_files) {
        f.hFile.Close();
        DeleteFileW(f.strPath.c_str());
    }
    m_files.clear();
    if (m_hFolder) {
        // This handle does not share deletion and would block the removal. The folder must be
        // empty by now, which is why the files went first.
        m_hFolder.Close();
        RemoveDirectoryW(m_strFolder.c_str());
    }
    // Back in the initial state: CreateFolder can start over, and a second Remove finds nothing to
    // do.
    m_strFolder.clear();
}
