// The program's one COM class, "QAV.QAVProtocol": an empty dual interface and the
// interfaces of an asynchronous pluggable protocol, almost all without effect. Nothing
// in the program makes one or registers it as a protocol handler; objects exist only for
// outside clients, made by the class factory of the COM module. While an object lives it
// holds a lock of the module, which keeps a COM server's process up.
#pragma once

#include <windows.h>
#include <urlmon.h>

#include "framework/ComPtr.h"
#include "res/QAV.h"

class CQAVProtocol : public IQAVProtocol, public IInternetProtocol, public IInternetProtocolInfo {
  public:
    CQAVProtocol();
    virtual ~CQAVProtocol();
    CQAVProtocol(const CQAVProtocol&) = delete;
    CQAVProtocol& operator=(const CQAVProtocol&) = delete;

    // The class's registry script (REGISTRY 106).
    static HRESULT UpdateRegistry(BOOL bRegister);

    // IUnknown
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    // IDispatch, served from the type library
    STDMETHODIMP GetTypeInfoCount(UINT* pctinfo) override;
    STDMETHODIMP GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) override;
    STDMETHODIMP GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid,
                               DISPID* rgDispId) override;
    STDMETHODIMP Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                        VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) override;

    // IInternetProtocolRoot
    STDMETHODIMP Start(LPCWSTR szUrl, IInternetProtocolSink* pOIProtSink, IInternetBindInfo* pOIBindInfo,
                       DWORD grfPI, HANDLE_PTR dwReserved) override;
    STDMETHODIMP Continue(PROTOCOLDATA* pProtocolData) override;
    STDMETHODIMP Abort(HRESULT hrReason, DWORD dwOptions) override;
    STDMETHODIMP Terminate(DWORD dwOptions) override;
    STDMETHODIMP Suspend() override;
    STDMETHODIMP Resume() override;

    // IInternetProtocol
    // Hands out the bytes of "images\test.gif" in the program's folder, from the start
    // once, then reports the end on every call.
    STDMETHODIMP Read(void* pv, ULONG cb, ULONG* pcbRead) override;
    STDMETHODIMP Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition) override;
    STDMETHODIMP LockRequest(DWORD dwOptions) override;
    STDMETHODIMP UnlockRequest() override;

    // IInternetProtocolInfo
    STDMETHODIMP ParseUrl(LPCWSTR pwzUrl, PARSEACTION ParseAction, DWORD dwParseFlags, LPWSTR pwzResult,
                          DWORD cchResult, DWORD* pcchResult, DWORD dwReserved) override;
    STDMETHODIMP CombineUrl(LPCWSTR pwzBaseUrl, LPCWSTR pwzRelativeUrl, DWORD dwCombineFlags,
                            LPWSTR pwzResult, DWORD cchResult, DWORD* pcchResult, DWORD dwReserved) override;
    // Two URLs given: S_FALSE (they never count as equal).
    STDMETHODIMP CompareUrl(LPCWSTR pwzUrl1, LPCWSTR pwzUrl2, DWORD dwCompareFlags) override;
    STDMETHODIMP QueryInfo(LPCWSTR pwzUrl, QUERYOPTION QueryOption, DWORD dwQueryFlags, LPVOID pBuffer,
                           DWORD cbBuffer, DWORD* pcbBuf, DWORD dwReserved) override;

    // Where the next Read goes on in the file.
    ULONG m_nReadPos = 0;

  private:
    HRESULT LoadTypeInfo();

    volatile LONG m_cRef = 0;
    CComPtr<ITypeInfo> m_spTypeInfo;
};
