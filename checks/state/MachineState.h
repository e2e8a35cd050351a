// What one command learns about the machine and later commands rely on. Single ints,
// written by one worker and read by another.
#pragma once

#include <atomic>

// 32 until the environment summary finds a 64-bit system, then 64 for good: it turns
// on the full check's checks of the native 64-bit files.
extern std::atomic<int> g_nOSBits;

// -1 until a full check finds a filter value on the CD-ROM class, then 1 for good: the
// repair deletes the filter values only then.
extern std::atomic<int> g_nCdromFilterState;

// The CD-ROM class key and its two filter values (names are not case-sensitive): the
// full check looks for them, the repair deletes them.
inline constexpr char kCdromClassKeyPath[] =
    "SYSTEM\\CurrentControlSet\\Control\\Class\\{4D36E965-E325-11CE-BFC1-08002BE10318}";
inline constexpr char kCdromUpperFiltersValue[] = "upperfilters";
inline constexpr char kCdromLowerFiltersValue[] = "LowerFilters";
