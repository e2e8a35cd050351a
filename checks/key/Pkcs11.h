// PKCS#11 version 2 as the key middleware exports it on Windows: structures packed to
// one byte and every function cdecl. Only the entries this program calls carry their
// types; the others only keep their places in the function list.
//
// The key maker's auxiliary function list follows the same pattern (a two-byte version,
// then four-byte function pointers) and is cdecl as well. Its entries are known by
// their byte offsets only, so the structure pins each one to its offset.
#pragma once

#include <cstddef>

typedef unsigned char CK_BYTE;
typedef unsigned char CK_BBOOL;
typedef unsigned long CK_ULONG;
typedef CK_ULONG CK_RV;
typedef CK_ULONG CK_FLAGS;
typedef CK_ULONG CK_SLOT_ID;
typedef CK_ULONG CK_SESSION_HANDLE;
typedef CK_ULONG CK_OBJECT_HANDLE;
typedef CK_ULONG CK_OBJECT_CLASS;
typedef CK_ULONG CK_ATTRIBUTE_TYPE;

#define CK_CALL __cdecl

const CK_BBOOL CK_TRUE = 1;
const CK_RV CKR_OK = 0;
const CK_RV CKR_CRYPTOKI_ALREADY_INITIALIZED = 0x191;
const CK_FLAGS CKF_RW_SESSION = 0x2;
const CK_FLAGS CKF_SERIAL_SESSION = 0x4;
const CK_OBJECT_CLASS CKO_CERTIFICATE = 1;
const CK_ATTRIBUTE_TYPE CKA_CLASS = 0x000;
const CK_ATTRIBUTE_TYPE CKA_TOKEN = 0x001;
const CK_ATTRIBUTE_TYPE CKA_LABEL = 0x003;
const CK_ATTRIBUTE_TYPE CKA_VALUE = 0x011;
const CK_ATTRIBUTE_TYPE CKA_CERTIFICATE_TYPE = 0x080;
const CK_ATTRIBUTE_TYPE CKA_SUBJECT = 0x101;
const CK_ATTRIBUTE_TYPE CKA_ID = 0x102;
// An attribute length the token could not give.
const CK_ULONG CK_UNAVAILABLE_INFORMATION = ~0UL;

#pragma pack(push, 1)

struct CK_VERSION {
    CK_BYTE major;
    CK_BYTE minor;
};

struct CK_TOKEN_INFO {
    CK_BYTE label[32]; // blank padded, not terminated
    CK_BYTE manufacturerID[32];
    CK_BYTE model[16];
    CK_BYTE serialNumber[16]; // blank padded, not terminated
    CK_FLAGS flags;
    CK_ULONG ulMaxSessionCount;
    CK_ULONG ulSessionCount;
    CK_ULONG ulMaxRwSessionCount;
    CK_ULONG ulRwSessionCount;
    CK_ULONG ulMaxPinLen;
    CK_ULONG ulMinPinLen;
    CK_ULONG ulTotalPublicMemory;
    CK_ULONG ulFreePublicMemory;
    CK_ULONG ulTotalPrivateMemory;
    CK_ULONG ulFreePrivateMemory;
    CK_VERSION hardwareVersion;
    CK_VERSION firmwareVersion;
    CK_BYTE utcTime[16];
};

struct CK_ATTRIBUTE {
    CK_ATTRIBUTE_TYPE type;
    void* pValue;
    CK_ULONG ulValueLen;
};

typedef CK_RV(CK_CALL* CK_C_Initialize)(void* pInitArgs);
typedef CK_RV(CK_CALL* CK_C_Finalize)(void* pReserved);
typedef CK_RV(CK_CALL* CK_C_GetSlotList)(CK_BBOOL tokenPresent, CK_SLOT_ID* pSlotList, CK_ULONG* pulCount);
typedef CK_RV(CK_CALL* CK_C_GetTokenInfo)(CK_SLOT_ID slotID, CK_TOKEN_INFO* pInfo);
typedef CK_RV(CK_CALL* CK_NOTIFY)(CK_SESSION_HANDLE hSession, CK_ULONG event, void* pApplication);
typedef CK_RV(CK_CALL* CK_C_OpenSession)(CK_SLOT_ID slotID, CK_FLAGS flags, void* pApplication,
                                         CK_NOTIFY Notify, CK_SESSION_HANDLE* phSession);
