// A certificate context, freed on every path.
#pragma once

#include <windows.h>

#include <wincrypt.h>

#include "framework/CertApi.h"

// Takes over the reference given to the constructor and frees it once in the destructor; a copy
// would free it twice. Get only lends the pointer, valid while this object lives.
class CCertContext {
  public:
    CCertContext() = default;
    explicit CCertContext(PCCERT_CONTEXT p) : m_p(p) {}
    ~CCertContext()
    {
        if (m_p)
            certapi::FreeCertificateContext(m_p);
    }
    CCertContext(const CCertContext&) = delete;
    CCertContext& operator=(const CCertContext&) = delete;

    PCCERT_CONTEXT Get() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }

  private:
    PCCERT_CONTEXT m_p = nullptr;
};
