/*
 * Copies a "BIN" resource of the running program's executable, chosen by its number, into a file
 * at the given path, replacing a file already there.
 */
#include "checks/BinResource.h"

bool ExtractBinResource(WORD nId, const char* pszPath)
{
    HMODULE hModule = GetModuleHandleA(nullptr);
    if (!hModule || !pszPath)
        return false;
    HRSRC hInfo = FindResourceA(hModule, MAKEINTRESOURCEA(nId), "BIN");
    if (!hInfo)
        return false;
    HGLOBAL hData = LoadResource(hModule, hInfo);
    const void* pData = hData ? LockResource(hData) : nullptr;
    const DWORD nSize = SizeofResource(hModule, hInfo);
    if (!pData)
        return false;
    HANDLE hFile = CreateFileA(pszPath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    if (hFile == INVALID_HANDLE_VALUE)
        return false;
    DWORD nWritten = 0;
    // A write that succeeds but stores fewer than nSize bytes also counts as failure.
    const bool bOk = WriteFile(hFile, pData, nSize, &nWritten, nullptr) && nWritten == nSize;
    CloseHandle(hFile);
    return bOk;
}