typedef CK_RV(CK_CALL* CK_C_CloseSession)(CK_SESSION_HANDLE hSession);
typedef CK_RV(CK_CALL* CK_C_GetAttributeValue)(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject,
                                               CK_ATTRIBUTE* pTemplate, CK_ULONG ulCount);
typedef CK_RV(CK_CALL* CK_C_FindObjectsInit)(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE* pTemplate,
                                             CK_ULONG ulCount);
typedef CK_RV(CK_CALL* CK_C_FindObjects)(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE* phObject,
                                         CK_ULONG ulMaxObjectCount, CK_ULONG* pulObjectCount);
typedef CK_RV(CK_CALL* CK_C_FindObjectsFinal)(CK_SESSION_HANDLE hSession);
typedef void(CK_CALL* CK_UNUSED)();

struct CK_FUNCTION_LIST {
    CK_VERSION version;
    CK_C_Initialize C_Initialize;
    CK_C_Finalize C_Finalize;
    CK_UNUSED C_GetInfo;
    CK_UNUSED C_GetFunctionList;
    CK_C_GetSlotList C_GetSlotList;
    CK_UNUSED C_GetSlotInfo;
    CK_C_GetTokenInfo C_GetTokenInfo;
    CK_UNUSED C_GetMechanismList;
    CK_UNUSED C_GetMechanismInfo;
    CK_UNUSED C_InitToken;
    CK_UNUSED C_InitPIN;
    CK_UNUSED C_SetPIN;
    CK_C_OpenSession C_OpenSession;
    CK_C_CloseSession C_CloseSession;
    CK_UNUSED C_CloseAllSessions;
    CK_UNUSED C_GetSessionInfo;
    CK_UNUSED C_GetOperationState;
    CK_UNUSED C_SetOperationState;
    CK_UNUSED C_Login;
    CK_UNUSED C_Logout;
    CK_UNUSED C_CreateObject;
    CK_UNUSED C_CopyObject;
    CK_UNUSED C_DestroyObject;
    CK_UNUSED C_GetObjectSize;
    CK_C_GetAttributeValue C_GetAttributeValue;
    CK_UNUSED C_SetAttributeValue;
    CK_C_FindObjectsInit C_FindObjectsInit;
    CK_C_FindObjects C_FindObjects;
    CK_C_FindObjectsFinal C_FindObjectsFinal;
    CK_UNUSED C_EncryptInit;
    CK_UNUSED C_Encrypt;
    CK_UNUSED C_EncryptUpdate;
    CK_UNUSED C_EncryptFinal;
    CK_UNUSED C_DecryptInit;
    CK_UNUSED C_Decrypt;
    CK_UNUSED C_DecryptUpdate;
    CK_UNUSED C_DecryptFinal;
    CK_UNUSED C_DigestInit;
    CK_UNUSED C_Digest;
    CK_UNUSED C_DigestUpdate;
    CK_UNUSED C_DigestKey;
    CK_UNUSED C_DigestFinal;
    CK_UNUSED C_SignInit;
    CK_UNUSED C_Sign;
    CK_UNUSED C_SignUpdate;
    CK_UNUSED C_SignFinal;
    CK_UNUSED C_SignRecoverInit;
    CK_UNUSED C_SignRecover;
    CK_UNUSED C_VerifyInit;
    CK_UNUSED C_Verify;
    CK_UNUSED C_VerifyUpdate;
    CK_UNUSED C_VerifyFinal;
    CK_UNUSED C_VerifyRecoverInit;
    CK_UNUSED C_VerifyRecover;
    CK_UNUSED C_DigestEncryptUpdate;
    CK_UNUSED C_DecryptDigestUpdate;
    CK_UNUSED C_SignEncryptUpdate;
    CK_UNUSED C_DecryptVerifyUpdate;
    CK_UNUSED C_GenerateKey;
    CK_UNUSED C_GenerateKeyPair;
    CK_UNUSED C_WrapKey;
    CK_UNUSED C_UnwrapKey;
    CK_UNUSED C_DeriveKey;
    CK_UNUSED C_SeedRandom;
    CK_UNUSED C_GenerateRandom;
    CK_UNUSED C_GetFunctionStatus;
    CK_UNUSED C_CancelFunction;
    CK_UNUSED C_WaitForSlotEvent;
};

