// The online update of the key's middleware.
#pragma once

#include "checks/commands/PageCommand.h"

class CUpdateCommand : public CPageCommand {
  public:
    using CPageCommand::CPageCommand;
    void Run() override;
};
