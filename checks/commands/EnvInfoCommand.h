// The environment summary on page load: operating system, browser, network and key.
#pragma once

#include "checks/commands/PageCommand.h"

class CEnvInfoCommand : public CPageCommand {
  public:
    using CPageCommand::CPageCommand;
    void Run() override;
};
