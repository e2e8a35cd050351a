#include "checks/key/CheckBase.h"

#include <wincrypt.h>

#include <cstring>
#include <vector>

#include "checks/key/CertTexts.h"
#include "checks/state/KeyDriverConfig.h"
#include "framework/CertContext.h"
#include "framework/CryptKey.h"
#include "framework/CryptProv.h"

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

// Lengths the token or the provider report are believed up to this size; anything
// larger, or the "unavailable" length, means the key holds no readable certificate.
const CK_ULONG kMaxCertificateBytes = 64 * 1024;

// The CSP read looks at this many containers at most. A provider that keeps answering
// empty names must not hold the read for ever, so the calls are bounded as well.
const size_t kMaxContainers = 20;
const int kMaxContainerCalls = 2 * kMaxContainers;

const DWORD kCertEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

// The token information as the entries fill it, with room to spare for the
// first-generation entry's larger buffer.
union TokenInfoBuffer {
    CK_TOKEN_INFO info;
    CK_BYTE bytes[kAuxTokenInfoBytes];
};

// A fixed-width field as a text: up to its first zero, never beyond its width.
CString FieldText(const CK_BYTE* pField, size_t nWidth)
{
    const char* p = reinterpret_cast<const char*>(pField);
    return CString(p, static_cast<int>(strnlen(p, nWidth)));
}

// The tries left in the PIN record; empty when the entry is missing or fails, so the
// page shows no count rather than a made-up one.
CString PinTriesText(AUX_GetPinInfo pfnPinInfo, CK_SLOT_ID slot)
{
    CString text;
    CK_BYTE record[kAuxPinRecordBytes] = {};
    if (pfnPinInfo && pfnPinInfo(slot, record) == CKR_OK)
        text.Format("%d", static_cast<unsigned>(record[3]));
    return text;
}

void StoreTokenTexts(const TokenInfoBuffer& token, const CString& strPinTries, CKeyInfoTexts& keyInfo)
{
    keyInfo.Set(KEYINFO_TOKEN_NAME, FieldText(token.info.label, sizeof(token.info.label)));
    keyInfo.Set(KEYINFO_TOKEN_SN, FieldText(token.info.serialNumber, sizeof(token.info.serialNumber)));
    keyInfo.Set(KEYINFO_PIN_TRIES, strPinTries);
}

bool BelievableLength(CK_ULONG nLength)
{
    return nLength != CK_UNAVAILABLE_INFORMATION && nLength <= kMaxCertificateBytes;
}

// The one slot with a token, through either generation's slot list (both take the
// arguments of C_GetSlotList); false unless there is exactly one.
bool TheOneTokenSlot(CK_C_GetSlotList pfnSlotList, CK_SLOT_ID& slot)
{
    CK_ULONG nSlots = 0;
    if (!pfnSlotList || pfnSlotList(CK_TRUE, nullptr, &nSlots) != CKR_OK || nSlots != 1)
        return false;
    nSlots = 1;
    return pfnSlotList(CK_TRUE, &slot, &nSlots) == CKR_OK && nSlots == 1;
}

