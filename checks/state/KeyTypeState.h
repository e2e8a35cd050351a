// The process-wide key type and everything chosen by it: the per-key-type profiles,
// the edition texts, and the key-information texts.
//
// The number, the flag and the profile pointer are single atomic words. The texts
// that change at run time are read and written through a small lock, never held
// while a result is delivered to the page (callers copy a text out, then use it).
#pragma once

#include <atomic>
#include <deque>
#include <mutex>

#include "framework/String.h"

enum KeyType {
    KEYTYPE_NONE = -1,
    KEYTYPE_QP = 1,
    KEYTYPE_480AUTO = 11,
    KEYTYPE_QKEY = 12,
    KEYTYPE_ZKEY = 13,
};

struct KeyTypeInfo {
    CString strCspFile;
    CString strMonitorPath;
    CString strLangFolder;
    CString strInstallFolder;
    CString strPackageUrl;
    CString strVersionUrl;
    CString strCspName;
    CString strDisplayName;
    int nKeyType;
};

// A text shared between threads.
class CSharedText {
  public:
    CSharedText() = default;
    explicit CSharedText(const CString& s) : m_text(s) {}
    CString Get() const;
    void Set(const CString& s);

  private:
    mutable std::mutex m_lock;
    CString m_text;
};

enum KeyInfoIndex {
    KEYINFO_TOKEN_NAME = 0,
    KEYINFO_TOKEN_SN = 1,
    KEYINFO_PIN_TRIES = 2,
    KEYINFO_CERT_ISSUER = 3,
    KEYINFO_CERT_SN = 4,
    KEYINFO_CERT_NOT_AFTER = 5,
    KEYINFO_CERT_NOT_BEFORE = 6,
    KEYINFO_COUNT = 7,
};

// The seven key-information texts that the key reads fill.
class CKeyInfoTexts {
  public:
    CString Get(int index) const;
    void Set(int index, const CString& s);
    void Clear();
    CStringArray Snapshot() const; // all seven, copied under one lock

  private:
    mutable std::mutex m_lock;
    CString m_texts[KEYINFO_COUNT];
};

// First in, first out queue of texts (the CSP clean-up's provider keys: each clean-up
// run has its own, so that two commands ending at once do not share one).
class CTextQueue {
  public:
    void Push(const CString& s);
    bool Pop(CString& s);
    bool IsEmpty() const;
    void Clear();

  private:
    mutable std::mutex m_lock;
    std::deque<CString> m_items;
};

extern std::atomic<int> g_nKeyType;
extern std::atomic<bool> g_bKeyTypeDefaulted;
extern std::atomic<const KeyTypeInfo*> g_pActiveKeyTypeInfo;

extern const KeyTypeInfo g_keyTypeInfoZKey;
extern const KeyTypeInfo g_keyTypeInfoQKey;
extern const KeyTypeInfo g_keyTypeInfo480Auto;

extern const CString g_strHttpsTestUrl;
extern const CString g_strNetTestHost;
extern const CString g_strKeyAbsentText;
extern const CString g_strBankSiteUrl1;
extern const CString g_strBankSiteUrl2;
extern const CString g_strEbankHost;
extern const CString g_strLoginSiteUrl;    // the bank's web site, opened by the login page
extern const CString g_strCertDownloadUrl; // the certificate download page, opened by the key page
extern const CString g_strBankName;
extern const CString g_strBankTag;
extern CSharedText g_strKeyTypeChecked;
extern const CString g_keyCdromIds[2];
extern CKeyInfoTexts g_strKeyInfo;

// The profile of a key type (13, 12, 11); null for every other type.
const KeyTypeInfo* KeyTypeInfoFor(int nKeyType);

// The active profile for readers: an all-empty profile while none is active, so a
// key type without a profile reads empty texts rather than a null pointer.
const KeyTypeInfo& ActiveKeyTypeInfo();

// Makes the profile of the key type active; a type without a profile leaves the
// active one as it is.
void SelectKeyTypeProfile(int nKeyType);

// Decimal reading of a stored key-type text as the C library reads it: leading
// blanks skipped, an optional sign, digits up to the first other character; 0
// without digits.
int KeyTypeFromText(const char* pszText);

// Start-up: the setting was read (bFound) with its text. A missing value or "-1"
// assumes key type 12 and marks it as defaulted; nothing is written.
void RestoreKeyType(bool bFound, const CString& strStored);

enum KeyTypeChange {
    KEYTYPE_CHANGE_NO_KEY,     // detection found nothing: the stored type is current again
    KEYTYPE_CHANGE_SAME_TYPE,  // a key of the stored type: the setting is written again
    KEYTYPE_CHANGE_OTHER_TYPE, // another type: type, stored text, profile and setting change
};

// Key arrival and removal, and the environment summary: applies detection's result
// (11, 12, 13 or -1) to the key-type state and the setting.
KeyTypeChange ApplyDetectedKeyType(int nDetected);
