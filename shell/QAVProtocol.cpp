/*
 * Implements a COM object that serves one fixed image file as the data of a pluggable protocol and
 * offers a scriptable interface through the type library. Read does the real work: each call opens
 * the file, continues at the position the last one reached and closes it again. The URL functions
 * leave most decisions to the system's defaults. Every live object holds a lock on the module, and
 * the object deletes itself with its last reference.
 */
#include "shell/QAVProtocol.h"

#include <new>
#include <string>

#include "framework/Handle.h"
#include "framework/MessageBox.h"
#include "framework/WinApp.h"
#include "res/Resource.h"
#include "shell/QAVModule.h"

namespace {

const wchar_t kTestFile[] = L"\\images\\test.gif";
const char kCannotOpenFile[] = "Can not open file.";

// The program's folder (the path up to its last backslash) and the test file's name.
std::wstring TestFilePath()
{
    std::wstring path = GetAppFilePathW();
    const size_t slash = path.find_last_of(L'\\');
    path.resize(slash == std::wstring::npos ? 0 : slash);
    return path + kTestFile;
}

} // namespace

CQAVProtocol::CQAVProtocol()
{
    // Keeps the module in use as long as this object lives; the destructor gives the lock back.
    _AtlModule.Lock();
}

CQAVProtocol::~CQAVProtocol()
{
    // Released before the unlock, which may let a COM server's process end.
    m_spTypeInfo.Release();
    _AtlModule.Unlock();
}

HRESULT CQAVProtocol::UpdateRegistry(BOOL bRegister)
{
    return _AtlModule.UpdateRegistryFromResource(IDR_QAVPROTOCOL, bRegister);
}

STDMETHODIMP CQAVProtocol::QueryInterface(REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    // The class has several COM bases, each with its own IUnknown part. IUnknown must always be
    // answered with the same pointer, as COM compares objects by it, so the cast goes through one
    // fixed base. The casts also matter for the others, since each base lies at a different
    // address.
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) ||
        IsEqualIID(riid, IID_IQAVProtocol))
        *ppv = static_cast<IQAVProtocol*>(this);
    else if (IsEqualIID(riid, IID_IInternetProtocolRoot) || IsEqualIID(riid, IID_IInternetProtocol))
        *ppv = static_cast<IInternetProtocol*>(this);
    else if (IsEqualIID(riid, IID_IInternetProtocolInfo))
        *ppv = static_cast<IInternetProtocolInfo*>(this);
    else {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

STDMETHODIMP_(ULONG) CQAVProtocol::AddRef()
{
    return static_cast<ULONG>(InterlockedIncrement(&m_cRef));
}

STDMETHODIMP_(ULONG) CQAVProtocol::Release()
{
    // The count is kept in a local, because no member may be read once the object has deleted
    // itself.
    const LONG n = InterlockedDecrement(&m_cRef);
    if (n == 0)
        delete this;
    return static_cast<ULONG>(n);
}

HRESULT CQAVProtocol::LoadTypeInfo()
{
    // Loaded at first use and then kept, so the dispatch methods can each call this without
    // repeating the load. A failed load is tried again at the next call.
    if (m_spTypeInfo)
        return S_OK;
    return _AtlModule.GetTypeInfo(IID_IQAVProtocol, m_spTypeInfo.Receive());
}

STDMETHODIMP CQAVProtocol::GetTypeInfoCount(UINT* pctinfo)
{
    if (!pctinfo)
        return E_POINTER;
    *pctinfo = 1;
    return S_OK;
}

STDMETHODIMP CQAVProtocol::GetTypeInfo(UINT iTInfo, LCID, ITypeInfo** ppTInfo)
{
    if (!ppTInfo)
        return E_POINTER;
    *ppTInfo = nullptr;
    // There is a single type description, matching the count of 1 above, so only index 0 exists.
    if (iTInfo != 0)
        return DISP_E_BADINDEX;
    const HRESULT hr = LoadTypeInfo();
    if (FAILED(hr))
        return hr;
    *ppTInfo = m_spTypeInfo.Get();
    (*ppTInfo)->AddRef();
    return S_OK;
}

STDMETHODIMP CQAVProtocol::GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID,
                                         DISPID* rgDispId)
{
    // COM reserves this argument, which must be IID_NULL.
    if (!IsEqualIID(riid, IID_NULL))
        return DISP_E_UNKNOWNINTERFACE;
    if (cNames && (!rgszNames || !rgDispId))
        return E_POINTER;
    const HRESULT hr = LoadTypeInfo();
    if (FAILED(hr))
        return hr;
    return m_spTypeInfo->GetIDsOfNames(rgszNames, cNames, rgDispId);
}

