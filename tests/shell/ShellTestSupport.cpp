/*
 * Runs each test's dialog from creation to teardown: closing goes through WM_CLOSE, and the worker
 * is waited for before the object is destroyed, since its script uses the dialog.
 */
#include "ShellTestSupport.h"

#include "framework/ControlHost.h"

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
