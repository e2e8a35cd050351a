#include "ShellTestSupport.h"

#include "framework/ControlHost.h"

bool PumpUntil(const std::function<bool()>& done, DWORD dwTimeoutMs)
{
    const DWORD dwStart = GetTickCount();
    for (;;) {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        if (done())
            return true;
        if (GetTickCount() - dwStart >= dwTimeoutMs)
            return false;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
}

void PumpFor(DWORD dwMs)
{
    PumpUntil([] { return false; }, dwMs);
}

void DialogTest::SetUpTestSuite()
{
    ASSERT_TRUE(EnableControlContainer());
}

CScriptedDlg& DialogTest::Open(CFakePageHost::Variant variant)
{
    m_pDlg = std::make_unique<CScriptedDlg>(variant);
    EXPECT_TRUE(m_pDlg->Create());
    return *m_pDlg;
}

void DialogTest::Close()
{
    if (m_pDlg && m_pDlg->m_hWnd)
        SendMessageA(m_pDlg->m_hWnd, WM_CLOSE, 0, 0);
}

void DialogTest::TearDown()
{
    if (!m_pDlg)
        return;
    Close();
    EXPECT_TRUE(m_pDlg->WaitForWorker(10000)) << "a worker still runs after the test";
    m_pDlg.reset();
}
