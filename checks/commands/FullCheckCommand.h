// The full check: every probe and table-driven check, with its progress and check log.
#pragma once

#include "checks/commands/PageCommand.h"

class CFullCheckCommand : public CPageCommand {
  public:
    using CPageCommand::CPageCommand;
    void Run() override;
};
