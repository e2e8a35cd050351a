// Runs the registry scripts that class registrations are written in:
//
//   HKCR
//   {
//       NoRemove CLSID
//       {
//           ForceRemove {clsid} = s 'Class name'
//           {
//               LocalServer32 = s '%MODULE%'
//               val Name = s 'text'
//           }
//       }
//   }
//
// Tokens are separated by blanks; a name or text in single quotes may hold blanks and
// writes a quote as two. A key may carry a default text ("= s '...'"), named text values
// ("val") and subkeys. Registration creates every key and writes every value; a
// ForceRemove key is deleted whole first. Unregistration deletes ForceRemove keys whole,
// and other keys once the script's subkeys are gone and no other subkey is left; NoRemove
// keys stay. %name% is replaced from the registrar's table (%% is a percent sign) before
// the script is read, and the whole script is read before anything is written, so a
// script with a fault changes nothing.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

class CRegistrar {
  public:
    // hClassesRoot: the key the script's HKCR stands for; null means the machine's classes
    // key, so that a registration serves every user. The caller keeps the key open.
    explicit CRegistrar(HKEY hClassesRoot = nullptr) : m_hClassesRoot(hClassesRoot) {}
    CRegistrar(const CRegistrar&) = delete;
    CRegistrar& operator=(const CRegistrar&) = delete;

    // A name is looked up without regard to case, and the first entry of a name wins.
    void AddReplacement(const wchar_t* pszName, const wchar_t* pszValue);

    // The script of a resource of the module: text in the ANSI code page.
    HRESULT ResourceRegister(HMODULE hModule, UINT nId, const wchar_t* pszType);
    HRESULT ResourceUnregister(HMODULE hModule, UINT nId, const wchar_t* pszType);
    HRESULT StringRegister(const wchar_t* pszScript);
    HRESULT StringUnregister(const wchar_t* pszScript);

  private:
    struct CReplacement {
        std::wstring name;
        std::wstring value;
    };

    HRESULT RunResource(HMODULE hModule, UINT nId, const wchar_t* pszType, bool bRegister);
    HRESULT Run(const wchar_t* pszScript, bool bRegister);
    bool Expand(const std::wstring& script, std::wstring& out) const;

    HKEY m_hClassesRoot;
    std::vector<CReplacement> m_replacements;
};

// A text that a replacement puts inside a quoted name or text: each single quote doubled.
std::wstring RegistrarQuoted(const std::wstring& text);
