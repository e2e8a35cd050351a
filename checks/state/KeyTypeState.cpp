/*
 * Keeps the current key type and the texts shared between threads. The small classes guard their
 * contents with a mutex of their own and hand out values rather than references. RestoreKeyType
 * sets the type, its stored text and the profile from the saved setting; ApplyDetectedKeyType then
 * compares a detected key with that text, so it has to run second.
 */
#include "checks/state/KeyTypeState.h"

#include <cstdlib>

#include "checks/state/Settings.h"

CString CSharedText::Get() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_text;
}

void CSharedText::Set(const CString& s)
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_text = s;
}

// An index out of range gives an empty text, and Set ignores it, so neither touches memory outside
// the array.
CString CKeyInfoTexts::Get(int index) const
{
    if (index < 0 || index >= KEYINFO_COUNT)
        return CString();
    std::lock_guard<std::mutex> hold(m_lock);
    return m_texts[index];
}

void CKeyInfoTexts::Set(int index, const CString& s)
{
    if (index < 0 || index >= KEYINFO_COUNT)
        return;
    std::lock_guard<std::mutex> hold(m_lock);
    m_texts[index] = s;
}

void CKeyInfoTexts::Clear()
{
    std::lock_guard<std::mutex> hold(m_lock);
    for (CString& s : m_texts)
        s.Empty();
}

// Copies all texts under one lock, so they belong to the same moment; separate Get calls could mix
// old and new ones.
CStringArray CKeyInfoTexts::Snapshot() const
{
    CStringArray out;
    std::lock_guard<std::mutex> hold(m_lock);
    for (const CString& s : m_texts)
        out.Add(s);
    return out;
}

void CTextQueue::Push(const CString& s)
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_items.push_back(s);
}

// Takes the oldest text. The empty test and the removal share one lock, so two threads cannot take
// the same item; s is left alone when the queue is empty.
bool CTextQueue::Pop(CString& s)
{
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_items.empty())
        return false;
    s = m_items.front();
    m_items.pop_front();
    return true;
}

// Another thread may change the answer as soon as it is returned, so a consumer should go by the
// result of Pop.
bool CTextQueue::IsEmpty() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_items.empty();
}

void CTextQueue::Clear()
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_items.clear();
}

const KeyTypeInfo* KeyTypeInfoFor(int nKeyType)
{
    switch (nKeyType) {
    case KEYTYPE_ZKEY:
        return &g_keyTypeInfoZKey;
    case KEYTYPE_QKEY:
        return &g_keyTypeInfoQKey;
    case KEYTYPE_480AUTO:
        return &g_keyTypeInfo480Auto;
    default:
        return nullptr;
    }
}

// Gives an all-zero profile until one is selected, so callers need no null test.
const KeyTypeInfo& ActiveKeyTypeInfo()
{
    static const KeyTypeInfo kNoProfile{};
    const KeyTypeInfo* p = g_pActiveKeyTypeInfo.load();
    return p ? *p : kNoProfile;
}

// A key type without a profile, such as KEYTYPE_QP, leaves the earlier selection in place.
void SelectKeyTypeProfile(int nKeyType)
{
    if (const KeyTypeInfo* p = KeyTypeInfoFor(nKeyType))
        g_pActiveKeyTypeInfo.store(p);
}

// Reads the number at the start: "12" gives 12, and a text without digits gives 0, as null does.
int KeyTypeFromText(const char* pszText)
{
    // strtol rather than atoi: an out-of-range text gives a defined value
    return pszText ? static_cast<int>(std::strtol(pszText, nullptr, 10)) : 0;
}

void RestoreKeyType(bool bFound, const CString& strStored)
{
    const int stored = KeyTypeFromText(strStored);
    if (bFound && stored != KEYTYPE_NONE) {
        g_strKeyTypeChecked.Set(strStored);
        g_nKeyType.store(stored);
    } else {
        g_bKeyTypeDefaulted.store(true);
        g_nKeyType.store(KEYTYPE_QKEY);
        // Must stay the decimal text of KEYTYPE_QKEY, because ApplyDetectedKeyType turns it back
        // into a number to compare.
        g_strKeyTypeChecked.Set("12");
    }
    SelectKeyTypeProfile(g_nKeyType.load());
}

// With "12" stored, detecting 11 switches type, text, saved setting and profile to 11. When no key
// is found the stored type applies again, and neither the saved setting nor the defaulted flag
// changes.
KeyTypeChange ApplyDetectedKeyType(int nDetected)
{
    const CString stored = g_strKeyTypeChecked.Get();
    const int s = KeyTypeFromText(stored);
    if (nDetected == KEYTYPE_NONE) {
        g_nKeyType.store(s);
        return KEYTYPE_CHANGE_NO_KEY;
    }
    if (nDetected == s) {
        g_nKeyType.store(s);
        g_bKeyTypeDefaulted.store(false);
        // Written even though the type is the same, because RestoreKeyType sets its default
        // without saving it.
        WriteConfigValue(kKeyTypeCheckedValue, stored);
        return KEYTYPE_CHANGE_SAME_TYPE;
    }
    CString text;
    text.Format("%d", nDetected);
    g_nKeyType.store(nDetected);
    g_strKeyTypeChecked.Set(text);
    g_bKeyTypeDefaulted.store(false);
    WriteConfigValue(kKeyTypeCheckedValue, text);
    SelectKeyTypeProfile(nDetected);
    return KEYTYPE_CHANGE_OTHER_TYPE;
}
