// The online update of the key's middleware.
#pragma once

#include "checks/commands/PageCommand.h"

class CUpdateCommand : public CPageCommand {
  public:
    using CPageCommand::CPageCommand;
    void Run() override;

    // What the page is told when the command's worker could not be started: the
    // command failed (UPDATE3 "0").
    static void ReportNotStarted(IResultSink& sink);
};
