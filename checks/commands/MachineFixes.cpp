#include "checks/commands/MachineFixes.h"

// Not wired yet: both steps land with the repair.
void CMachineFixes::BeforeCommand() {}
void CMachineFixes::AfterCommand() {}
