// The one-key repair.
#pragma once

#include "checks/commands/PageCommand.h"

class CRepairCommand : public CPageCommand {
  public:
    using CPageCommand::CPageCommand;
    void Run() override;
};
