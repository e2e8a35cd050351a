// The command host on its own: each of the five methods reaches its own command, a
// command reports through the host's sink, and a command put in place of another stays
// there unless a real replacement comes.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "checks/commands/CommandHost.h"
#include "doubles/RecordingSink.h"

namespace {

using Strings = std::vector<std::string>;

// The host is itself the sink its commands report to; it passes each triple on to a recording sink
// that the test can read.
class CRecordingHost : public CCommandHost {
  public:
    void SendMsgToJs(const CString& strName, const CString& strId, const CString& strValue) override
    {
        m_sink.SendMsgToJs(strName, strId, strValue);
    }
    CRecordingSink m_sink;
};

// Sends one triple naming itself and the shared state it sees.
class CNamedCommand : public CPageCommand {
  public:
    CNamedCommand(IResultSink& sink, CCommandContext& context, const char* pszName)
        : CPageCommand(sink, context), m_pszName(pszName)
    {
    }
    void Run() override
    {
        // The day count is read when the command runs, not when it is made, so a test may set it
        // after putting the command in place.
        m_sink.SendMsgToJs(m_pszName, "DAYS", std::to_string(m_context.m_nDaysToCertExpiry.load()).c_str());
    }

  private:
    const char* m_pszName;
};

void PutNamed(CRecordingHost& host, int nCommand, const char* pszName)
{
    // The command gets the host as its sink and the host's own context, and the host takes
    // ownership of it.
    host.ReplaceCommand(nCommand, std::make_unique<CNamedCommand>(host, host.m_context, pszName));
}

TEST(CommandHost, EachMethodRunsItsOwnCommandWhichReportsThroughTheHost)
{
    CRecordingHost host;
    // Listed in the order of the command numbers, which start at 1: number 4 is names[3],
    // "update".
    const char* const names[] = {"env", "check", "repair", "update", "key"};
    for (int n = 1; n <= 5; ++n)
        PutNamed(host, n, names[n - 1]);
    host.m_context.m_nDaysToCertExpiry = 42;

    // Called out of number order on purpose of the check below: a method wired to the wrong number
    // would change the recorded sequence.
    host.UpdateDriver();
    host.GetEnvInfo();
    host.GetUSBKeyInfo();
    host.CheckAll();
    host.RepairAll();

    EXPECT_EQ((Strings{"update|DAYS|42", "env|DAYS|42", "key|DAYS|42", "check|DAYS|42", "repair|DAYS|42"}),
              host.m_sink.Triples());
}

TEST(CommandHost, OnlyARealCommandForOneOfTheFiveNumbersReplacesOne)
{
    CRecordingHost host;
    PutNamed(host, SysCallCommand::CheckAll, "check");
    // A null command and the numbers 0 and 6, just outside the range 1 to 5, must be ignored, so
    // "check" is still the one that runs.
    host.ReplaceCommand(SysCallCommand::CheckAll, nullptr);
    PutNamed(host, 0, "zero");
    PutNamed(host, 6, "six");

    host.CheckAll();
    EXPECT_EQ((Strings{"check|DAYS|0"}), host.m_sink.Triples());
}

TEST(CommandHost, MachineFixesRunOnlyWhenTheWorkerAsks)
{
    // The host owns the fixes object, so the calls are noted in a list outside it. That list is
    // declared before the host and therefore outlives it.
    struct CCountingFixes : CMachineFixes {
        explicit CCountingFixes(Strings& trace) : m_trace(trace) {}
        void BeforeCommand() override { m_trace.push_back("before"); }
        void AfterCommand() override { m_trace.push_back("after"); }
        Strings& m_trace;
    };
    Strings trace;
    CRecordingHost host;
    host.ReplaceMachineFixes(std::make_unique<CCountingFixes>(trace));
    // A null replacement is ignored; the calls below still reach the counting fixes.
    host.ReplaceMachineFixes(nullptr);

    host.CheckAll();
    EXPECT_TRUE(trace.empty());
    host.PreCommandFixes();
    host.PostCommandFixes();
    EXPECT_EQ((Strings{"before", "after"}), trace);
}

} // namespace
