#include "checks/engines/RegCompare.h"

#include <cstring>
#include <string>

#include "framework/TextPort.h"

namespace {

std::string ExpectedBytes(const RegExpectation& want)
{
    switch (want.dwValueType) {
    case kRegTypeNumber: {
        const uint32_t v = want.dwExpected;
        const char b[4] = {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF),
                           static_cast<char>((v >> 16) & 0xFF), static_cast<char>((v >> 24) & 0xFF)};
        return std::string(b, 4);
    }
    case kRegTypeBinary:
        return want.pExpected ? std::string(want.pExpected, want.cbExpected) : std::string();
    default:
        return want.pExpected ? std::string(want.pExpected) : std::string();
    }
}

bool SameFourBytes(const unsigned char* pValue, size_t cbValue, const std::string& expected)
{
    unsigned char want[4] = {};
    std::memcpy(want, expected.data(), expected.size() < 4 ? expected.size() : 4);
    return cbValue >= 4 && std::memcmp(pValue, want, 4) == 0;
}

} // namespace

void StripRegQuotes(CString& text)
{
    if (!text.IsEmpty() && text.GetAt(text.GetLength() - 1) == '"')
        text = text.Left(text.GetLength() - 1);
    if (!text.IsEmpty() && text.GetAt(0) == '"')
        text = text.Mid(1);
}

bool RegValueMatches(const RegExpectation& want, const unsigned char* pValue, size_t cbValue,
                     uint32_t dwReportedType)
{
    if (!pValue)
        cbValue = 0;
    const std::string expected = ExpectedBytes(want);
    if (want.dwValueType == kRegTypeNumber) {
        // As text, the four bytes of 0 or 1024 end at their first zero and would match an
        // empty text or a binary value that Windows never reads as the setting.
        return dwReportedType == kRegTypeNumber && cbValue == 4 && SameFourBytes(pValue, cbValue, expected);
    }
    const CString expectedText = TextUpToZero(expected.data(), expected.size());
    bool ok;
    if (want.bComposedPath) {
        CString text = TextUpToZero(pValue, cbValue);
        StripRegQuotes(text);
        ok = textport::CompareText(text, want.strComposed) == 0;
    } else if (want.dwValueType == kRegTypeBinary) {
        // Byte for byte: as locale-aware text, two different byte strings can be equal.
        ok = cbValue == expected.size() && std::memcmp(pValue, expected.data(), expected.size()) == 0;
    } else {
        CString text = TextUpToZero(pValue, cbValue);
        StripRegQuotes(text);
        if (textport::CompareText(expectedText, want.strLibrary) == 0)
            ok = textport::CompareTextNoCase(text, want.strSystem + expectedText) == 0;
        else
            ok = textport::CompareText(text, expectedText) == 0;
    }
    // A text record that meets a number still has to hold the same four bytes.
    if (ok && dwReportedType == kRegTypeNumber)
        ok = SameFourBytes(pValue, cbValue, expected);
    return ok;
}
