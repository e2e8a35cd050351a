#include "shell/PageHost.h"

namespace {

// The control's window without a browser inside: it fills the dialog, and there is no
// document to bind or call. The WebBrowser hosting takes its place.
class CControlWindowHost : public IPageHost {
public:
    bool Attach(HWND hDialog, int nControlId, INavigationSink*) override
    {
        m_hControl = GetDlgItem(hDialog, nControlId);
        return m_hControl != nullptr;
    }
    void Place(const RECT& rc) override
    {
        if (m_hControl)
            SetWindowPos(m_hControl, HWND_TOP, rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top, 0);
    }
    bool Navigate(const CString&) override { return false; }
    bool BindDocument() override { return false; }
    bool CallPageFunction(const CString&, const CStringArray&) override { return false; }
    void Detach() override { m_hControl = nullptr; }

private:
    HWND m_hControl = nullptr;
};

}  // namespace

std::unique_ptr<IPageHost> CreatePageHost()
{
    return std::make_unique<CControlWindowHost>();
}

IDispatch* CreateScriptObject()
{
    return nullptr;
}
