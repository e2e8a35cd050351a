/*
 * Formats diagnostic text and hands it to a sink or to the debugger output. The printf and dump
 * functions first check whether any output is on, then build their text and pass it to LogWrite,
 * which makes the final decision. Level, source position, switches and the line buffer belong to
 * one shared object and are used under its lock. The writers hold that lock while calling
 * LogWrite, which takes it again, so the lock must allow re-entry by the same thread.
 */
#include "keydev/DebugLog.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "keydev/Port.h"

namespace keydev {

namespace {

const uint16_t kConsoleRed = 12;
const uint16_t kConsoleNormal = 7;
const uint32_t kDumpTextColumn = 56;

void DebuggerSink(void*, const char* text)
{
    port::DebugOutput(text);
}

bool IsPrintable(uint8_t b)
{
    return b >= 0x20 && b <= 0x7E;
}

} // namespace

CDebugLog::CDebugLog()
{
    m_line[0] = '\0';
    // Read once, when the log is made; a later change of the machine setting does not reach a
    // running process.
    m_debugOutput = port::ReadMachineSwitch(kDebugSwitchKey, kDebugSwitchValue);
}

CDebugLog::~CDebugLog() = default;

void CDebugLog::SetLevel(int32_t level)
{
    CCritGuard guard(m_lock);
    m_level = level;
}

int32_t CDebugLog::Level()
{
    CCritGuard guard(m_lock);
    return m_level;
}

void CDebugLog::SetSource(const char* file, long line)
{
    CCritGuard guard(m_lock);
    // A std::string must not be assigned a null pointer.
    m_sourceFile = file ? file : "";
    m_sourceLine = line;
}

void CDebugLog::SetDebugOutput(bool on)
{
    CCritGuard guard(m_lock);
    m_debugOutput = on;
}

bool CDebugLog::IsDebugOutputOn()
{
    CCritGuard guard(m_lock);
    return m_debugOutput;
}

void CDebugLog::SetSink(DebugSink sink, void* context)
{
    CCritGuard guard(m_lock);
    m_sink = sink;
    m_sinkContext = sink ? context : nullptr;
}

// Writes into the shared line buffer, so the caller must hold the lock. Process 12 and thread 34
// at the plain level give "[12-34] ".
void CDebugLog::FormatPrefix()
{
    const int pid = static_cast<int>(port::CurrentProcessId());
    const long tid = static_cast<long>(port::CurrentThreadId());
    if (m_level == kLogLevelError)
        std::snprintf(m_line, kLogLineSize, "[%d-%ld] %s(%ld) ERR: ", pid, tid, m_sourceFile.c_str(),
                      m_sourceLine);
    else if (m_level == kLogLevelWarning)
        std::snprintf(m_line, kLogLineSize, "[%d-%ld] WRN: ", pid, tid);
    else
        std::snprintf(m_line, kLogLineSize, "[%d-%ld] ", pid, tid);
    m_line[kLogLineSize - 1] = '\0';
}

CDebugLog* GetDebugLog()
{
    static CDebugLog log;
    return &log;
}

CDebugLog* GetPlainLog()
{
    CDebugLog* log = GetDebugLog();
    // Changes the shared log, so a level set earlier through SetLevel is replaced.
    log->SetLevel(kLogLevelPlain);
    return log;
}

int LogPrintf(CDebugLog* log, const char* format, ...)
{
    if (!log || !format || !*format)
        return 0;
    CCritGuard guard(log->m_lock);
    if (log->IsSilent())
        return 0;
    log->FormatPrefix();
    const size_t used = std::strlen(log->m_line);
    // A long source file name can fill the line by itself, leaving no room for the message.
    // Otherwise the message gets the rest: after a 12-character prefix, 500 bytes including the
    // zero.
    if (used < kLogLineSize - 1) {
        va_list args;
        va_start(args, format);
        std::vsnprintf(log->m_line + used, kLogLineSize - used, format, args);
        va_end(args);
        // Some C run-times leave a cut text unterminated.
        log->m_line[kLogLineSize - 1] = '\0';
    }
    LogWrite(log, log->m_line);
    return 0;
}

void LogWrite(CDebugLog* log, const char* text)
{
    if (!log || !text)
        return;
    CCritGuard guard(log->m_lock);
    if (log->m_consoleOn && log->m_level == kLogLevelError) {
        if (!log->m_console)
            log->m_console = port::StdErrHandle();
        port::SetConsoleAttribute(log->m_console, kConsoleRed);
        port::SetConsoleAttribute(log->m_console, kConsoleNormal);
    }
    if (log->m_debugOutput) {
        // The sink runs with the lock held, so it must not wait for another thread that writes to
        // this log.
        if (log->m_sink)
            log->m_sink(log->m_sinkContext, text);
        else
            DebuggerSink(nullptr, text);
    }
}

void LogHexDump(CDebugLog* log, const char* label, const uint8_t* data, uint32_t length)
{
    if (!log)
        return;
    CCritGuard guard(log->m_lock); // the label and its dump stay together
    // Checked before the dump is built, so a silent log costs no formatting.
    if (log->IsSilent())
        return;
    if (label)
        LogWrite(log, label);
    LogWrite(log, HexDumpLines(data, length).c_str());
}

void LogLengthOnly(CDebugLog* log, const char* label, uint32_t length)
{
    if (!log)
        return;
    CCritGuard guard(log->m_lock);
    if (log->IsSilent())
        return;
    if (label)
        LogWrite(log, label);
    char line[64];
    std::snprintf(line, sizeof(line), "    (%lu bytes not shown)\r\n", static_cast<unsigned long>(length));
    LogWrite(log, line);
}

std::string HexDumpLine(const uint8_t* data, uint32_t n)
{
    static const char kDigits[] = "0123456789ABCDEF";
    if (n > kHexDumpLineBytes || (n && !data))
        return std::string();
    // Starts as blanks, and the digits are put in place: byte i goes to columns 4 + 3i and 5 + 3i.
    // Byte 7 ends in column 26, the dash takes 27 and byte 8 starts at 28. A short line thus keeps
    // its text column aligned.
    std::string line(kDumpTextColumn, ' ');
    for (uint32_t i = 0; i < n; ++i) {
        line[4 + 3 * i] = kDigits[data[i] >> 4];
        line[5 + 3 * i] = kDigits[data[i] & 0x0F];
        if (i == 7)
            line[6 + 3 * i] = '-';
    }
    line[54] = ':';
    for (uint32_t i = 0; i < n; ++i)
        line += IsPrintable(data[i]) ? static_cast<char>(data[i]) : '.';
    line += "\r\n";
    return line;
}

std::string HexDumpLines(const uint8_t* data, uint32_t length)
{
    if (length && !data)
        return std::string();
    // Longer data is cut without a mark: 5000 bytes show as 4096, which is 256 full lines and an
    // empty last one.
    const uint32_t shown = length < kHexDumpMaxBytes ? length : kHexDumpMaxBytes;
    const uint32_t fullLines = shown / kHexDumpLineBytes;
    std::string text;
    text.reserve((fullLines + 1) * (kDumpTextColumn + kHexDumpLineBytes + 2));
    for (uint32_t k = 0; k < fullLines; ++k)
        text += HexDumpLine(data + k * kHexDumpLineBytes, kHexDumpLineBytes);
    // 35 bytes give two full lines and one of 3 bytes; 32 give two and a line without bytes. The
    // null test avoids arithmetic on a null pointer when the length is 0.
    text += HexDumpLine(data ? data + fullLines * kHexDumpLineBytes : nullptr, shown % kHexDumpLineBytes);
    return text;
}

} // namespace keydev
