#include "checks/commands/UpdateCommand.h"

// The work lands here in a later step; until then the command reports nothing.
void CUpdateCommand::Run() {}
