// Wide and multibyte text of a given code page (0: the system's ANSI page, 65001: UTF-8).
#pragma once

#include <cstdint>
#include <string>

namespace keydev {

const uint32_t kCodePageAnsi = 0;
const uint32_t kCodePageUtf8 = 65001;

// Each gives the empty string when the conversion fails.
std::string WideToMultiByte(const std::wstring& text, uint32_t codePage);
std::wstring MultiByteToWide(const std::string& text, uint32_t codePage);

} // namespace keydev
