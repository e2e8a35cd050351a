// Writes one trace, one line and one dump through the library's debug log, for a test
// that runs it under its debugger. "on" switches the output on first; otherwise only the
// machine setting can.
#include <cstring>

#include "keydev/DebugLog.h"
#include "keydev/FuncTrace.h"

int main(int argc, char** argv)
{
    keydev::CDebugLog* log = keydev::GetDebugLog();
    if (argc > 1 && std::strcmp(argv[1], "on") == 0)
        log->SetDebugOutput(true);
    keydev::CFuncTrace trace("ProbeTrace");
    log->SetLevel(keydev::kLogLevelPlain);
    keydev::LogPrintf(log, "keydev probe line %d\n", 7);
    const uint8_t cmd[5] = {0x80, 0xFC, 0x02, 0x00, 0x04};
    keydev::LogHexDump(log, "Send:", cmd, sizeof(cmd));
    return 0;
}
