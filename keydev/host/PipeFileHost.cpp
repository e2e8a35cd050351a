// The host build has no pipe files: none opens.
#include "keydev/PipeFile.h"

namespace keydev {

bool CPipeFile::Open(const std::wstring&)
{
    return false;
}

void CPipeFile::Close()
{
    m_handle = nullptr;
}

bool CPipeFile::Write(const uint8_t*, uint32_t, uint32_t)
{
    return false;
}

bool CPipeFile::Read(uint8_t*, uint32_t, uint32_t*, uint32_t)
{
    return false;
}

} // namespace keydev
