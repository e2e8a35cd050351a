// The host stand-ins for the library's operating-system calls. Only what the core's tests
// and fuzzers reach: the debugger output goes nowhere, there are no machine settings, and the
// code-page conversions know UTF-8 alone (code page 0, the ANSI page, is UTF-8 here).
#include "keydev/Port.h"

#include <cerrno>
#include <cstdio>
#include <unistd.h>
#include <sys/syscall.h>

#include "keydev/CodePage.h"

namespace keydev {
namespace port {

namespace {

const uint32_t kReplacement = 0xFFFD;

// Both converters refuse any other code page by returning 0.
bool IsUtf8(uint32_t codePage)
{
    return codePage == kCodePageAnsi || codePage == kCodePageUtf8;
}

// Returns the number of bytes written, 1 to 4, so out needs room for four. Example: U+20AC takes
// the three-byte branch and gives E2 82 AC.
int EncodeUtf8(uint32_t cp, char* out)
{
    // Replaced before the length is chosen, so a surrogate or an out-of-range value comes out as
    // the three bytes of U+FFFD.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        cp = kReplacement;
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<char>(0xC0 | cp >> 6);
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<char>(0xE0 | cp >> 12);
        out[1] = static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        out[2] = static_cast<char>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | cp >> 18);
    out[1] = static_cast<char>(0x80 | (cp >> 12 & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
}

// One code point from s[0..n); a malformed sequence gives U+FFFD for its first byte.
uint32_t DecodeUtf8(const unsigned char* s, int n, int* used)
{
    *used = 1;
    const unsigned char c = s[0];
    int extra;
    uint32_t cp;
    // The smallest code point that needs this many bytes. It catches overlong forms: C0 80 decodes
    // to 0, which is below 0x80, and is rejected.
    uint32_t least;
    if (c < 0x80)
        return c;
    if ((c & 0xE0) == 0xC0) {
        extra = 1, cp = c & 0x1F, least = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        extra = 2, cp = c & 0x0F, least = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        extra = 3, cp = c & 0x07, least = 0x10000;
    } else {
        return kReplacement;
    }
    // n counts the lead byte too, so a sequence cut off by the end of the input is refused before
    // anything past it is read.
    if (extra >= n)
        return kReplacement;
    for (int i = 1; i <= extra; ++i) {
        if ((s[i] & 0xC0) != 0x80)
            return kReplacement;
        cp = cp << 6 | (s[i] & 0x3F);
    }
    if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return kReplacement;
    *used = extra + 1;
    return cp;
}

} // namespace

// Recursive, so a thread that already holds the section can enter again without blocking itself;
// each CritEnter then needs its own CritLeave.
void CritInit(CritSection* cs)
{
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(cs, &attr);
    pthread_mutexattr_destroy(&attr);
}

void CritEnter(CritSection* cs)
{
    pthread_mutex_lock(cs);
}

void CritLeave(CritSection* cs)
{
    pthread_mutex_unlock(cs);
}

void CritDelete(CritSection* cs)
{
    pthread_mutex_destroy(cs);
}

// Returns the value after the addition: a counter of 5 with delta -1 gives 4.
int32_t InterlockedAdd(volatile int32_t* counter, int32_t delta)
{
    return __atomic_add_fetch(counter, delta, __ATOMIC_SEQ_CST);
}

int32_t InterlockedRead(volatile int32_t* counter)
{
    return __atomic_load_n(counter, __ATOMIC_SEQ_CST);
}

uint32_t CurrentProcessId()
{
    return static_cast<uint32_t>(getpid());
}

uint32_t CurrentThreadId()
{
    return static_cast<uint32_t>(syscall(SYS_gettid));
}

// errno plays the part of the last-error code. It is kept per thread, and later library calls may
// change it, so read it right after the failure.
uint32_t LastErrorCode()
{
    return static_cast<uint32_t>(errno);
}

void SetLastErrorCode(uint32_t code)
{
    errno = static_cast<int>(code);
}

void DebugOutput(const char*) {}

void* StdErrHandle()
{
    return stderr;
}

void SetConsoleAttribute(void*, uint16_t) {}

bool ReadMachineSwitch(const char*, const char*)
{
    return false;
}

// Clears out even though it reports failure, so the caller's buffer has defined contents either
// way.
bool ReadMachineBinary(const char*, const char*, uint8_t* out, uint32_t size)
{
    for (uint32_t i = 0; i < size; ++i)
        out[i] = 0;
    return false;
}

// With a null dst it only counts the bytes needed. A srcLen of -1 runs up to and including the
// terminator: a single U+00E9 then gives 3, two bytes and the zero. A return of 0 means failure.
int WideToMultiByte(uint32_t codePage, const wchar_t* src, int srcLen, char* dst, int dstLen)
{
    if (!IsUtf8(codePage) || !src || srcLen == 0 || srcLen < -1 || dstLen < 0 || (dst && dstLen == 0))
        return 0;
    int count = 0;
    for (int i = 0; srcLen < 0 || i < srcLen; ++i) {
        char bytes[4];
        // Each wchar_t is taken as a whole code point; surrogate pairs are not joined, and each
        // half becomes U+FFFD.
        const int n = EncodeUtf8(static_cast<uint32_t>(src[i]), bytes);
        if (dst) {
            // Checked for the whole sequence, so no character is split at the end of dst. Those
            // stored earlier remain there although the result is 0.
            if (count + n > dstLen)
                return 0;
            for (int k = 0; k < n; ++k)
                dst[count + k] = bytes[k];
        }
        count += n;
        // Tested after the count is raised, which is how the terminator gets included.
        if (srcLen < 0 && src[i] == 0)
            break;
    }
    return count;
}

int MultiByteToWide(uint32_t codePage, const char* src, int srcLen, wchar_t* dst, int dstLen)
{
    if (!IsUtf8(codePage) || !src || srcLen == 0 || srcLen < -1 || dstLen < 0 || (dst && dstLen == 0))
        return 0;
    const unsigned char* s = reinterpret_cast<const unsigned char*>(src);
    int n = srcLen;
    // The length is settled first because DecodeUtf8 must know how many bytes are left.
    if (n < 0) {
        n = 0;
        while (s[n])
            ++n;
        ++n; // the terminator is converted too
    }
    int count = 0;
    for (int i = 0; i < n;) {
        int used;
        const uint32_t cp = DecodeUtf8(s + i, n - i, &used);
        if (dst) {
            if (count >= dstLen)
                return 0;
            dst[count] = static_cast<wchar_t>(cp);
        }
        ++count;
        // used is at least 1, so the loop always advances; after a malformed sequence it resumes
        // at the very next byte.
        i += used;
    }
    return count;
}

// No program folder, system folder or profile files here.
std::wstring ModuleFileName()
{
    return std::wstring();
}

std::wstring SystemDirectory()
{
    return std::wstring();
}

// The default text is ignored: the result is an empty string of length 0, terminated if there is
// room.
uint32_t ReadProfileString(const wchar_t*, const wchar_t*, const wchar_t*, wchar_t* out, uint32_t outChars)
{
    if (out && outChars)
        out[0] = L'\0';
    return 0;
}

// Nor libraries to load.
void* LoadLibraryAt(const wchar_t*)
{
    errno = ENOENT;
    return nullptr;
}

LibraryProc LibraryFunction(void*, const char*)
{
    return nullptr;
}

void FreeLibraryAt(void*) {}

void CloseSystemHandle(void*) {}

} // namespace port
} // namespace keydev
