#include "checks/commands/UpdateCommand.h"

namespace {
const char kResultName[] = "UpdateDriver";
} // namespace

void CUpdateCommand::ReportNotStarted(IResultSink& sink)
{
    sink.SendMsgToJs(kResultName, "UPDATE3", "0");
}

// The work lands here in a later step; until then the command reports nothing.
void CUpdateCommand::Run() {}
