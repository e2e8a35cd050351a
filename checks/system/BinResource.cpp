/*
 * Copies a package embedded in the running executable out to disk, opening the target only once
 * the resource is in memory, so a failed lookup leaves an existing file untouched.
 */
#include "checks/system/BinResource.h"

#include "framework/File.h"

bool ExtractBinResource(WORD nId, const char* pszPath)
{
    HMODULE hModule = GetModuleHandleA(nullptr);
    if (!hModule || !pszPath)
        return false;
    HRSRC hInfo = FindResourceA(hModule, MAKEINTRESOURCEA(nId), "BIN");
    if (!hInfo)
        return false;
    // Resource memory belongs to the module, so nothing is freed.
    HGLOBAL hData = LoadResource(hModule, hInfo);
    const void* pData = hData ? LockResource(hData) : nullptr;
    const DWORD nSize = SizeofResource(hModule, hInfo);
    if (!pData)
        return false;
    CFile file;
    if (!file.Open(pszPath, CFile::modeCreate | CFile::modeReadWrite | CFile::shareDenyWrite))
        return false;
    return file.Write(pData, nSize);
}
