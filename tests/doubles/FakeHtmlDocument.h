// A page document for the page-bridge tests: the system's real JScript engine behind
// a small IHTMLDocument2. get_Script gives the engine's global object, get_frames the
// frames added with AddFrame (each a document of its own), get_URL the given address.
// The script sees `window`, whose `external` is the object given at creation.
//
// Variants:
//   Normal    frames collection present (empty until frames are added)
//   NoFrames  get_frames fails: the document has no frames collection
//   NoScript  get_Script fails
//
// Window thread only, like the real document.
#pragma once

#include <windows.h>
#include <activscp.h>

#include <string>
#include <utility>
#include <vector>

#include "framework/ComPtr.h"
#include "tests/doubles/HtmlStubs.h"

// Reference counting of the fake objects, deleted on the last Release.
template <class Base> class CRefCounted : public Base {
  public:
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&m_cRef)); }
    STDMETHODIMP_(ULONG) Release() override
    {
        const LONG n = InterlockedDecrement(&m_cRef);
        if (n == 0)
            delete this;
        return static_cast<ULONG>(n);
    }

  protected:
    virtual ~CRefCounted() = default;
    LONG m_cRef = 1;
};

class CFakeHtmlDocument : public CRefCounted<CHtmlDocument2Stub> {
  public:
    enum Variant { Normal, NoFrames, NoScript };

    // The document with its script parsed and running; null (with a test failure) when
    // the engine cannot be started or the script does not parse.
    static CComPtr<CFakeHtmlDocument> Create(const wchar_t* pszUrl, const wchar_t* pszScript,
                                             IDispatch* pExternal = nullptr, Variant variant = Normal);

    void AddFrame(const wchar_t* pszName, CFakeHtmlDocument* pFrameDoc);

    // The value of a script expression as text ("undefined", "true", "a|b" ...).
    std::wstring Eval(const wchar_t* pszExpr);
    // Runs script statements; false when they fail.
    bool Exec(const wchar_t* pszCode);
    // The description of the last script error the engine reported.
    const std::wstring& LastScriptError() const { return m_strLastError; }

    // Ends the engine (and with it its references to window and external).
    void Close();

    // IUnknown
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;

    // The parts of the document the program uses
    STDMETHODIMP get_Script(IDispatch** p) override;
    STDMETHODIMP get_frames(IHTMLFramesCollection2** p) override;
    STDMETHODIMP get_URL(BSTR* p) override;

    class CScriptSite;
    class CWindow;
    class CFrames;

  private:
    CFakeHtmlDocument(const wchar_t* pszUrl, Variant variant) : m_strUrl(pszUrl), m_variant(variant) {}
    ~CFakeHtmlDocument() override;
    bool Start(const wchar_t* pszScript, IDispatch* pExternal);

    std::wstring m_strUrl;
    Variant m_variant;
    std::wstring m_strLastError;
    CComPtr<IActiveScript> m_spEngine;
    CComPtr<IActiveScriptParse> m_spParse;
    CScriptSite* m_pSite = nullptr;
    CWindow* m_pWindow = nullptr;
    std::vector<std::pair<std::wstring, CComPtr<CFakeHtmlDocument>>> m_frames;
};
