#include "checks/commands/EnvInfoCommand.h"

// The work lands here in a later step; until then the command reports nothing.
void CEnvInfoCommand::Run() {}
