// The page's window.external: a bare automation object with one method, QAVSysCall.
// Reading the property tells the page that it runs inside the program; calling it
// hands a page command to the main dialog's dispatcher. Only the window thread calls
// it (the browser and its script engine run there).
#pragma once

#include <windows.h>
#include <oaidl.h>

#include "framework/String.h"

// Where the page's commands go: the main dialog, while it is the program's window.
class ISysCallTarget {
  public:
    // False when no page document could be bound: then nothing starts and the call has
    // no answer.
    virtual bool SysCall(int nCommand, CString& strAnswer) = 0;

  protected:
    ~ISysCallTarget() = default;
};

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

    // The application sets the dialog when it becomes the main window and clears it when
    // the dialog has closed; without one a command call does nothing.
    void SetCommandTarget(ISysCallTarget* pTarget) { m_pTarget = pTarget; }

  private:
    LONG m_cRef = 0;
    ISysCallTarget* m_pTarget = nullptr;
};

// The command number in the page's first argument: a 32-bit integer as it is, a double
// truncated toward zero. Any other type, NaN and numbers outside the int range are no
// command number: 0, an unknown command.
int SysCallCommandNumber(const VARIANT& arg);
