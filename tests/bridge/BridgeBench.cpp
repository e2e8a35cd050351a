// How many result triples per second travel from a command's worker thread to the
// page's script: the dialog's delivery (a blocking window message per triple), the
// page-script caller and a JScript ReceiveMsgFromC, as in the program. The browser
// here has no HTML engine, so the page is real JScript behind a fake document. Then
// where a triple's time goes: the page-script caller alone on the window thread, and a
// bare blocking window message from a worker to a window that does nothing with it.
//
//   bench_bridge.exe [triples]      (default 20000; run under wine-run of the build)
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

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

double Seconds(LONGLONG nTicks)
{
    LARGE_INTEGER freq;
    QueryPerformanceFrequency(&freq);
    return static_cast<double>(nTicks) / static_cast<double>(freq.QuadPart);
}

void PrintPart(const char* pszWhat, int n, LONGLONG nTicks)
{
    const double seconds = Seconds(nTicks);
    std::printf("  %-58s %7.1f us per triple\n", pszWhat, n > 0 ? 1e6 * seconds / n : 0.0);
}

// The page-script caller alone: the page function called n times on the window thread.
void MeasurePageCall(IPageHost& page, int n)
{
    CStringArray triple;
    triple.Add("CheckAll");
    triple.Add("ITEM");
    triple.Add("1");
    LARGE_INTEGER start, end;
    QueryPerformanceCounter(&start);
    for (int i = 0; i < n; ++i)
        page.CallPageFunction("ReceiveMsgFromC", triple);
    QueryPerformanceCounter(&end);
    PrintPart("page-script caller and JScript, on the window thread", n, end.QuadPart - start.QuadPart);
}

// A bare blocking window message from a worker thread, n times, answered by a window
// that does nothing with it; the window thread pumps meanwhile.
void MeasureBareMessage(int n)
{
    static const char kClass[] = "BridgeBenchTarget";
    WNDCLASSA wc = {};
    wc.lpfnWndProc = DefWindowProcA;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = kClass;
    RegisterClassA(&wc);
    const HWND hWnd = CreateWindowA(kClass, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
    if (!hWnd)
        return;
    std::atomic<bool> bDone{false};
    LONGLONG nTicks = 0;
    std::thread worker([&] {
        LARGE_INTEGER start, end;
        QueryPerformanceCounter(&start);
        for (int i = 0; i < n; ++i)
            SendMessageA(hWnd, WM_NULL, 0, 0);
        QueryPerformanceCounter(&end);
        nTicks = end.QuadPart - start.QuadPart;
        bDone = true;
    });
    PumpUntil([&] { return bDone.load(); }, 600000);
    worker.join();
    DestroyWindow(hWnd);
    PrintPart("bare blocking window message from a worker", n, nTicks);
}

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
                    const double seconds = Seconds(dlg.Flood().m_nTicks);
                    const std::wstring received = page->Eval(L"n");
                    std::printf(
                        "%d triples from a worker to JScript in %.3f s: %.0f triples per second (page "
                        "received %ls)\n",
                        nTriples, seconds, seconds > 0 ? nTriples / seconds : 0.0, received.c_str());
                    rc = received == std::to_wstring(nTriples) ? 0 : 1;
                    std::printf("where a triple's time goes:\n");
                    PrintPart("the whole delivery, worker to JScript", nTriples, dlg.Flood().m_nTicks);
                    MeasurePageCall(dlg.Page(), nTriples);
                    MeasureBareMessage(nTriples);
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
