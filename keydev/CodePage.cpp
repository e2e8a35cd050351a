/*
 * Converts in two passes: the first asks only for the length, the second fills a buffer one
 * element longer, whose spare zero ends the text.
 */
#include "keydev/CodePage.h"

#include <climits>
#include <vector>

#include "keydev/Port.h"

namespace keydev {

std::string WideToMultiByte(const std::wstring& text, uint32_t codePage)
{
    const int n = port::WideToMultiByte(codePage, text.c_str(), -1, nullptr, 0);
    if (n <= 0)
        return std::string();
    std::vector<char> buffer(static_cast<size_t>(n) + 1, '\0');
    port::WideToMultiByte(codePage, text.c_str(), -1, buffer.data(), n);
    return std::string(buffer.data());
}

std::wstring MultiByteToWide(const std::string& text, uint32_t codePage)
{
    // The port call takes an int length, so longer text is refused rather than cut by the cast.
    if (text.size() > INT_MAX)
        return std::wstring();
    const int size = static_cast<int>(text.size());
    const int n = port::MultiByteToWide(codePage, text.data(), size, nullptr, 0);
    if (n <= 0)
        return std::wstring();
    std::vector<wchar_t> buffer(static_cast<size_t>(n) + 1, L'\0');
    port::MultiByteToWide(codePage, text.data(), size, buffer.data(), n);
    // Building from the pointer stops at the first zero, so text after an embedded zero is
    // dropped.
    return std::wstring(buffer.data());
}

} // namespace keydev
