// The certificate monitor of the key middleware holds a named mutex as its
// single-instance guard; the check does not look for its process but for that mutex.
#pragma once

#include "framework/String.h"

// The monitor's own mutex name for a key type (from its driver record); empty for a
// key type without a record.
CString CertMonitorMutexName(int nKeyType);

// The name every monitor generation also answers to.
extern const char* const kCommonCertMonitorMutexName;

// 1 when the monitor runs (or the key type is 1), else 0 with one log line.
int CheckCertMonitor();
