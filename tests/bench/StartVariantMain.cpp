// Concierge.exe for the start benchmark: the program itself, with a stand-in for the
// start page in its browser (the browser here has no HTML engine). Once the dialog's
// message loop runs, the page "has loaded" and asks for the environment summary as the
// start page does; when the summary's first triple reaches the page function, the
// performance counter (one clock for every process) is written to the file named by
// CONCIERGE_BENCH_TRIPLE_FILE, for the benchmark that started the program.
// The shipped program is built from shell/main/WinMain.cpp and has none of this.
#include <windows.h>

#include <cstdio>
#include <memory>
#include <string>

#include "framework/SystemLibrary.h"
#include "shell/QAVApp.h"
#include "shell/QAVImpIDispatch.h"
#include "tests/bridge/TestPageHost.h"
#include "tests/doubles/FakeHtmlDocument.h"

namespace {

const wchar_t kPageScript[] = L"function ReceiveMsgFromC(funcName, msg1, msg2) {}";
const wchar_t kPageLoaded[] = L"window.external.QAVSysCall(1, {});";

void NoteFirstTriple()
{
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    char path[MAX_PATH] = {};
    if (!GetEnvironmentVariableA("CONCIERGE_BENCH_TRIPLE_FILE", path, MAX_PATH))
        return;
    if (FILE* f = std::fopen(path, "wb")) {
        std::fprintf(f, "%lld\n", static_cast<long long>(now.QuadPart));
        std::fclose(f);
    }
}

class CBenchPageHost : public CTestPageHost {
  public:
    ~CBenchPageHost() override { Detach(); }

    bool Navigate(const CString& strUrl) override
    {
        const bool bStarted = CTestPageHost::Navigate(strUrl);
        // The page loads after the dialog has started its message loop, as a real one does.
        m_strUrl = WideFromNarrow(strUrl, CP_ACP);
        s_pHost = this;
        SetTimer(nullptr, 0, 0, &CBenchPageHost::OnPageLoaded);
        return bStarted;
    }

    bool CallPageFunction(const CString& strName, const CStringArray& args) override
    {
        if (!m_bTripleNoted && args.GetSize() > 0 && args[0] == "GetEnvInfo") {
            m_bTripleNoted = true;
            NoteFirstTriple();
        }
        return CTestPageHost::CallPageFunction(strName, args);
    }

    void Detach() override
    {
        s_pHost = nullptr;
        CTestPageHost::Detach();
        if (m_spPage) {
            m_spPage->Close();
            m_spPage = nullptr;
        }
        m_spDocument = nullptr;
    }

  private:
    static void CALLBACK OnPageLoaded(HWND, UINT, UINT_PTR idTimer, DWORD)
    {
        KillTimer(nullptr, idTimer);
        try {
            if (s_pHost)
                s_pHost->Load();
        } catch (...) {
        }
    }

    void Load()
    {
        m_spPage = CFakeHtmlDocument::Create(m_strUrl.c_str(), kPageScript, theApp.m_pImpIDispatch);
        if (!m_spPage)
            return;
        m_spDocument = m_spPage.Get();
        m_spPage->Exec(kPageLoaded);
    }

    static CBenchPageHost* s_pHost;
    std::wstring m_strUrl;
    CComPtr<CFakeHtmlDocument> m_spPage;
    bool m_bTripleNoted = false;
};

CBenchPageHost* CBenchPageHost::s_pHost = nullptr;

std::unique_ptr<IPageHost> CreateBenchPageHost()
{
    return std::make_unique<CBenchPageHost>();
}

} // namespace

int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE, LPSTR lpCmdLine, int nCmdShow)
{
    RestrictLibrarySearchToSystem();
    SetPageHostFactory(&CreateBenchPageHost);
    return RunApplication(theApp, hInstance, lpCmdLine, nCmdShow);
}
