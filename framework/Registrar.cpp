#include "framework/Registrar.h"

#include <cwchar>
#include <initializer_list>
#include <new>

#include "framework/RegKey.h"

namespace {

const HRESULT kScriptFault = HRESULT_FROM_WIN32(ERROR_INVALID_DATA);

struct CToken {
    std::wstring text;
    bool bQuoted;
};

struct CScriptValue {
    std::wstring name;
    std::wstring text;
};

struct CScriptKey {
    enum Mark { Plain, NoRemove, ForceRemove };
    Mark mark = Plain;
    std::wstring name;
    bool bHasDefault = false;
    std::wstring defaultText;
    std::vector<CScriptValue> values;
    std::vector<CScriptKey> subkeys;
};

bool IsBlank(wchar_t ch)
{
    return ch == L' ' || ch == L'\t' || ch == L'\r' || ch == L'\n' || ch == L'\v' || ch == L'\f';
}

bool Tokenize(const std::wstring& s, std::vector<CToken>& tokens)
{
    size_t i = 0;
    for (;;) {
        while (i < s.size() && IsBlank(s[i]))
            ++i;
        if (i == s.size())
            return true;
        CToken token{std::wstring(), s[i] == L'\''};
        if (token.bQuoted) {
            for (++i;; ++i) {
                if (i == s.size())
                    return false; // no closing quote
                if (s[i] == L'\'') {
                    if (i + 1 < s.size() && s[i + 1] == L'\'') {
                        token.text += L'\'';
                        ++i;
                        continue;
                    }
                    ++i;
                    break;
                }
                token.text += s[i];
            }
        } else {
            while (i < s.size() && !IsBlank(s[i]))
                token.text += s[i++];
        }
        tokens.push_back(std::move(token));
    }
}

// A recursive-descent reader over the tokens; any fault makes the whole script invalid.
class CScriptReader {
  public:
    explicit CScriptReader(const std::vector<CToken>& tokens) : m_tokens(tokens) {}

    // script := (HKCR '{' key* '}')*
    bool ReadScript(std::vector<CScriptKey>& keys)
    {
        while (m_i < m_tokens.size()) {
            const CToken& root = m_tokens[m_i++];
            if (root.bQuoted || (!Is(root, L"HKCR") && !Is(root, L"HKEY_CLASSES_ROOT")))
                return false;
            if (!Expect(L"{") || !ReadBody(keys, nullptr))
                return false;
        }
        return true;
    }

  private:
    static bool Is(const CToken& t, const wchar_t* psz)
    {
        return !t.bQuoted && _wcsicmp(t.text.c_str(), psz) == 0;
    }

    bool Expect(const wchar_t* psz)
    {
        if (m_i >= m_tokens.size() || !Is(m_tokens[m_i], psz))
            return false;
        ++m_i;
        return true;
    }

    bool PeekIs(const wchar_t* psz) const { return m_i < m_tokens.size() && Is(m_tokens[m_i], psz); }

    bool ReadName(std::wstring& name)
    {
        if (m_i >= m_tokens.size())
            return false;
        const CToken& t = m_tokens[m_i++];
        // A word of the script's own is a name only in quotes.
        for (const wchar_t* pszWord : {L"{", L"}", L"=", L"val", L"NoRemove", L"ForceRemove", L"Delete"}) {
            if (Is(t, pszWord))
                return false;
        }
        if (t.text.empty())
            return false;
        name = t.text;
        return true;
    }

    // "= s 'text'": only text values are written by these scripts.
    bool ReadAssignment(std::wstring& text)
    {
        if (!Expect(L"=") || !Expect(L"s") || m_i >= m_tokens.size())
            return false;
        const CToken& t = m_tokens[m_i++];
        if (!t.bQuoted && (Is(t, L"{") || Is(t, L"}")))
            return false;
        text = t.text;
        return true;
    }

    // body := (val name = s 'text' | key)* '}'; values only where a key holds them.
    bool ReadBody(std::vector<CScriptKey>& keys, std::vector<CScriptValue>* pValues)
    {
        for (;;) {
            if (m_i >= m_tokens.size())
                return false;
            if (PeekIs(L"}")) {
                ++m_i;
                return true;
            }
            if (PeekIs(L"val")) {
                ++m_i;
                CScriptValue value;
                if (!pValues || !ReadName(value.name) || !ReadAssignment(value.text))
                    return false;
                pValues->push_back(std::move(value));
                continue;
            }
            CScriptKey key;
            if (PeekIs(L"NoRemove")) {
                key.mark = CScriptKey::NoRemove;
                ++m_i;
            } else if (PeekIs(L"ForceRemove")) {
                key.mark = CScriptKey::ForceRemove;
                ++m_i;
            }
            if (!ReadName(key.name))
                return false;
            if (PeekIs(L"=")) {
                key.bHasDefault = true;
                if (!ReadAssignment(key.defaultText))
                    return false;
            }
            if (PeekIs(L"{")) {
                ++m_i;
                if (!ReadBody(key.subkeys, &key.values))
                    return false;
            }
            keys.push_back(std::move(key));
        }
    }

