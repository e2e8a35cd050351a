// How long a full check takes on the prepared test machine (fixture registry and
// files, a second-generation key behind SetupAPI and the simulated key), once with
// healthy local peers and then with every peer dead: the system says "not connected",
// so the portal is asked, and the portal and the HTTPS host either accept and never
// answer or refuse. Each figure is the median wall time of several runs; the slowest
// items of the median run say where the time goes. The operating system, the user, the
// disk and the clock are the machine's own; there is no page, so a triple costs nothing.
//
//   bench_fullcheck.exe [runs]      (default 5; run under wine-run of the build, with no
//                                    test run beside it: it changes the test prefix)
#include <winsock2.h>

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "PreparedMachine.h"
#include "checkengines/EngineFixtures.h"
#include "checks/commands/CommandContext.h"
#include "checks/commands/FullCheckCommand.h"
#include "checks/key/KeyChannel.h"
#include "checks/net/NetProbes.h"
#include "checks/state/KeyTypeState.h"
#include "doubles/SimulatedQKey.h"
#include "key/CdromDevices.h"

namespace {

double Now()
{
    static LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return static_cast<double>(t.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// Notes when each triple arrives: an item's time is the time since the one before.
class CTimingSink : public IResultSink {
  public:
    void Start() { m_last = Now(); }
    void SendMsgToJs(const CString&, const CString& strId, const CString&) override
    {
        const double t = Now();
        m_items.push_back({strId.str(), t - m_last});
        m_last = t;
    }
    struct CItem {
        std::string id;
        double seconds;
    };
    std::vector<CItem> m_items;

  private:
    double m_last = 0;
};

struct CRun {
    double seconds;
    std::vector<CTimingSink::CItem> items;
};

CRun RunOnce(CCommandContext& context)
{
    testing_support::CLogCapture log;
    CTimingSink sink;
    CFullCheckCommand command(sink, context);
    g_nKeyType = KEYTYPE_QKEY;
    const double start = Now();
    sink.Start();
    command.CheckAll();
    return {Now() - start, sink.m_items};
}

void Measure(const char* pszName, CCheckPeers::Kind portal, CCheckPeers::Kind https, int nRuns)
{
    CCheckPeers peers(portal, https);
    CCommandContext context;
    std::vector<CRun> runs;
    for (int i = 0; i < nRuns; ++i)
        runs.push_back(RunOnce(context));
    std::sort(runs.begin(), runs.end(), [](const CRun& a, const CRun& b) { return a.seconds < b.seconds; });
    const CRun& median = runs[runs.size() / 2];
    std::printf("%-44s median %7.3f s  (min %.3f, max %.3f, %d runs, %zu triples)\n", pszName, median.seconds,
                runs.front().seconds, runs.back().seconds, nRuns, median.items.size());
    std::vector<CTimingSink::CItem> slowest = median.items;
    std::sort(slowest.begin(), slowest.end(),
              [](const CTimingSink::CItem& a, const CTimingSink::CItem& b) { return a.seconds > b.seconds; });
    std::printf("    slowest items:");
    for (size_t i = 0; i < slowest.size() && i < 4; ++i)
        std::printf(" %s %.3f s%s", slowest[i].id.c_str(), slowest[i].seconds, i + 1 < 4 ? "," : "");
    std::printf("\n");
}

} // namespace

int main(int argc, char** argv)
{
    const int nRuns = argc > 1 ? std::atoi(argv[1]) : 5;
    if (nRuns <= 0) {
        std::fprintf(stderr, "usage: bench_fullcheck [runs]\n");
        return 2;
    }
    try {
        if (!ListedCdromPaths().empty())
            throw std::runtime_error("the prefix has CD-ROM interfaces of its own");
        CPreparedMachine machine;
        machine.MakeHealthy(KEYTYPE_QKEY);
        CSimulatedQKey key;
        const CSessionPublicKey* previousKey = SetSessionPublicKey(&CSimulatedQKey::PublicKey());
        CTestCdromDevices devices;
        devices.Add(kSecondGenerationHardware, "bench");
        const ConnectedStateQuery previous = SetConnectedStateQuery(NotConnected);
        RestoreKeyType(true, "12");

        std::printf("full check on the prepared machine, %d runs each\n", nRuns);
        Measure("healthy portal and HTTPS host", CCheckPeers::HEALTHY, CCheckPeers::HEALTHY, nRuns);
        Measure("dead: portal hangs, HTTPS refuses", CCheckPeers::HANGING, CCheckPeers::REFUSING, nRuns);
        Measure("dead: portal refuses, HTTPS hangs", CCheckPeers::REFUSING, CCheckPeers::HANGING, nRuns);
        Measure("dead: both hang", CCheckPeers::HANGING, CCheckPeers::HANGING, nRuns);
        Measure("dead: both refuse", CCheckPeers::REFUSING, CCheckPeers::REFUSING, nRuns);

        SetConnectedStateQuery(previous);
        SetSessionPublicKey(previousKey);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_fullcheck: %s\n", e.what());
        return 1;
    }
    return 0;
}