// Steps from a found certificate object to the texts: 0 when the object was not
// there or its attributes could not be read, -1 when its value is no certificate.
int ReadCertificateObject(const CK_FUNCTION_LIST& f, CK_SESSION_HANDLE hSession, CKeyInfoTexts& keyInfo)
{
    CK_OBJECT_HANDLE hObject = 0;
    CK_ULONG nFound = 0;
    if (f.C_FindObjects(hSession, &hObject, 1, &nFound) != CKR_OK || nFound == 0)
        return 0;

    CK_ATTRIBUTE attrs[] = {
        {CKA_CLASS, nullptr, 0}, {CKA_CERTIFICATE_TYPE, nullptr, 0},
        {CKA_LABEL, nullptr, 0}, {CKA_SUBJECT, nullptr, 0},
        {CKA_ID, nullptr, 0},    {CKA_VALUE, nullptr, 0},
    };
    const CK_ULONG nAttrs = sizeof(attrs) / sizeof(attrs[0]);
    const CK_ULONG kValue = nAttrs - 1;
    if (f.C_GetAttributeValue(hSession, hObject, attrs, nAttrs) != CKR_OK)
        return 0;

    std::vector<CK_BYTE> buffers[nAttrs];
    for (CK_ULONG i = 0; i < nAttrs; ++i) {
        if (!BelievableLength(attrs[i].ulValueLen))
            return 0;
        // The label, subject and id get room for a terminating zero.
        const bool text =
            attrs[i].type == CKA_LABEL || attrs[i].type == CKA_SUBJECT || attrs[i].type == CKA_ID;
        buffers[i].assign(attrs[i].ulValueLen + (text ? 1 : 0), 0);
        attrs[i].pValue = buffers[i].empty() ? nullptr : buffers[i].data();
        attrs[i].ulValueLen = static_cast<CK_ULONG>(buffers[i].size());
    }
    if (f.C_GetAttributeValue(hSession, hObject, attrs, nAttrs) != CKR_OK)
        return 0;
    if (attrs[kValue].ulValueLen > buffers[kValue].size())
        return 0;

    CCertContext cert(
        certapi::CreateCertificateContext(kCertEncoding, buffers[kValue].data(), attrs[kValue].ulValueLen));
    if (!cert)
        return -1;
    StoreCertTexts(cert.Get(), ISSUER_REST_OF_NAME, keyInfo);
    return 0;
}

// The certificate of one key of an open container: false when the key is missing or
// holds none (no size, a size past the limit, or a read that fails).
bool ReadKeyCertificate(HCRYPTPROV hProv, DWORD dwKeySpec, std::vector<BYTE>& der)
{
    CCryptKey key;
    if (!key.GetUserKey(hProv, dwKeySpec))
        return false;
    DWORD nSize = 0;
    if (!CryptGetKeyParam(key.Get(), KP_CERTIFICATE, nullptr, &nSize, 0) || nSize == 0 ||
        !BelievableLength(nSize))
        return false;
    der.assign(nSize, 0);
    DWORD nRead = nSize;
    if (!CryptGetKeyParam(key.Get(), KP_CERTIFICATE, der.data(), &nRead, 0) || nRead == 0 || nRead > nSize)
        return false;
    der.resize(nRead);
    return true;
}

// The names of the provider's containers, at most kMaxContainers of them.
std::vector<CString> EnumContainers(HCRYPTPROV hProv)
{
    std::vector<CString> names;
    DWORD dwFlags = CRYPT_FIRST;
    for (int call = 0; call < kMaxContainerCalls && names.size() < kMaxContainers; ++call, dwFlags = 0) {
        BYTE name[kAuxContainerNameBytes] = {};
        DWORD nLength = sizeof(name);
        if (!CryptGetProvParam(hProv, PP_ENUMCONTAINERS, name, &nLength, dwFlags))
            break;
        name[sizeof(name) - 1] = 0;
        const CString text = FieldText(name, sizeof(name));
        if (!text.IsEmpty())
            names.push_back(text);
    }
    return names;
}

} // namespace

CCheckBase::~CCheckBase()
{
    FreeP11Library();
}

int CCheckBase::UndoLoad()
{
    m_pFunctionList = nullptr;
    m_pAuxFunctionList = nullptr;
    m_hModule.Free();
    return 1;
}