    const std::vector<CToken>& m_tokens;
    size_t m_i = 0;
};

// A key that is not there is as good as a deleted one.
LONG DeleteWhole(HKEY hParent, const std::wstring& name)
{
    const LONG rc = DeleteKeyTree(hParent, name.c_str());
    return rc == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : rc;
}

LONG RegisterKeys(HKEY hParent, const std::vector<CScriptKey>& keys)
{
    for (const CScriptKey& k : keys) {
        LONG rc;
        if (k.mark == CScriptKey::ForceRemove && (rc = DeleteWhole(hParent, k.name)) != ERROR_SUCCESS)
            return rc;
        CRegKey key;
        rc = key.Create(hParent, k.name.c_str(), KEY_READ | KEY_WRITE);
        if (rc != ERROR_SUCCESS)
            return rc;
        if (k.bHasDefault && (rc = key.SetText(L"", k.defaultText.c_str())) != ERROR_SUCCESS)
            return rc;
        for (const CScriptValue& v : k.values) {
            if ((rc = key.SetText(v.name.c_str(), v.text.c_str())) != ERROR_SUCCESS)
                return rc;
        }
        if ((rc = RegisterKeys(key, k.subkeys)) != ERROR_SUCCESS)
            return rc;
    }
    return ERROR_SUCCESS;
}

LONG UnregisterKeys(HKEY hParent, const std::vector<CScriptKey>& keys)
{
    for (const CScriptKey& k : keys) {
        LONG rc;
        if (k.mark == CScriptKey::ForceRemove) {
            if ((rc = DeleteWhole(hParent, k.name)) != ERROR_SUCCESS)
                return rc;
            continue;
        }
        int nLeft;
        {
            CRegKey key;
            rc = key.Open(hParent, k.name.c_str(), KEY_READ | KEY_WRITE);
            if (rc == ERROR_FILE_NOT_FOUND)
                continue; // nothing of it is there
            if (rc != ERROR_SUCCESS)
                return rc;
            if ((rc = UnregisterKeys(key, k.subkeys)) != ERROR_SUCCESS)
                return rc;
            if (k.mark == CScriptKey::NoRemove)
                continue;
            for (const CScriptValue& v : k.values) {
                rc = RegDeleteValueW(key, v.name.c_str());
                if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND)
                    return rc;
            }
            nLeft = key.SubKeyCount();
        }
        // A subkey that someone else put there keeps the key.
        if (nLeft == 0) {
            rc = RegDeleteKeyW(hParent, k.name.c_str());
            if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND)
                return rc;
        }
    }
    return ERROR_SUCCESS;
}

} // namespace

std::wstring RegistrarQuoted(const std::wstring& text)
{
    std::wstring out;
    out.reserve(text.size());
    for (wchar_t ch : text) {
        out += ch;
        if (ch == L'\'')
            out += ch;
    }
    return out;
}

void CRegistrar::AddReplacement(const wchar_t* pszName, const wchar_t* pszValue)
{
    m_replacements.push_back({pszName ? pszName : L"", pszValue ? pszValue : L""});
}

bool CRegistrar::Expand(const std::wstring& script, std::wstring& out) const
{
    out.clear();
    out.reserve(script.size());
    for (size_t i = 0; i < script.size(); ++i) {
        if (script[i] != L'%') {
            out += script[i];
            continue;
        }
        const size_t end = script.find(L'%', i + 1);
        if (end == std::wstring::npos)
            return false;
        const std::wstring name = script.substr(i + 1, end - i - 1);
        i = end;
        if (name.empty()) {
            out += L'%';
            continue;
        }
        const CReplacement* pFound = nullptr;
        for (const CReplacement& r : m_replacements) {
            if (_wcsicmp(r.name.c_str(), name.c_str()) == 0) {
                pFound = &r;
                break;
            }
        }
        if (!pFound)
            return false; // a name nobody gave: better nothing than a half-made entry
        out += pFound->value;
    }
    return true;
}

HRESULT CRegistrar::Run(const wchar_t* pszScript, bool bRegister)
{
    if (!pszScript)
        return E_POINTER;
    try {
        std::wstring text;
        std::vector<CToken> tokens;
        std::vector<CScriptKey> keys;
        if (!Expand(pszScript, text) || !Tokenize(text, tokens) || !CScriptReader(tokens).ReadScript(keys))
            return kScriptFault;

        CRegKey machineClasses;
        HKEY hRoot = m_hClassesRoot;
        if (!hRoot) {
            const LONG rc = OpenMachineClassesRoot(machineClasses, KEY_READ | KEY_WRITE);
            if (rc != ERROR_SUCCESS)
                return HRESULT_FROM_WIN32(rc);
            hRoot = machineClasses;
        }
        const LONG rc = bRegister ? RegisterKeys(hRoot, keys) : UnregisterKeys(hRoot, keys);
        return rc == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(rc);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT CRegistrar::RunResource(HMODULE hModule, UINT nId, const wchar_t* pszType, bool bRegister)
{
    HRSRC hRes = FindResourceW(hModule, MAKEINTRESOURCEW(nId), pszType);
    HGLOBAL hData = hRes ? LoadResource(hModule, hRes) : nullptr;
    const char* pData = hData ? static_cast<const char*>(LockResource(hData)) : nullptr;
    if (!pData)
        return HRESULT_FROM_WIN32(ERROR_RESOURCE_DATA_NOT_FOUND);
    const DWORD nSize = SizeofResource(hModule, hRes);
    DWORD nLength = 0;
    while (nLength < nSize && pData[nLength])
        ++nLength;
    try {
        const std::wstring script = WideFromNarrow(pData, CP_ACP, static_cast<int>(nLength));
        if (nLength && script.empty())
            return kScriptFault;
        return Run(script.c_str(), bRegister);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT CRegistrar::ResourceRegister(HMODULE hModule, UINT nId, const wchar_t* pszType)
{
    return RunResource(hModule, nId, pszType, true);
}

HRESULT CRegistrar::ResourceUnregister(HMODULE hModule, UINT nId, const wchar_t* pszType)
{
    return RunResource(hModule, nId, pszType, false);
}

HRESULT CRegistrar::StringRegister(const wchar_t* pszScript)
{
    return Run(pszScript, true);
}

HRESULT CRegistrar::StringUnregister(const wchar_t* pszScript)
{
    return Run(pszScript, false);
}
