// The command-line splitter and the switch parser on any command line: no access
// outside the text, no argument longer than the line, and the same line read twice
// gives the same arguments.
#include <cstddef>
#include <cstdint>
#include <string>

#include "framework/CommandLineInfo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096)
        return 0;
    const std::string line(reinterpret_cast<const char*>(data),
                           size); // up to its first zero, as the system gives it
    const CStringArray args = SplitCommandLine(line.c_str());
    size_t total = 0;
    for (int i = 0; i < args.GetSize(); ++i) {
        if (args[i].GetLength() > static_cast<int>(line.size()))
            __builtin_trap();
        total += static_cast<size_t>(args[i].GetLength());
    }
    if (total > line.size())
        __builtin_trap();
    const CStringArray again = SplitCommandLine(line.c_str());
    if (again.GetSize() != args.GetSize())
        __builtin_trap();
    for (int i = 0; i < args.GetSize(); ++i) {
        if (again[i] != args[i])
            __builtin_trap();
    }
    CCommandLineInfo info;
    ParseCommandLine(line.c_str(), info);
    return 0;
}
