#include "framework/OleControlContainer.h"

#include "framework/OleControlSite.h"

namespace {

COccManager g_defaultOccManager;
COccManager* g_pOccManager = nullptr;

// A modal dialog runs the system's own message loop, which hands every message to the
// dialog manager. The message-filter hook sees each one first (MSGF_DIALOGBOX), so the
// keys for a hosted control reach the control before Tab, Enter or the arrows are
// taken for the dialog's own navigation. One hook per thread, for its containers.
struct CThreadContainers {
    HHOOK hHook = nullptr;
    std::vector<COleControlContainer*> containers;
};
thread_local CThreadContainers t_containers;

LRESULT CALLBACK MessageFilterProc(int nCode, WPARAM wParam, LPARAM lParam)
{
    if (nCode == MSGF_DIALOGBOX && lParam) {
        MSG* pMsg = reinterpret_cast<MSG*>(lParam);
        // A control may close its window while it handles the key, and with it a
        // container: the walk goes by position and stops when the list changes.
        auto& list = t_containers.containers;
        for (size_t i = 0; i < list.size(); ++i) {
            const size_t nBefore = list.size();
            if (list[i]->PreTranslateMessage(pMsg))
                return 1;
            if (list.size() != nBefore)
                break;
        }
    }
    return CallNextHookEx(t_containers.hHook, nCode, wParam, lParam);
}

void AddThreadContainer(COleControlContainer* pContainer)
{
    try {
        t_containers.containers.push_back(pContainer);
    } catch (...) {
        return; // its keys then go to the dialog manager only
    }
    if (!t_containers.hHook)
        t_containers.hHook =
            SetWindowsHookExA(WH_MSGFILTER, MessageFilterProc, nullptr, GetCurrentThreadId());
}

void RemoveThreadContainer(COleControlContainer* pContainer)
{
    auto& list = t_containers.containers;
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (*it == pContainer) {
            list.erase(it);
            break;
        }
    }
    if (list.empty() && t_containers.hHook) {
        UnhookWindowsHookEx(t_containers.hHook);
        t_containers.hHook = nullptr;
    }
}

} // namespace

COleControlSite* COccManager::CreateSite(COleControlContainer* pCtrlCont)
{
    return new COleControlSite(pCtrlCont);
}

void SetOccManager(COccManager* pOccManager)
{
    g_pOccManager = pOccManager;
}

COccManager* GetOccManager()
{
    return g_pOccManager ? g_pOccManager : &g_defaultOccManager;
}

COleControlContainer::COleControlContainer(HWND hWnd, CControlEventSink* pEventSink)
    : m_hWnd(hWnd), m_pEventSink(pEventSink)
{
    AddThreadContainer(this);
}

COleControlContainer::~COleControlContainer()
{
    DestroyControls();
    RemoveThreadContainer(this);
}

COleControlSite* COleControlContainer::CreateControl(REFCLSID clsid, UINT nID, const RECT& rect,
                                                     DWORD dwStyle)
{
    COleControlSite* pSite = nullptr;
    try {
        m_sites.reserve(m_sites.size() + 1);
        pSite = GetOccManager()->CreateSite(this);
    } catch (...) {
        return nullptr;
    }
    if (!pSite)
        return nullptr;
    if (FAILED(pSite->CreateControl(clsid, nID, rect, dwStyle))) {
        pSite->DestroyControl();
        pSite->Release();
        return nullptr;
    }
    m_sites.push_back(pSite);
    return pSite;
}

COleControlSite* COleControlContainer::FindSite(UINT nID) const
{
    for (COleControlSite* pSite : m_sites) {
        if (pSite->GetID() == nID)
            return pSite;
    }
    return nullptr;
}

void COleControlContainer::DestroyControls()
{
    std::vector<COleControlSite*> sites;
    sites.swap(m_sites);
    for (COleControlSite* pSite : sites) {
        pSite->DestroyControl();
        pSite->Release();
    }
}

bool COleControlContainer::PreTranslateMessage(MSG* pMsg)
{
    for (COleControlSite* pSite : m_sites) {
        if (pSite->PreTranslateMessage(pMsg))
            return true;
    }
    return false;
}

void COleControlContainer::OnEvent(UINT nCtrlID, DISPID dispid, DISPPARAMS* pParams)
{
    if (m_pEventSink)
        m_pEventSink->OnControlEvent(nCtrlID, dispid, pParams);
}
