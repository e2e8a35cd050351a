// What runs the five page commands: the main dialog derives from this class and
// implements the result sink (one triple to the page, handed over before the call
// returns). Each command is an object of its own class, made here with the sink and
// the shared command state; the five methods only run their command, and the machine
// fixes frame each of them (the worker calls both). The work after a key arrival or
// removal is made and run here as well, without the machine fixes.
#pragma once

#include <memory>

#include "checks/commands/CommandContext.h"
#include "checks/commands/MachineFixes.h"
#include "checks/commands/PageCommand.h"
#include "checks/commands/ResultSink.h"

// The page's command numbers (scoped: the commands' methods carry the same names).
struct SysCallCommand {
    enum : int {
        GetEnvInfo = 1,
        CheckAll = 2,
        RepairAll = 3,
        UpdateDriver = 4,
        GetUSBKeyInfo = 5,
    };
};

class CCommandHost : public IResultSink {
  public:
    CCommandHost();
    virtual ~CCommandHost();
    CCommandHost(const CCommandHost&) = delete;
    CCommandHost& operator=(const CCommandHost&) = delete;

    // The five page commands, run on the command's worker thread.
    void GetEnvInfo() { RunPageCommand(SysCallCommand::GetEnvInfo); }
    void CheckAll() { RunPageCommand(SysCallCommand::CheckAll); }
    void RepairAll() { RunPageCommand(SysCallCommand::RepairAll); }
    void UpdateDriver() { RunPageCommand(SysCallCommand::UpdateDriver); }
    void GetUSBKeyInfo() { RunPageCommand(SysCallCommand::GetUSBKeyInfo); }

    // Key arrival or removal, run on a worker like the commands.
    void DeviceChange() { m_pDeviceChange->Run(); }

    // Before and after every command's operation, also for a number that runs none.
    void PreCommandFixes() { m_pFixes->BeforeCommand(); }
    void PostCommandFixes() { m_pFixes->AfterCommand(); }

    // Puts another command in place of one (numbers 1 to 5; others are ignored), or
    // other machine fixes in place of the program's. Only before commands run.
    void ReplaceCommand(int nCommand, std::unique_ptr<CPageCommand> pCommand);
    void ReplaceDeviceChangeCommand(std::unique_ptr<CPageCommand> pCommand);
    void ReplaceMachineFixes(std::unique_ptr<CMachineFixes> pFixes);

    CCommandContext m_context;

  private:
    static const int kCommandCount = 5;
    void RunPageCommand(int nCommand);

    std::unique_ptr<CPageCommand> m_commands[kCommandCount];
    std::unique_ptr<CPageCommand> m_pDeviceChange;
    std::unique_ptr<CMachineFixes> m_pFixes;
};
