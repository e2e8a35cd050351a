// The own-page address check on any address and module path (the input's two halves,
// two bytes a character): no access outside them, and a page right under the module's
// path is its own, however the path looks.
#include <cstddef>
#include <cstdint>
#include <string>

#include "shell/PageUrl.h"

namespace {

std::wstring Wide(const uint8_t* p, size_t n)
{
    std::wstring w;
    for (size_t i = 0; i + 1 < n; i += 2) {
        const wchar_t ch = static_cast<wchar_t>(p[i] | (p[i + 1] << 8));
        if (!ch)
            break;
        w += ch;
    }
    return w;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 8192)
        return 0;
    const size_t half = (size / 4) * 2;
    const std::wstring url = Wide(data, half);
    const std::wstring module = Wide(data + half, size - half);
    IsPageUrlOfModule(url.c_str(), module.c_str());
    // Both texts spell the module alike, and no escape can reach over the slash after
    // it: a page right under it is its own.
    if (!module.empty() &&
        !IsPageUrlOfModule((L"res://" + module + L"/index_NVQK.htm").c_str(), module.c_str()))
        __builtin_trap();
    return 0;
}
