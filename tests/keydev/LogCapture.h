// Takes what the process-wide debug log writes, for the life of one test: the sink in
// place of the debugger output, with the switch set as the test asks.
#pragma once

#include <string>
#include <vector>

#include "keydev/DebugLog.h"
#include "keydev/Port.h"

class CLogCapture {
  public:
    explicit CLogCapture(bool outputOn = true, keydev::CDebugLog* log = keydev::GetDebugLog())
        : m_log(log), m_wasOn(log->IsDebugOutputOn())
    {
        m_log->SetSink(&CLogCapture::Sink, this);
        m_log->SetDebugOutput(outputOn);
    }
    ~CLogCapture()
    {
        m_log->SetSink(nullptr, nullptr);
        m_log->SetDebugOutput(m_wasOn);
    }
    CLogCapture(const CLogCapture&) = delete;
    CLogCapture& operator=(const CLogCapture&) = delete;

    // Each write sets this last-error code, as a debugger-output call may do.
    void ClobberLastError(uint32_t code) { m_clobber = code; }

    const std::vector<std::string>& Writes() const { return m_writes; }
    std::string Text() const
    {
        std::string all;
        for (const std::string& w : m_writes)
            all += w;
        return all;
    }

  private:
    static void Sink(void* context, const char* text) // called under the log's lock
    {
        CLogCapture* self = static_cast<CLogCapture*>(context);
        self->m_writes.push_back(text);
        if (self->m_clobber)
            keydev::port::SetLastErrorCode(self->m_clobber);
    }

    keydev::CDebugLog* m_log;
    bool m_wasOn;
    uint32_t m_clobber = 0;
    std::vector<std::string> m_writes;
};

// "[pid-tid] " of the calling thread.
inline std::string ThreadPrefix()
{
    return "[" + std::to_string(static_cast<int>(keydev::port::CurrentProcessId())) + "-" +
           std::to_string(static_cast<long>(keydev::port::CurrentThreadId())) + "] ";
}