int CCheckBase::LoadP11Library()
{
    Lock hold(m_lock);
    if (m_hModule && m_pFunctionList)
        return 0;
    FreeP11Library();
    const KeyDriverConfig* pConfig = DriverConfigFor(READER_P11_LIBRARY, g_nKeyType.load());
    if (!pConfig || !m_hModule.LoadSystem(pConfig->szLibrary))
        return 1;

    const auto pfnGetList = m_hModule.Proc<CK_C_GetFunctionList>("C_GetFunctionList");
    CK_FUNCTION_LIST* pList = nullptr;
    if (!pfnGetList || pfnGetList(&pList) != CKR_OK || !pList)
        return UndoLoad();
    const auto pfnGetAux = m_hModule.Proc<E_GetAuxFunctionList>("E_GetAuxFunctionList");
    AUX_FUNCTION_LIST* pAux = nullptr;
    if (!pfnGetAux || pfnGetAux(&pAux) != CKR_OK || !pAux)
        return UndoLoad();
    if (!pList->C_Initialize)
        return UndoLoad();
    const CK_RV rv = pList->C_Initialize(nullptr);
    if (rv != CKR_OK && rv != CKR_CRYPTOKI_ALREADY_INITIALIZED)
        return UndoLoad();
    m_pFunctionList = pList;
    m_pAuxFunctionList = pAux;
    return 0;
}

void CCheckBase::FreeP11Library()
{
    Lock hold(m_lock);
    if (m_hModule && m_pFunctionList && m_pFunctionList->C_Finalize)
        m_pFunctionList->C_Finalize(nullptr);
    UndoLoad();
}

int CCheckBase::LoadAuxLibrary()
{
    Lock hold(m_lock);
    FreeP11Library();
    const KeyDriverConfig* pConfig = DriverConfigFor(READER_AUX_LIBRARY, g_nKeyType.load());
    if (!pConfig || !m_hModule.LoadSystem(pConfig->szLibrary))
        return 1;
    const auto pfnGetAux = m_hModule.Proc<E_GetAuxFunctionList>("E_GetAuxFunctionList");
    AUX_FUNCTION_LIST* pAux = nullptr;
    if (!pfnGetAux || pfnGetAux(&pAux) != CKR_OK || !pAux)
        return UndoLoad();
    m_pAuxFunctionList = pAux;
    return 0;
}

void CCheckBase::FreeAuxLibrary()
{
    Lock hold(m_lock);
    UndoLoad();
}

int CCheckBase::GetKeyInfo(CKeyInfoTexts& keyInfo)
{
    Lock hold(m_lock);
    switch (g_nKeyType.load()) {
    case KEYTYPE_480AUTO:
        return GetKeyInfoAux(keyInfo);
    case KEYTYPE_QKEY:
    case KEYTYPE_ZKEY:
        return GetKeyInfoP11(keyInfo);
    default:
        return -1;
    }
}

int CCheckBase::GetKeyInfoP11(CKeyInfoTexts& keyInfo)
{
    Lock hold(m_lock);
    if (LoadP11Library() != 0 || !m_hModule || !m_pFunctionList)
        return -1;
    CK_SLOT_ID slot = 0;
    if (!TheOneTokenSlot(m_pFunctionList->C_GetSlotList, slot)) {
        FreeP11Library();
        return -1;
    }
    const int token = GetTokenInfoP11(slot, keyInfo);
    const int cert = GetCertInfoP11(slot, keyInfo);
    FreeP11Library();
    return token == 0 && cert == 0 ? 0 : -1;
}

int CCheckBase::GetKeyInfoAux(CKeyInfoTexts& keyInfo)
{
    Lock hold(m_lock);
    if (LoadAuxLibrary() != 0 || !m_hModule || !m_pAuxFunctionList)
        return -1;
    CK_SLOT_ID slot = 0;
    if (!TheOneTokenSlot(m_pAuxFunctionList->GetSlotList, slot)) {
        FreeAuxLibrary();
        return -1;
    }
    const int token = GetTokenInfoAux(slot, keyInfo);
    // The provider is asked twice and only its second answer counts: the first read
    // can come before the CSP has taken notice of the token.
    GetCertInfoCsp(slot, keyInfo);
    const int cert = GetCertInfoCsp(slot, keyInfo);
    FreeAuxLibrary();
    return token == 0 && cert == 0 ? 0 : -1;
}