STDMETHODIMP CQAVProtocol::Invoke(DISPID dispIdMember, REFIID riid, LCID, WORD wFlags,
                                  DISPPARAMS* pDispParams, VARIANT* pVarResult, EXCEPINFO* pExcepInfo,
                                  UINT* puArgErr)
{
    if (!IsEqualIID(riid, IID_NULL))
        return DISP_E_UNKNOWNINTERFACE;
    if (!pDispParams)
        return E_POINTER;
    const HRESULT hr = LoadTypeInfo();
    if (FAILED(hr))
        return hr;
    // The type information calls through the interface's own function table, so it needs the
    // IQAVProtocol part and not just the object's address.
    return m_spTypeInfo->Invoke(static_cast<IQAVProtocol*>(this), dispIdMember, wFlags, pDispParams,
                                pVarResult, pExcepInfo, puArgErr);
}

STDMETHODIMP CQAVProtocol::Start(LPCWSTR, IInternetProtocolSink*, IInternetBindInfo*, DWORD, HANDLE_PTR)
{
    return S_OK;
}

STDMETHODIMP CQAVProtocol::Continue(PROTOCOLDATA*)
{
    return S_OK;
}

STDMETHODIMP CQAVProtocol::Abort(HRESULT, DWORD)
{
    return S_OK;
}

STDMETHODIMP CQAVProtocol::Terminate(DWORD)
{
    return S_OK;
}

STDMETHODIMP CQAVProtocol::Suspend()
{
    return E_NOTIMPL;
}

STDMETHODIMP CQAVProtocol::Resume()
{
    return E_NOTIMPL;
}

STDMETHODIMP CQAVProtocol::Read(void* pv, ULONG cb, ULONG* pcbRead)
{
    // A null buffer is accepted only when no bytes are asked for.
    if (!pv && cb)
        return E_POINTER;
    try {
        // Others may read the file meanwhile, nobody may write it.
        CFileHandle file(CreateFileW(TestFilePath().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file) {
            AppMessageBox(kCannotOpenFile, MB_OK | MB_ICONEXCLAMATION);
            // After the message the caller gets the same answer as at the end of the data, not an
            // error.
            return S_FALSE;
        }
        LARGE_INTEGER size = {};
        if (!GetFileSizeEx(file.Get(), &size))
            return HRESULT_FROM_WIN32(GetLastError());
        // With a file of 1000 bytes and a buffer of 400, successive calls deliver 400, 400 and 200
        // bytes; the fourth finds 1000 <= 1000 and ends here. An empty file ends at the first
        // call.
        if (size.QuadPart <= static_cast<LONGLONG>(m_nReadPos))
            return S_FALSE; // the end: the count stays as the caller left it
        LARGE_INTEGER pos = {};
        pos.QuadPart = m_nReadPos;
        DWORD nRead = 0;
        // The file is newly opened each time and starts at 0, so the saved position must be set
        // before reading. On failure the error code is fetched before the handle's destructor
        // closes the file.
        if (!SetFilePointerEx(file.Get(), pos, nullptr, FILE_BEGIN) ||
            !ReadFile(file.Get(), pv, cb, &nRead, nullptr))
            return HRESULT_FROM_WIN32(GetLastError());
        if (pcbRead)
            *pcbRead = nRead;
        // Advances by the bytes really read, not by the size asked for, and only after success, so
        // a failed read can be repeated from the same place.
        m_nReadPos += nRead;
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

STDMETHODIMP CQAVProtocol::Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER*)
{
    // The position moves only through Read.
    return E_NOTIMPL;
}

STDMETHODIMP CQAVProtocol::LockRequest(DWORD)
{
    // No file stays open between reads, so there is nothing to hold or release here.
    return S_OK;
}

STDMETHODIMP CQAVProtocol::UnlockRequest()
{
    return S_OK;
}

STDMETHODIMP CQAVProtocol::ParseUrl(LPCWSTR, PARSEACTION, DWORD, LPWSTR, DWORD, DWORD*, DWORD)
{
    // Hands the question back to the system, which then applies its normal URL rules; CombineUrl
    // and QueryInfo do the same.
    return INET_E_DEFAULT_ACTION;
}

STDMETHODIMP CQAVProtocol::CombineUrl(LPCWSTR, LPCWSTR, DWORD, LPWSTR, DWORD, DWORD*, DWORD)
{
    return INET_E_DEFAULT_ACTION;
}

STDMETHODIMP CQAVProtocol::CompareUrl(LPCWSTR pwzUrl1, LPCWSTR pwzUrl2, DWORD)
{
    return pwzUrl1 && pwzUrl2 ? S_FALSE : E_POINTER;
}

STDMETHODIMP CQAVProtocol::QueryInfo(LPCWSTR, QUERYOPTION, DWORD, LPVOID, DWORD, DWORD*, DWORD)
{
    return INET_E_DEFAULT_ACTION;
}
