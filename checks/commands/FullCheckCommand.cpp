#include "checks/commands/FullCheckCommand.h"

// The work lands here in a later step; until then the command reports nothing.
void CFullCheckCommand::Run() {}
