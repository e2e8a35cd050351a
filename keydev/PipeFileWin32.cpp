#include "keydev/PipeFile.h"

#include <windows.h>

namespace keydev {

namespace {

class CEvent {
  public:
    CEvent() : m_event(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~CEvent()
    {
        if (m_event)
            CloseHandle(m_event);
    }
    CEvent(const CEvent&) = delete;
    CEvent& operator=(const CEvent&) = delete;
    HANDLE Get() const { return m_event; }

  private:
    HANDLE m_event;
};

// One overlapped transfer, finished or cancelled before it returns.
bool Transfer(HANDLE file, bool write, void* buffer, DWORD len, DWORD* done, DWORD deadlineMs)
{
    CEvent event;
    if (!event.Get())
        return false;
    OVERLAPPED ov = {};
    ov.hEvent = event.Get();
    const BOOL started =
        write ? WriteFile(file, buffer, len, nullptr, &ov) : ReadFile(file, buffer, len, nullptr, &ov);
    if (!started) {
        const DWORD error = GetLastError();
        if (error == ERROR_IO_PENDING) {
            if (WaitForSingleObject(event.Get(), deadlineMs) != WAIT_OBJECT_0) {
                // The transfer was issued on this thread, so CancelIo reaches it; the
                // buffer and the event stay until the system has let go of them.
                CancelIo(file);
                DWORD ignored = 0;
                GetOverlappedResult(file, &ov, &ignored, TRUE);
                return false;
            }
        } else if (write || error != ERROR_MORE_DATA) {
            return false;
        }
    }
    DWORD n = 0;
    // A message longer than the read leaves the rest in the pipe; what arrived is judged
    // by its frame.
    if (!GetOverlappedResult(file, &ov, &n, FALSE) && (write || GetLastError() != ERROR_MORE_DATA))
        return false;
    *done = n;
    return true;
}

} // namespace

bool CPipeFile::Open(const std::wstring& path)
{
    Close();
    // The path comes from the card and any local process may serve a pipe of that name:
    // the server may learn who the elevated client is, never act as it.
    const HANDLE file = CreateFileW(
        path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
        OPEN_EXISTING, FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
    if (file == INVALID_HANDLE_VALUE || file == nullptr)
        return false;
    m_handle = file;
    return true;
}

void CPipeFile::Close()
{
    if (m_handle)
        CloseHandle(m_handle);
    m_handle = nullptr;
}

bool CPipeFile::Write(const uint8_t* data, uint32_t len, uint32_t deadlineMs)
{
    if (!m_handle)
        return false;
    DWORD done = 0;
    return Transfer(m_handle, true, const_cast<uint8_t*>(data), len, &done, deadlineMs) && done == len;
}

bool CPipeFile::Read(uint8_t* buffer, uint32_t capacity, uint32_t* got, uint32_t deadlineMs)
{
    if (!m_handle)
        return false;
    DWORD done = 0;
    if (!Transfer(m_handle, false, buffer, capacity, &done, deadlineMs))
        return false;
    *got = done;
    return true;
}

} // namespace keydev
