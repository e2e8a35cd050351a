#include "keydev/QwDllDevice.h"

#include "keydev/CodePage.h"
#include "keydev/Port.h"

namespace keydev {

namespace {

const uint32_t kStatusWordSize = 2;

template <typename Fn> Fn Function(void* library, const char* name)
{
    return library ? reinterpret_cast<Fn>(port::LibraryFunction(library, name)) : nullptr;
}

} // namespace

CQwDllDevice::CQwDllDevice(const wchar_t* path, const wchar_t* libraryPath)
    : CKeyDevice(path), m_libraryPath(libraryPath ? libraryPath : L""),
      m_library(m_libraryPath.empty() ? nullptr : port::LoadLibraryAt(m_libraryPath.c_str())),
      m_openQwDev(Function<OpenQwDevFn>(m_library, kOpenQwDevName)),
      m_iccTsiApiQwDev(Function<IccTsiApiQwDevFn>(m_library, kIccTsiApiQwDevName)), m_device(nullptr)
{
}

CQwDllDevice::~CQwDllDevice()
{
    CQwDllDevice::Close();
    if (m_library)
        port::FreeLibraryAt(m_library);
}

uint32_t CQwDllDevice::Open()
{
    if (!m_openQwDev)
        return CKR_ARGUMENTS_BAD;
    Close();
    const std::string path = WideToMultiByte(Path(), kCodePageAnsi);
    if (path.empty())
        return CKR_FUNCTION_FAILED;
    m_device = m_openQwDev(path.c_str());
    return m_device ? 0 : CKR_FUNCTION_FAILED;
}

uint32_t CQwDllDevice::Close()
{
    if (m_device) {
        port::CloseSystemHandle(m_device);
        m_device = nullptr;
    }
    return 0;
}

uint32_t CQwDllDevice::SendToCOS(const uint8_t* cmd, uint32_t cmdLen, uint8_t* resp, uint32_t* respLen,
                                 uint32_t)
{
    // The library is not asked for a length alone: it would act on the command.
    if (!m_device || !m_iccTsiApiQwDev || !resp || !respLen || (!cmd && cmdLen))
        return CKR_ARGUMENTS_BAD;
    if (*respLen < kStatusWordSize) {
        *respLen = kStatusWordSize;
        return CKR_BUFFER_TOO_SMALL;
    }
    const uint32_t offered = *respLen - kStatusWordSize;
    uint32_t n = offered;
    const uint32_t sw = m_iccTsiApiQwDev(m_device, cmdLen, cmd, &n, resp);
    if (sw >= kKeyManagerFailure) {
        // A library that has no room for its reply tells the length it needs.
        if (n > offered && n <= UINT32_MAX - kStatusWordSize) {
            *respLen = n + kStatusWordSize;
            return CKR_BUFFER_TOO_SMALL;
        }
        return CKR_DEVICE_ERROR;
    }
    // More than it was offered cannot have been written: the reply is not to be trusted.
    if (n > offered)
        return CKR_DEVICE_ERROR;
    resp[n] = static_cast<uint8_t>(sw >> 8);
    resp[n + 1] = static_cast<uint8_t>(sw);
    *respLen = n + kStatusWordSize;
    return 0;
}

} // namespace keydev
