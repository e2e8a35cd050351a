// How many result triples per second travel from a command's worker thread to the
// page's script: the dialog's delivery (a blocking window message per triple), the
// page-script caller and a JScript ReceiveMsgFromC, as in the program. The browser
// here has no HTML engine, so the page is real JScript behind a fake document.
//
//   bench_bridge.exe [triples]      (default 20000; run under wine-run of the build)
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "framework/ControlHost.h"
#include "framework/OleControlContainer.h"
#include "shell/QAVCustomOccManager.h"
#include "shell/QAVDlg.h"
#include "shell/QAVImpIDispatch.h"
#include "tests/bridge/BridgeTestSupport.h"
#include "tests/bridge/TestPageHost.h"
#include "tests/doubles/FakeHtmlDocument.h"
#include "tests/support/TestFiles.h"

namespace {

// A full check that only sends its triples as fast as they are taken.
class CFloodCommand : public CPageCommand {
  public:
    CFloodCommand(IResultSink& sink, CCommandContext& context, int nTriples)
        : CPageCommand(sink, context), m_nTriples(nTriples)
    {
    }
    void Run() override
    {
        LARGE_INTEGER start, end;
        QueryPerformanceCounter(&start);
        for (int i = 0; i < m_nTriples; ++i)
            m_sink.SendMsgToJs("CheckAll", "ITEM", i + 1 == m_nTriples ? "0" : "1");
        QueryPerformanceCounter(&end);
        m_nTicks = end.QuadPart - start.QuadPart;
        m_bDone = true;
    }

    std::atomic<bool> m_bDone{false};
    LONGLONG m_nTicks = 0;

  private:
    const int m_nTriples;
};

class CBenchDlg : public CQAVDlg {
  public:
    CBenchDlg(CTestPageHost* pHost, int nTriples) : CQAVDlg(std::unique_ptr<IPageHost>(pHost)), m_pHost(pHost)
    {
        auto pFlood = std::make_unique<CFloodCommand>(*this, m_context, nTriples);
        m_pFlood = pFlood.get();
        ReplaceCommand(SysCallCommand::CheckAll, std::move(pFlood));
    }
    CTestPageHost& Page() { return *m_pHost; }
    CFloodCommand& Flood() { return *m_pFlood; }

  private:
    CTestPageHost* m_pHost;
    CFloodCommand* m_pFlood;
};

} // namespace

int main(int argc, char** argv)
{
    const int nTriples = argc > 1 ? std::atoi(argv[1]) : 20000;
    if (nTriples <= 0) {
        std::fprintf(stderr, "usage: bench_bridge [triples]\n");
        return 2;
    }
    if (FAILED(OleInitialize(nullptr)) || !EnableControlContainer())
        return 1;
    CQAVImpIDispatch scriptObject;
    CQAVCustomOccManager occManager;
    occManager.SetExternal(&scriptObject);
    SetOccManager(&occManager);

    int rc = 1;
    {
        CBenchDlg dlg(new CTestPageHost, nTriples);
        if (dlg.Create()) {
            scriptObject.SetCommandTarget(&dlg);
            const std::wstring url = L"res://" + testing_support::TestProgramPathW() + L"/index_NVQK.htm";
            CComPtr<CFakeHtmlDocument> page = CFakeHtmlDocument::Create(
                url.c_str(), L"var n = 0, last = ''; function ReceiveMsgFromC(f, id, v) { n++; last = v; }",
                &scriptObject);
            if (page) {
                dlg.Page().m_spDocument = page.Get();
                CString answer;
                if (dlg.SysCall(2, answer) && PumpUntil([&] { return dlg.Flood().m_bDone.load(); }, 600000)) {
                    LARGE_INTEGER freq;
                    QueryPerformanceFrequency(&freq);
                    const double seconds =
                        static_cast<double>(dlg.Flood().m_nTicks) / static_cast<double>(freq.QuadPart);
                    const std::wstring received = page->Eval(L"n");
                    std::printf(
                        "%d triples from a worker to JScript in %.3f s: %.0f triples per second (page "
                        "received %ls)\n",
                        nTriples, seconds, seconds > 0 ? nTriples / seconds : 0.0, received.c_str());
                    rc = received == std::to_wstring(nTriples) ? 0 : 1;
                }
                dlg.WaitForWorker(10000);
                page->Close();
            }
            SendMessageA(dlg.m_hWnd, WM_CLOSE, 0, 0);
            scriptObject.SetCommandTarget(nullptr);
        }
    }
    SetOccManager(nullptr);
    OleUninitialize();
    return rc;
}
