// The test thread's locale for a while: CP_THREAD_ACP follows it, CP_ACP does not.
#pragma once

#include <windows.h>

class CThreadLocaleScope {
  public:
    explicit CThreadLocaleScope(LCID lcid) : m_saved(GetThreadLocale()) { SetThreadLocale(lcid); }
    ~CThreadLocaleScope() { SetThreadLocale(m_saved); }
    CThreadLocaleScope(const CThreadLocaleScope&) = delete;
    CThreadLocaleScope& operator=(const CThreadLocaleScope&) = delete;

  private:
    LCID m_saved;
};

// English (United States): code page 1252, where "é" is the one byte E9.
const LCID kLocaleEnglishUs = 0x0409;
