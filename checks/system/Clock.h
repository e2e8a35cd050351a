// Time for the decisions that depend on it: the current time through one seam (tests
// put a fixed clock in place; the program runs on the system's), and conversions
// between UTC and local calendar dates in the system's time zone. Seconds since
// 1 January 1970 UTC are 64-bit throughout, so dates past 2038 work. Local time comes
// from the system's time-zone settings with the daylight-saving rules for the date in
// question, never from the run-time library (which reads a TZ variable of its own).
#pragma once

#include <windows.h>

#include "framework/String.h"

// The current time in seconds since 1970 (UTC).
long long CurrentTime64();

using ClockFn = long long (*)();
// Puts a clock in place of the system's (null: the system's again); returns the one
// that was in place.
ClockFn ReplaceClock(ClockFn pfnNow);

// Seconds since 1970 (UTC) of a file time, and back.
long long FileTimeToTime64(const FILETIME& ft);

// The local calendar date of a UTC time; false when the system cannot convert it.
bool LocalDateOf(const FILETIME& ftUtc, int& nYear, int& nMonth, int& nDay);

// A time as local time, "YYYY-MM-DD hh:mm:ss"; the empty text when the system cannot
// convert it (before 1601 or after 30827).
CString FormatTimeString(long long tTime);

// Seconds since 1970 (UTC) of local midnight at the start of that day; false for a
// date that is not a calendar date.
bool LocalMidnightTime64(int nYear, int nMonth, int nDay, long long& tTime);
