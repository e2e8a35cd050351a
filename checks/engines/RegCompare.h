// The registry check's comparison of one value with its record, apart from the registry
// itself: the bytes read, the type the registry reported, and what the current key type
// makes of the expected text. Texts compare with the system's locale-aware comparison
// (through the text port), so the host build can run it under the fuzzer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/String.h"

// The registry types the tables use (REG_SZ, REG_BINARY, REG_DWORD).
enum : uint32_t {
    kRegTypeText = 1,
    kRegTypeBinary = 3,
    kRegTypeNumber = 4,
};

struct RegExpectation {
    uint32_t dwValueType;  // the record's type
    const char* pExpected; // text, or cbExpected bytes for REG_BINARY
    size_t cbExpected;     // REG_BINARY only
    uint32_t dwExpected;   // REG_DWORD only
    bool bComposedPath;    // the expected text is strComposed
    CString strComposed;   // the text composed for the key type
    CString strLibrary;    // the key type's CSP library name
    CString strSystem;     // the system folder
};

// A value stored with surrounding double quotes means the same as without: first the
// closing quote goes, then the opening one.
void StripRegQuotes(CString& text);

// The value (cbValue bytes, of the type the registry reported) matches the record.
// A number record matches only a value the registry reports as REG_DWORD with the same
// four bytes; a text or binary value never stands in for a number.
bool RegValueMatches(const RegExpectation& want, const unsigned char* pValue, size_t cbValue,
                     uint32_t dwReportedType);
