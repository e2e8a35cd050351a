// The key information: token and certificate details of the attached key.
#pragma once

#include "checks/commands/PageCommand.h"

class CKeyInfoCommand : public CPageCommand {
  public:
    using CPageCommand::CPageCommand;
    void Run() override;
};
