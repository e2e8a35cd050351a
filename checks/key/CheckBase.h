// Token and certificate reads through the key maker's middleware library, which is
// loaded from the system folder for one read and unloaded after it.
//
// The second-generation key (types 12 and 13) is read through the library's PKCS#11
// list, with the PIN counter from its auxiliary list; the first-generation key (type
// 11) through the auxiliary list and the middleware's CryptoAPI provider. The reads
// fill the seven key-information texts they are handed.
//
// One read at a time: every operation holds the object's own lock (recursive, since
// the reads call the loads and frees), so two callers can never unload the library
// under each other. The lock is never held while a result goes to the page.
#pragma once

#include <mutex>

#include "checks/key/Pkcs11.h"
#include "checks/state/KeyTypeState.h"
#include "checks/system/ComonCheck.h"
#include "framework/SystemLibrary.h"

class CCheckBase {
  public:
    CCheckBase() = default;
    virtual ~CCheckBase();
    CCheckBase(const CCheckBase&) = delete;
    CCheckBase& operator=(const CCheckBase&) = delete;

    // 0: the PKCS#11 library of the current key type is loaded with both lists and
    // PKCS#11 initialised; 1: it is not, and nothing of a failed load is kept.
    int LoadP11Library();
    // Finalises PKCS#11 and unloads the library.
    void FreeP11Library();
    // 0: the first-generation library is loaded with its auxiliary list (PKCS#11 is
    // not touched); 1: it is not, and nothing of a failed load is kept.
    int LoadAuxLibrary();
    void FreeAuxLibrary();

    // By the current key type: 11 GetKeyInfoAux, 12 and 13 GetKeyInfoP11, others -1.
    int GetKeyInfo(CKeyInfoTexts& keyInfo);
    // 0: the one key with a token was read (the certificate texts stay as they were
    // when it holds none); -1: no library, no single token, or a read failed.
    int GetKeyInfoP11(CKeyInfoTexts& keyInfo);
    int GetKeyInfoAux(CKeyInfoTexts& keyInfo);

    // Indexes 0 to 2 (label, serial number, PIN tries) of the slot's token.
    int GetTokenInfoP11(CK_SLOT_ID slot, CKeyInfoTexts& keyInfo);
    int GetTokenInfoAux(CK_SLOT_ID slot, CKeyInfoTexts& keyInfo);
    // Indexes 3 to 6 from the token's certificate object; 0 also when there is none.
    int GetCertInfoP11(CK_SLOT_ID slot, CKeyInfoTexts& keyInfo);
    // Indexes 3 to 6 from the certificate in the key's CryptoAPI container; 0 also when
    // there is none.
    int GetCertInfoCsp(CK_SLOT_ID slot, CKeyInfoTexts& keyInfo);

  private:
    int UndoLoad();

    std::recursive_mutex m_lock;
    CComonCheck m_ComonCheck; // built and destroyed with the object; no read uses it
    CLibrary m_hModule;
    CK_FUNCTION_LIST* m_pFunctionList = nullptr;
    AUX_FUNCTION_LIST* m_pAuxFunctionList = nullptr;
};
