#include "checks/commands/KeyInfoCommand.h"

// The work lands here in a later step; until then the command reports nothing.
void CKeyInfoCommand::Run() {}
