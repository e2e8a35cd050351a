// The key middleware's names, each defined once: the CSP provider that every key type
// registers and the files its installation puts in the system folder. Macros, so the
// check tables can join them to their registry paths at compile time.
#pragma once

// Key type 1 (the older edition).
#define QP_CSP_PROVIDER "QP UKey Cryptographic Service Provider"
#define QP_CSP_LIBRARY "qptxscsp.dll"

// Key type 11 (first generation): the auxiliary library and the CSP.
#define AUTO480_CSP_PROVIDER "MVBK KS480Auto CSP v1.0"
#define AUTO480_AUX_LIBRARY "ks480aCSP_MVBK.dll"
#define AUTO480_CSP_LIBRARY "ks480aCSP_MVBK_s.dll"
#define AUTO480_SIGNATURE_FILE "ks480aCSP_MVBK.sig"

// Key type 12 (second generation): the PKCS#11 library and the CSP.
#define QKEY_CSP_PROVIDER "MVBK NV Q-KEY CSP v2.0"
#define QKEY_P11_LIBRARY "MVBK_nvqkeyCSP.dll"
#define QKEY_CSP_LIBRARY "MVBK_nvqkeyCSP_s.dll"
#define QKEY_SIGNATURE_FILE "MVBK_nvqkeyCSP.sig"

// Key type 13 (third family).
#define ZKEY_CSP_PROVIDER "BELTRAM NV Q-KEY CSP v1.0"
#define ZKEY_CSP_LIBRARY "BELTRAM_nvqkeyCSP_s.dll"
#define ZKEY_P11_LIBRARY "HLRW_nvqkeyCSP.dll"
