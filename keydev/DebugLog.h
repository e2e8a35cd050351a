// The library's diagnostic output: lines with a process and thread prefix and hex dumps,
// written to the debugger output. Nothing is written unless the debug output is switched
// on, by the machine setting below (which only an administrator can write) or by an
// explicit SetDebugOutput call. One process-wide log, safe for several threads at once.
#pragma once

#include <cstdint>
#include <string>

#include "keydev/CritLock.h"
#include "keydev/Port.h"

#if defined(__MINGW32__)
#define KEYDEV_PRINTF_FORMAT(fmt, args) __attribute__((format(__MINGW_PRINTF_FORMAT, fmt, args)))
#elif defined(__GNUC__)
#define KEYDEV_PRINTF_FORMAT(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define KEYDEV_PRINTF_FORMAT(fmt, args)
#endif

namespace keydev {

// HKLM, 32-bit view: a nonzero REG_DWORD turns the debug output on for every process.
const char* const kDebugSwitchKey = port::kMachineSettingsKey;
const char kDebugSwitchValue[] = "DebugOutput";

// Levels select the line prefix; the library's writers use kLogLevelPlain.
const int32_t kLogLevelPlain = 1;
const int32_t kLogLevelWarning = 16;
const int32_t kLogLevelError = 256;

const uint32_t kLogLineSize = 512;      // one formatted line and its terminating zero
const uint32_t kHexDumpMaxBytes = 4096; // a dump shows no more than this
const uint32_t kHexDumpLineBytes = 16;

// Receives every written text; the default hands it to the debugger output.
typedef void (*DebugSink)(void* context, const char* text);

class CDebugLog {
  public:
    CDebugLog();
    virtual ~CDebugLog();
    CDebugLog(const CDebugLog&) = delete;
    CDebugLog& operator=(const CDebugLog&) = delete;

    void SetLevel(int32_t level);
    int32_t Level();
    // File and line of the error prefix.
    void SetSource(const char* file, long line);
    void SetDebugOutput(bool on);
    bool IsDebugOutputOn();
    // A null sink restores the debugger output.
    void SetSink(DebugSink sink, void* context);

  private:
    friend int LogPrintf(CDebugLog* log, const char* format, ...);
    friend void LogWrite(CDebugLog* log, const char* text);
    friend void LogHexDump(CDebugLog* log, const char* label, const uint8_t* data, uint32_t length);
    friend void LogLengthOnly(CDebugLog* log, const char* label, uint32_t length);

    bool IsSilent() const { return !m_debugOutput && !m_consoleOn; }
    void FormatPrefix();

    int32_t m_level = 4096;
    std::string m_sourceFile;
    long m_sourceLine = 0;
    char m_line[kLogLineSize];
    void* m_console = nullptr;
    bool m_consoleOn = false;
    bool m_debugOutput = false;
    DebugSink m_sink = nullptr;
    void* m_sinkContext = nullptr;
    CCritLock m_lock; // one writer at a time, over the shared line buffer
};

// The process-wide log, made on first use.
CDebugLog* GetDebugLog();
// The same log, set to the plain level with which every writer of the library writes.
CDebugLog* GetPlainLog();

// One line in printf form behind the level's prefix, cut to fit kLogLineSize with its
// zero. No line end is added. An empty format writes nothing. Always 0.
int LogPrintf(CDebugLog* log, const char* format, ...) KEYDEV_PRINTF_FORMAT(2, 3);
// The sink: the text unchanged.
void LogWrite(CDebugLog* log, const char* text);
// The label unchanged, then the dump of the first kHexDumpMaxBytes bytes.
void LogHexDump(CDebugLog* log, const char* label, const uint8_t* data, uint32_t length);
// The label, then only the length: for bytes that must not appear in a trace, such as
// the answer of a session-key set-up (the program carries the public key that opens it).
void LogLengthOnly(CDebugLog* log, const char* label, uint32_t length);

// One dump line of n bytes (n at most 16; empty above): four blanks, the bytes in hex
// with "-" after the eighth, ":" in column 54, the bytes as text from column 56, CR LF.
std::string HexDumpLine(const uint8_t* data, uint32_t n);
// A line per full 16 bytes, then always one line with the rest (0 to 15 bytes).
std::string HexDumpLines(const uint8_t* data, uint32_t length);

} // namespace keydev
