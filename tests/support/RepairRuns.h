// Running the one-key repair in a test: the triples it sends ("RepairAll|id|value"), the
// triples of a whole run, and the run log of the recording packages (update_package
// under the repair's ids: each run appends "ran|self=<path>|cmd=<command line>|..." to
// the file named in CONCIERGE_UPDATE_MARKER and ends with the exit code in
// CONCIERGE_UPDATE_EXIT; the repair starts them with the program's environment).
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "checks/commands/CommandContext.h"
#include "checks/commands/RepairCommand.h"
#include "doubles/RecordingSink.h"
#include "support/TestFiles.h"

namespace testing_support {

// The repair on this thread with the packages of the module; the triples it sent.
inline std::vector<std::string> RunRepair(HMODULE hPackages)
{
    CRecordingSink sink;
    CCommandContext context;
    CRepairCommand command(sink, context);
    command.UseResourceModule(hPackages);
    command.RepairAll();
    return sink.Triples();
}

// The title, nRepairing progress triples and the final one.
inline std::vector<std::string> RepairTriples(int nRepairing, const char* pszFinal)
{
    std::vector<std::string> triples{"RepairAll|TITLE_CS|1"};
    triples.insert(triples.end(), nRepairing, "RepairAll|REPAIRING|1");
    triples.push_back(std::string("RepairAll|") + pszFinal + "|0");
    return triples;
}

// A fresh run log, and the recorders' exit code, for as long as it lives.
class CRunLog {
  public:
    explicit CRunLog(int nExitCode)
    {
        char dir[MAX_PATH] = {};
        GetTempPathA(MAX_PATH, dir);
        m_path = std::string(dir) + "repair_runs_" + std::to_string(GetCurrentProcessId()) + ".txt";
        DeleteFileA(m_path.c_str());
        SetEnvironmentVariableA("CONCIERGE_UPDATE_MARKER", m_path.c_str());
        SetEnvironmentVariableA("CONCIERGE_UPDATE_EXIT", std::to_string(nExitCode).c_str());
    }
    ~CRunLog()
    {
        SetEnvironmentVariableA("CONCIERGE_UPDATE_MARKER", nullptr);
        SetEnvironmentVariableA("CONCIERGE_UPDATE_EXIT", nullptr);
        DeleteFileA(m_path.c_str());
    }
    CRunLog(const CRunLog&) = delete;
    CRunLog& operator=(const CRunLog&) = delete;

    // The lines written so far.
    std::vector<std::string> Lines() const
    {
        std::vector<std::string> lines;
        const std::string text = ReadWholeFile(m_path);
        if (text == "<missing>")
            return lines;
        for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
            lines.push_back(text.substr(start, end - start));
        return lines;
    }

  private:
    std::string m_path;
};

// One field ("self", "cmd") of a run-log line.
inline std::string RunLogField(const std::string& line, const std::string& name)
{
    const std::string key = "|" + name + "=";
    const size_t at = line.find(key);
    if (at == std::string::npos)
        return std::string();
    const size_t start = at + key.size();
    const size_t end = line.find('|', start);
    return line.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

} // namespace testing_support
