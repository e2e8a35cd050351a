#include "checks/key/KeyCdromIo.h"

#include <atomic>

namespace {

class CWin32CdromIo : public CKeyCdromIo {
  public:
    HANDLE Open(const char* pszPath) override
    {
        // Opened without the overlapped flag, so Control, which passes no OVERLAPPED, blocks until
        // the request is finished.
        return CreateFileA(pszPath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    }
    BOOL Control(HANDLE hDevice, DWORD dwCode, void* pIn, DWORD nInSize, void* pOut, DWORD nOutSize,
                 DWORD* pnReturned) override
    {
        return DeviceIoControl(hDevice, dwCode, pIn, nInSize, pOut, nOutSize, pnReturned, nullptr);
    }
    void Close(HANDLE hDevice) override { CloseHandle(hDevice); }
    DWORD LastError() override { return GetLastError(); }
    // The leading :: is needed: without it the method would call itself without end.
    void Sleep(DWORD dwMilliseconds) override { ::Sleep(dwMilliseconds); }
};

CWin32CdromIo g_win32CdromIo;
// Not owned: a set object must outlive its use.
std::atomic<CKeyCdromIo*> g_pKeyCdromIo{nullptr};

} // namespace

CKeyCdromIo& KeyCdromIo()
{
    CKeyCdromIo* p = g_pKeyCdromIo.load();
    return p ? *p : g_win32CdromIo;
}

CKeyCdromIo* SetKeyCdromIo(CKeyCdromIo* pIo)
{
    return g_pKeyCdromIo.exchange(pIo);
}