// The record the PIN-information entries fill: its fourth byte is the tries left.
const size_t kAuxPinRecordBytes = 8;
// The first-generation token-information entry fills this many bytes in the layout of
// CK_TOKEN_INFO; the container-name entry writes a zero-terminated name into as many.
const size_t kAuxTokenInfoBytes = 192;
const size_t kAuxContainerNameBytes = 260;

typedef CK_RV(CK_CALL* AUX_GetPinInfo)(CK_SLOT_ID slotID, CK_BYTE* pRecord);
typedef CK_C_GetSlotList AUX_GetSlotList; // as C_GetSlotList
typedef CK_RV(CK_CALL* AUX_GetTokenInfo)(CK_SLOT_ID slotID, CK_BYTE* pInfo);
typedef CK_RV(CK_CALL* AUX_GetContainerName)(CK_SLOT_ID slotID, char* pszName);

struct AUX_FUNCTION_LIST {
    CK_VERSION version;
    CK_UNUSED reserved2[2];
    AUX_GetPinInfo GetPinInfoQKey; // second generation
    CK_UNUSED reserved14[6];
    AUX_GetSlotList GetSlotList; // first generation from here on
    CK_UNUSED reserved42;
    AUX_GetTokenInfo GetTokenInfo;
    AUX_GetPinInfo GetPinInfo;
    AUX_GetContainerName GetContainerName;
};

#pragma pack(pop)

// What the two exports take: the address of a pointer that receives the list.
typedef CK_RV(CK_CALL* CK_C_GetFunctionList)(CK_FUNCTION_LIST** ppFunctionList);
typedef CK_RV(CK_CALL* E_GetAuxFunctionList)(AUX_FUNCTION_LIST** ppAuxFunctionList);

static_assert(sizeof(CK_ULONG) == 4 && sizeof(void*) == 4, "the middleware is 32-bit Windows code");
static_assert(sizeof(CK_TOKEN_INFO) == 160, "CK_TOKEN_INFO as packed on Windows");
static_assert(offsetof(CK_TOKEN_INFO, serialNumber) == 80, "serial number at offset 80");
static_assert(sizeof(CK_ATTRIBUTE) == 12, "CK_ATTRIBUTE as packed on Windows");
static_assert(sizeof(CK_FUNCTION_LIST) == 274, "version and 68 entries of PKCS#11 2.x");
static_assert(offsetof(CK_FUNCTION_LIST, C_OpenSession) == 2 + 12 * 4, "entry 12");
static_assert(offsetof(CK_FUNCTION_LIST, C_GetAttributeValue) == 2 + 24 * 4, "entry 24");
static_assert(offsetof(CK_FUNCTION_LIST, C_FindObjectsFinal) == 2 + 28 * 4, "entry 28");
static_assert(offsetof(AUX_FUNCTION_LIST, GetPinInfoQKey) == 10, "auxiliary entry at offset 10");
static_assert(offsetof(AUX_FUNCTION_LIST, GetSlotList) == 38, "auxiliary entry at offset 38");
static_assert(offsetof(AUX_FUNCTION_LIST, GetTokenInfo) == 46, "auxiliary entry at offset 46");
static_assert(offsetof(AUX_FUNCTION_LIST, GetPinInfo) == 50, "auxiliary entry at offset 50");
static_assert(offsetof(AUX_FUNCTION_LIST, GetContainerName) == 54, "auxiliary entry at offset 54");
static_assert(kAuxTokenInfoBytes >= sizeof(CK_TOKEN_INFO), "room for a whole CK_TOKEN_INFO");
