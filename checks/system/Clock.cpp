/*
 * Supplies the current time and converts between file times, seconds since 1970 and local calendar
 * dates. The current time comes from a replaceable function held in one atomic pointer, with the
 * system clock as the fallback while that pointer is null. The conversions do not consult that
 * pointer: they work on their arguments and the system's time-zone rules.
 */
#include "checks/system/Clock.h"

#include <atomic>

namespace {

std::atomic<ClockFn> g_pfnClock{nullptr};

// 100-nanosecond intervals from 1601 to 1970.
const long long kFileTimeAt1970 = 116444736000000000LL;
const long long kFileTimePerSecond = 10000000LL;

long long SystemTime64()
{
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    return FileTimeToTime64(ft);
}

} // namespace

long long CurrentTime64()
{
    // Loaded once, so a ReplaceClock on another thread between the test and the call cannot turn
    // the pointer null.
    const ClockFn pfn = g_pfnClock.load();
    return pfn ? pfn() : SystemTime64();
}

ClockFn ReplaceClock(ClockFn pfnNow)
{
    return g_pfnClock.exchange(pfnNow);
}

long long FileTimeToTime64(const FILETIME& ft)
{
    ULARGE_INTEGER u;
    u.LowPart = ft.dwLowDateTime;
    u.HighPart = ft.dwHighDateTime;
    // Floor division, so a moment before 1970 falls into the second it belongs to.
    const long long t = static_cast<long long>(u.QuadPart) - kFileTimeAt1970;
    // One tick before 1970, t = -1 gives -((1 + 9999999) / 10000000) = -1, where plain division
    // would give 0.
    return t >= 0 ? t / kFileTimePerSecond : -((-t + kFileTimePerSecond - 1) / kFileTimePerSecond);
}

bool LocalDateOf(const FILETIME& ftUtc, int& nYear, int& nMonth, int& nDay)
{
    SYSTEMTIME utc;
    SYSTEMTIME local;
    if (!FileTimeToSystemTime(&ftUtc, &utc) || !SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local))
        return false;
    nYear = local.wYear;
    nMonth = local.wMonth;
    nDay = local.wDay;
    return true;
}

CString FormatTimeString(long long tTime)
{
    // Below the smallest and above the largest file time: the conversion fails.
    const long long kMaxSeconds = (0x7FFFFFFFFFFFFFFFLL - kFileTimeAt1970) / kFileTimePerSecond;
    // Tested before the multiplication, which could otherwise overflow. The lowest value let
    // through, -11644473600, becomes file time 0.
    if (tTime < -kFileTimeAt1970 / kFileTimePerSecond || tTime > kMaxSeconds)
        return CString();
    ULARGE_INTEGER u;
    u.QuadPart = static_cast<ULONGLONG>(tTime * kFileTimePerSecond + kFileTimeAt1970);
    FILETIME ft;
    ft.dwLowDateTime = u.LowPart;
    ft.dwHighDateTime = u.HighPart;
    SYSTEMTIME utc;
    SYSTEMTIME local;
    if (!FileTimeToSystemTime(&ft, &utc) || !SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local))
        return CString();
    CString text;
    text.Format("%04u-%02u-%02u %02u:%02u:%02u", local.wYear, local.wMonth, local.wDay, local.wHour,
                local.wMinute, local.wSecond);
    return text;
}

bool LocalMidnightTime64(int nYear, int nMonth, int nDay, long long& tTime)
{
    static const int kDaysInMonth[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (nYear < 1601 || nYear > 30827 || nMonth < 1 || nMonth > 12 || nDay < 1)
        return false;
    // 2000 is a leap year through the 400 rule and 1900 is not, so 29 February 1900 is refused
    // below.
    const bool leap = (nYear % 4 == 0 && nYear % 100 != 0) || nYear % 400 == 0;
    if (nDay > kDaysInMonth[nMonth - 1] + (nMonth == 2 && leap ? 1 : 0))
        return false;
    SYSTEMTIME local = {};
    local.wYear = static_cast<WORD>(nYear);
    local.wMonth = static_cast<WORD>(nMonth);
    local.wDay = static_cast<WORD>(nDay);
    SYSTEMTIME utc;
    FILETIME ft;
    if (!TzSpecificLocalTimeToSystemTime(nullptr, &local, &utc) || !SystemTimeToFileTime(&utc, &ft))
        return false;
    tTime = FileTimeToTime64(ft);
    return true;
}
