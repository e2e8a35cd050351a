// Which kind of USB key is attached? Every key the program serves presents a virtual
// CD-ROM whose interface path carries the key model's hardware id. Detection takes the
// first present CD-ROM interface whose path holds a known id and that can be opened,
// sets g_nKeyType from the id, and confirms the find by reading the key's 4-byte
// signature under the named device mutex of the path.
#pragma once

#include <windows.h>

#include <cstdint>

#include "framework/String.h"

struct KeySignatureEntry {
    uint8_t signature[4];
    int32_t nKeyType;
};

extern const KeySignatureEntry g_keySignatureMap[2];

// 11, 12 or 13 for a key of that type with a known signature, else -1. Sets g_nKeyType
// from the path as soon as a key path is found; a failed read leaves it so.
int DetectKeyType();

// 0 with the path and the index of the g_keyCdromIds entry it holds, else -1.
int FindKeyCdrom(CString& strPath, int& nIndex);

// Reads the signature of the key at the path for the key type g_nKeyType names, under
// the device mutex. 0 with the signature's key type, else -1 (also when the mutex stays
// held elsewhere past the wait bound).
int ReadKeySignature(const char* pszPath, int& nKeyType);

// The key type of a g_keySignatureMap entry, or -1.
int KeyTypeFromSignature(const uint8_t signature[4]);

// The third key family, through the key device library; the path is not used.
int ReadKeySignatureViaDevice(uint8_t signature[4], const char* pszPath);

// The index of the first g_keyCdromIds entry the path holds (case-sensitive), or -1.
int KeyCdromIdIndex(const char* pszPath);

// The key type an entry of g_keyCdromIds names ("auto" 11, "nv_q" 12, "lumerin_5600"
// 13), or -1.
int KeyTypeFromCdromId(const char* pszId);

const DWORD kDeviceMutexWaitMs = 30000;

// Tests only: the wait bound for the device mutex. Returns the previous bound.
DWORD SetDeviceMutexWait(DWORD dwMilliseconds);

// The key device library's four calls as detection uses them.
struct KeyDeviceCalls {
    uint32_t (*EnumDevice)();
    uint32_t (*ConnectDevice)(int index);
    uint32_t (*TrasmitData)(const uint8_t* cmd, uint32_t cmdLen, uint32_t plainFlag, uint8_t* resp,
                            uint32_t* respLen, int index);
    uint32_t (*DisconnectDev)(int index);
};

// Tests only: null restores the library's calls. Returns the previous table (null for
// the library's).
const KeyDeviceCalls* SetKeyDeviceCalls(const KeyDeviceCalls* pCalls);
