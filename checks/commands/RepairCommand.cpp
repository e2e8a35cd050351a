#include "checks/commands/RepairCommand.h"

namespace {
const char kResultName[] = "RepairAll";
} // namespace

void CRepairCommand::ReportNotStarted(IResultSink& sink)
{
    sink.SendMsgToJs(kResultName, "REPAIR2", "0");
}

// The work lands here in a later step; until then the command reports nothing.
void CRepairCommand::Run() {}
