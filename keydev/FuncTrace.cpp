/*
 * Logs an entry line when a trace object is built and an exit line when it is destroyed, both at
 * the depth the constructor settled.
 */
#include "keydev/FuncTrace.h"

#include <cstdio>
#include <cstring>

#include "keydev/DebugLog.h"
#include "keydev/Port.h"

namespace keydev {

volatile int32_t g_traceDepth = 0;

namespace {

const char kUnnamed[] = "Function_Name_Not_Define";
const char kIndentUnit[] = "    ";

} // namespace

CFuncTrace::CFuncTrace(const char* name, bool nested) : m_nested(nested)
{
    m_depth = nested ? port::InterlockedRead(&g_traceDepth) + 1 : AtomicIncrement(&g_traceDepth);
    // The cap keeps WriteLine's indent in bounds: depth 4 adds three units, 12 characters and a
    // terminator, to a 20-byte buffer.
    if (m_depth > kTraceMaxDepth)
        m_depth = kTraceMaxDepth;
    if (!name || !*name)
        name = kUnnamed;
    // strncpy leaves no terminator when the name fills all 127 characters; the next line adds it.
    std::strncpy(m_name, name, kTraceMaxName);
    m_name[kTraceMaxName] = '\0';
    WriteLine("->");
}

CFuncTrace::~CFuncTrace()
{
    // Taken before the log write, which may itself change the thread's last error.
    const uint32_t lastError = port::LastErrorCode();
    if (!m_nested)
        AtomicDecrement(&g_traceDepth);
    WriteLine("<-");
    port::SetLastErrorCode(lastError);
}

void CFuncTrace::WriteLine(const char* arrow)
{
    char indent[sizeof(kIndentUnit) * kTraceMaxDepth] = "";
    for (int32_t i = 1; i < m_depth; ++i)
        std::strcat(indent, kIndentUnit);
    char line[64 + sizeof(indent) + kTraceMaxName];
    std::snprintf(line, sizeof(line), "[%d-%ld] FUNC %s%s %s()\n", static_cast<int>(port::CurrentProcessId()),
                  static_cast<long>(port::CurrentThreadId()), indent, arrow, m_name);
    CCritGuard guard(m_lock);
    LogWrite(GetDebugLog(), line);
}

} // namespace keydev
