#include "checks/commands/RepairCommand.h"

// The work lands here in a later step; until then the command reports nothing.
void CRepairCommand::Run() {}
