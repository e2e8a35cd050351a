// Calls a function of the page's script by name, with texts as its arguments. The
// dialog binds the current page document before every command; the delivery of the
// result triples calls the page through it. Window thread only, where the browser and
// its script engine live. Names and arguments convert in the thread's code page.
#pragma once

#include <windows.h>
#include <mshtml.h>

#include "framework/ComPtr.h"
#include "framework/String.h"

class CJsCall {
  public:
    CJsCall() = default;
    virtual ~CJsCall() = default;
    CJsCall(const CJsCall&) = delete;
    CJsCall& operator=(const CJsCall&) = delete;

    // Binds the browser's document. A null one changes nothing and fails; otherwise the
    // old binding goes, and the new one holds when the object is an HTML document.
    bool SetDocument(IDispatch* pDisp);
    // Lets go of the bound document.
    void ReleaseDocument() { m_spDoc.Release(); }
    IHTMLDocument2* GetDocument() const { return m_spDoc; }

    // "fn" is a function of the bound document; "frame1.fn" one of the document in its
    // frame frame1 (and so on for every dot). Fills the script object and the function's
    // dispatch id.
    bool GetJScript(const CString& strFunc, CComPtr<IDispatch>& spScript, DISPID& dispid);
    // Calls the function with the array's texts as its parameters, in the array's order.
    // pVarResult (initialised by the caller) receives the function's result.
    bool CallJScript(const CString& strFunc, const CStringArray& paramArray, VARIANT* pVarResult = nullptr);

    // The system's text for the result code; "FormatMessage Native Error" when it has none.
    CString GetSystemErrorMessage(HRESULT hr) const;

    // The system's text for the last failed call.
    const CString& GetError() const { return m_strError; }

  private:
    CComPtr<IHTMLDocument2> m_spDoc;
    CString m_strError;
};
