// The page's window.external: a bare automation object with one method, QAVSysCall.
// Reading the property tells the page that it runs inside the program; calling it
// hands a page command to the main dialog's dispatcher. Only the window thread calls
// it (the browser and its script engine run there).
#pragma once

#include <windows.h>
#include <oaidl.h>

#include "framework/String.h"

class CQAVImpIDispatch : public IDispatch {
  public:
    // The dispatch id of QAVSysCall; every other name is unknown.
    static const DISPID kSysCallDispId = 1;

    CQAVImpIDispatch() = default;
    CQAVImpIDispatch(const CQAVImpIDispatch&) = delete;
    CQAVImpIDispatch& operator=(const CQAVImpIDispatch&) = delete;

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    // The count only records the browser's references: the object lives as long as
    // the process.
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    STDMETHODIMP GetTypeInfoCount(UINT* pctinfo) override;
    STDMETHODIMP GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) override;
    STDMETHODIMP GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid,
                               DISPID* rgDispId) override;
    STDMETHODIMP Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                        VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) override;

    LONG GetRefCount() const { return m_cRef; }

  private:
    LONG m_cRef = 0;
};

// The command number in the page's first argument: a 32-bit integer as it is, a double
// truncated toward zero. Any other type, NaN and numbers outside the int range are no
// command number: 0, an unknown command.
int SysCallCommandNumber(const VARIANT& arg);