int CCheckBase::GetTokenInfoP11(CK_SLOT_ID slot, CKeyInfoTexts& keyInfo)
{
    Lock hold(m_lock);
    if (!m_pFunctionList || !m_pFunctionList->C_GetTokenInfo)
        return -1;
    TokenInfoBuffer token = {};
    if (m_pFunctionList->C_GetTokenInfo(slot, &token.info) != CKR_OK)
        return -1;
    const AUX_GetPinInfo pfnPin = m_pAuxFunctionList ? m_pAuxFunctionList->GetPinInfoQKey : nullptr;
    StoreTokenTexts(token, PinTriesText(pfnPin, slot), keyInfo);
    return 0;
}

int CCheckBase::GetTokenInfoAux(CK_SLOT_ID slot, CKeyInfoTexts& keyInfo)
{
    Lock hold(m_lock);
    if (!m_pAuxFunctionList || !m_pAuxFunctionList->GetTokenInfo)
        return -1;
    TokenInfoBuffer token = {};
    if (m_pAuxFunctionList->GetTokenInfo(slot, token.bytes) != CKR_OK)
        return -1;
    StoreTokenTexts(token, PinTriesText(m_pAuxFunctionList->GetPinInfo, slot), keyInfo);
    return 0;
}

int CCheckBase::GetCertInfoP11(CK_SLOT_ID slot, CKeyInfoTexts& keyInfo)
{
    Lock hold(m_lock);
    const CK_FUNCTION_LIST* pList = m_pFunctionList;
    if (!pList || !pList->C_OpenSession || !pList->C_CloseSession || !pList->C_FindObjectsInit ||
        !pList->C_FindObjects || !pList->C_FindObjectsFinal || !pList->C_GetAttributeValue)
        return -1;
    const CK_FUNCTION_LIST& f = *pList;
    CK_SESSION_HANDLE hSession = 0;
    if (f.C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &hSession) != CKR_OK)
        return -1;
    CK_OBJECT_CLASS certClass = CKO_CERTIFICATE;
    CK_BBOOL onToken = CK_TRUE;
    CK_ATTRIBUTE search[] = {
        {CKA_CLASS, &certClass, sizeof(certClass)},
        {CKA_TOKEN, &onToken, sizeof(onToken)},
    };
    f.C_FindObjectsInit(hSession, search, sizeof(search) / sizeof(search[0]));
    const int result = ReadCertificateObject(f, hSession, keyInfo);
    f.C_FindObjectsFinal(hSession);
    f.C_CloseSession(hSession);
    return result;
}

int CCheckBase::GetCertInfoCsp(CK_SLOT_ID slot, CKeyInfoTexts& keyInfo)
{
    Lock hold(m_lock);
    char container[kAuxContainerNameBytes] = {};
    if (m_pAuxFunctionList && m_pAuxFunctionList->GetContainerName)
        m_pAuxFunctionList->GetContainerName(slot, container);
    container[sizeof(container) - 1] = '\0';

    // The first-generation key's provider, whichever profile is active.
    const CString provider = g_keyTypeInfo480Auto.strCspName;
    std::vector<CString> names;
    {
        CCryptProv prov;
        if (prov.Acquire(nullptr, provider, PROV_RSA_FULL, 0))
            names = EnumContainers(prov.Get());
        else if (GetLastError() != static_cast<DWORD>(NTE_BAD_KEYSET))
            return -1;
    }

    for (const CString& name : names) {
        if (name != container)
            continue;
        CCryptProv prov;
        if (!prov.Acquire(name, provider, PROV_RSA_FULL, 0))
            continue;
        for (const DWORD dwKeySpec : {static_cast<DWORD>(AT_KEYEXCHANGE), static_cast<DWORD>(AT_SIGNATURE)}) {
            std::vector<BYTE> der;
            if (!ReadKeyCertificate(prov.Get(), dwKeySpec, der))
                continue;
            CCertContext cert(
                certapi::CreateCertificateContext(kCertEncoding, der.data(), static_cast<DWORD>(der.size())));
            if (!cert)
                return -1;
            StoreCertTexts(cert.Get(), ISSUER_VALUE_ONLY, keyInfo);
            return 0;
        }
    }
    return 0;
}
