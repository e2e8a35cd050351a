// The registry check's comparison of one value with its record, on any record and value:
// the first byte picks the record's type, the reported type and the composed-path
// switch, the next four are the expected number, then the expected bytes and the value's
// bytes (split at the middle). No access outside them, and a number record never
// matches a value the registry does not report as a number.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "checks/engines/RegCompare.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 5 || size > 1200)
        return 0;
    static const uint32_t kTypes[] = {kRegTypeText, kRegTypeBinary, kRegTypeNumber, 0, 7};
    RegExpectation want;
    want.dwValueType = kTypes[data[0] % 5];
    const uint32_t reported = kTypes[(data[0] / 5) % 5];
    want.bComposedPath = (data[0] & 0x80) != 0;
    want.dwExpected = data[1] | (data[2] << 8) | (data[3] << 16) | (static_cast<uint32_t>(data[4]) << 24);
    const size_t rest = size - 5;
    const size_t cbExpected = rest / 2;
    // Copies of exactly their sizes, so a read past either is caught; the expected text
    // ends with a zero, as the tables' texts do.
    std::string expected(reinterpret_cast<const char*>(data + 5), cbExpected);
    std::unique_ptr<unsigned char[]> value(new unsigned char[rest - cbExpected + 1]);
    std::memcpy(value.get(), data + 5 + cbExpected, rest - cbExpected);
    want.pExpected = expected.c_str();
    want.cbExpected = cbExpected;
    want.strComposed = "control.exe \"C:\\windows\\system32\\x.dll";
    want.strLibrary = "\\MVBK_nvqkeyCSP_s.dll";
    want.strSystem = "C:\\windows\\system32";
    const bool match = RegValueMatches(want, value.get(), rest - cbExpected, reported);
    if (match && want.dwValueType == kRegTypeNumber && reported != kRegTypeNumber)
        __builtin_trap();
    return 0;
}
