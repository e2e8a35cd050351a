// The one-key repair.
#pragma once

#include "checks/commands/PageCommand.h"

class CRepairCommand : public CPageCommand {
  public:
    using CPageCommand::CPageCommand;
    void Run() override;

    // What the page is told when the command's worker could not be started: the
    // command failed (REPAIR2 "0").
    static void ReportNotStarted(IResultSink& sink);
};
