// The framework's control container with the real WebBrowser control in a plain test
// window: in-place creation, placement, events, ambient properties, the site factory
// and the routing of keys in a modal dialog.
#include <gtest/gtest.h>

#include <exdisp.h>
#include <exdispid.h>
#include <mshtmdid.h>
#include <olectl.h>

#include <string>
#include <vector>

#include "framework/OleControlContainer.h"
#include "framework/OleControlSite.h"
#include "framework/Variant.h"
#include "tests/bridge/BridgeTestSupport.h"

namespace {

// The browser's Navigate2 method and Document property.
const DISPID kNavigate2 = 500;
const DISPID kDocument = 203;

struct CRecordedEvent {
    UINT nCtrlID;
    DISPID dispid;
    std::wstring strUrl; // BeforeNavigate2 only
};

// Keeps the events in order of arrival and, when m_bCancel is set, cancels each BeforeNavigate2
// from inside the call, the one moment at which the browser takes the answer.
class CEventRecorder : public CControlEventSink {
  public:
    void OnControlEvent(UINT nCtrlID, DISPID dispid, DISPPARAMS* pParams) override
    {
        CRecordedEvent e{nCtrlID, dispid, L""};
        // The seven arguments stand in reverse: element 0 is Cancel, the last parameter, and
        // element 5 is the URL, the second. The count is checked first, so a shorter list is not
        // read past its end.
        if (dispid == DISPID_BEFORENAVIGATE2 && pParams && pParams->cArgs == 7) {
            const VARIANT* pUrl = V_VARIANTREF(&pParams->rgvarg[5]);
            if (V_VT(pUrl) == VT_BSTR)
                e.strUrl = V_BSTR(pUrl);
            if (m_bCancel)
                *V_BOOLREF(&pParams->rgvarg[0]) = VARIANT_TRUE;
        }
        m_events.push_back(e);
    }
    bool Saw(DISPID dispid) const
    {
        for (const auto& e : m_events)
            if (e.dispid == dispid)
                return true;
        return false;
    }

    bool m_bCancel = false;
    std::vector<CRecordedEvent> m_events;
};

// OLE is initialized before the window and the controls are made, and uninitialized last. The
// containers are locals of the test bodies, so they are gone before TearDown destroys their parent
// window.
class ControlHostingTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(SUCCEEDED(OleInitialize(nullptr)));
        m_hWnd = CreateTestWindow(640, 480);
        ASSERT_TRUE(m_hWnd);
    }
    void TearDown() override
    {
        DestroyWindow(m_hWnd);
        OleUninitialize();
    }

    static HRESULT Navigate(COleControlSite* pSite, const wchar_t* pszUrl)
    {
        CVariant url;
        url.SetText(pszUrl);
        CVariant empty[4];
        VARIANT args[5];
        V_VT(&args[0]) = VT_VARIANT | VT_BYREF;
        V_VARIANTREF(&args[0]) = url.Get();
        for (int i = 0; i < 4; ++i) {
            V_VT(&args[i + 1]) = VT_VARIANT | VT_BYREF;
            V_VARIANTREF(&args[i + 1]) = empty[i].Get();
        }
        return pSite->InvokeHelper(kNavigate2, DISPATCH_METHOD, args, 5, nullptr);
    }

    HWND m_hWnd = nullptr;
};

TEST_F(ControlHostingTest, ControlIsInPlaceAtItsRectangleAsChildWithItsId)
{
    COleControlContainer container(m_hWnd);
    const RECT rc = {10, 20, 310, 220};
    COleControlSite* pSite = container.CreateControl(CLSID_WebBrowser, 1001, rc, WS_VISIBLE);
    ASSERT_NE(nullptr, pSite);
    ASSERT_NE(nullptr, pSite->GetHwnd());

    EXPECT_EQ(pSite->GetHwnd(), GetDlgItem(m_hWnd, 1001));
    EXPECT_EQ(pSite, container.FindSite(1001));
    EXPECT_TRUE(IsWindowVisible(pSite->GetHwnd()));
    EXPECT_EQ(rc, ChildRect(m_hWnd, pSite->GetHwnd()));

    // SetWindowPos takes a position and a size, a RECT two corners; with the origin at 0, 0 both
    // read 640 by 400, whereas the first rectangle, from 10, 20 to 310, 220, is 300 by 200.
    ASSERT_TRUE(pSite->SetWindowPos(HWND_TOP, 0, 0, 640, 400, 0));
    // The extra parentheses keep the macro from splitting the RECT at its commas.
    EXPECT_EQ((RECT{0, 0, 640, 400}), ChildRect(m_hWnd, pSite->GetHwnd()));

    container.DestroyControls();
    EXPECT_EQ(nullptr, container.FindSite(1001));
    EXPECT_EQ(nullptr, GetDlgItem(m_hWnd, 1001));
}

TEST_F(ControlHostingTest, HiddenStyleLeavesTheControlHidden)
{
    COleControlContainer container(m_hWnd);
    COleControlSite* pSite = container.CreateControl(CLSID_WebBrowser, 7, RECT{0, 0, 100, 100}, 0);
    ASSERT_NE(nullptr, pSite);
    EXPECT_FALSE(IsWindowVisible(pSite->GetHwnd()));
}

// The class id is not registered, so creation fails; the container must return null and keep no
// half-made site under the id.
TEST_F(ControlHostingTest, UnknownClassCreatesNothing)
{
    COleControlContainer container(m_hWnd);
    const CLSID bogus = {0x1234, 0x5678, 0x9ABC, {1, 2, 3, 4, 5, 6, 7, 8}};
    EXPECT_EQ(nullptr, container.CreateControl(bogus, 1001, RECT{0, 0, 10, 10}, WS_VISIBLE));
    EXPECT_EQ(nullptr, container.FindSite(1001));
}

TEST_F(ControlHostingTest, BeforeNavigate2ReachesTheSinkAndItsCancelStopsTheNavigation)
{
    // No module exists at this path, so a navigation that is let through ends in NavigateError,
    // which tells it apart from a cancelled one.
    const wchar_t kUrl[] = L"res://c:\\nowhere\\concierge.exe/index_NVQK.htm";
    for (bool bCancel : {true, false}) {
        CEventRecorder events;
        events.m_bCancel = bCancel;
        // Declared after events, so the container is destroyed first and the sink outlives the
        // control that reports to it.
        COleControlContainer container(m_hWnd, &events);
        COleControlSite* pSite =
            container.CreateControl(CLSID_WebBrowser, 1001, RECT{0, 0, 300, 200}, WS_VISIBLE);
        ASSERT_NE(nullptr, pSite);
        ASSERT_EQ(S_OK, Navigate(pSite, kUrl));
        // The cancelled pass must wait out the whole 300 ms to show that no error comes, while the
        // other returns at the first error and allows up to 5 seconds for it.
        PumpUntil([&] { return events.Saw(DISPID_NAVIGATEERROR); }, bCancel ? 300 : 5000);

        ASSERT_FALSE(events.m_events.empty());
        EXPECT_EQ(DISPID_BEFORENAVIGATE2, events.m_events[0].dispid);
        EXPECT_EQ(1001u, events.m_events[0].nCtrlID);
        EXPECT_EQ(kUrl, events.m_events[0].strUrl);
        // Past BeforeNavigate2 the browser goes on (and fails: there is no such module).
        EXPECT_EQ(!bCancel, events.Saw(DISPID_NAVIGATEERROR)) << "cancel " << bCancel;

        // No HTML engine here: the control never has a document.
        CVariant doc;
        ASSERT_EQ(S_OK, pSite->InvokeHelper(kDocument, DISPATCH_PROPERTYGET, nullptr, 0, doc.Receive()));
        EXPECT_EQ(VT_DISPATCH, doc.Type());
        EXPECT_EQ(nullptr, V_DISPATCH(doc.Get()));

        container.DestroyControls();
        const size_t nSeen = events.m_events.size();
        PumpUntil([] { return false; }, 100);
        EXPECT_EQ(nSeen, events.m_events.size()) << "no event after the control has gone";
    }
}

TEST_F(ControlHostingTest, AmbientPropertiesPutTheControlInUserMode)
{
    COleControlContainer container(m_hWnd);
    COleControlSite* pSite = container.CreateControl(CLSID_WebBrowser, 1, RECT{0, 0, 50, 50}, 0);
    ASSERT_NE(nullptr, pSite);

    // DLCONTROL is expected to be refused with an empty result, which shows that a property the
    // site does not supply is reported as missing and not as some default value.
    struct {
        DISPID dispid;
        HRESULT hr;
        VARTYPE vt;
        LONG value;
    } cases[] = {
        {DISPID_AMBIENT_USERMODE, S_OK, VT_BOOL, VARIANT_TRUE},
        {DISPID_AMBIENT_UIDEAD, S_OK, VT_BOOL, VARIANT_FALSE},
        {DISPID_AMBIENT_SHOWHATCHING, S_OK, VT_BOOL, VARIANT_FALSE},
        {DISPID_AMBIENT_SHOWGRABHANDLES, S_OK, VT_BOOL, VARIANT_FALSE},
        {DISPID_AMBIENT_MESSAGEREFLECT, S_OK, VT_BOOL, VARIANT_FALSE},
        {DISPID_AMBIENT_LOCALEID, S_OK, VT_I4, static_cast<LONG>(GetUserDefaultLCID())},
        {DISPID_AMBIENT_DLCONTROL, DISP_E_MEMBERNOTFOUND, VT_EMPTY, 0},
    };
    CComPtr<IDispatch> spAmbient;
    ASSERT_EQ(S_OK, pSite->QueryInterface(IID_IDispatch, spAmbient.ReceiveVoid()));
    for (const auto& c : cases) {
        CVariant v;
        DISPPARAMS none = {nullptr, nullptr, 0, 0};
        EXPECT_EQ(c.hr, spAmbient->Invoke(c.dispid, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, v.Receive(),
                                          nullptr, nullptr))
            << c.dispid;
        EXPECT_EQ(c.vt, v.Type()) << c.dispid;
        if (c.vt == VT_BOOL) {
            // VARIANT_TRUE is -1 in a 16-bit type; it widens with its sign, so it still compares
            // equal to the LONG in the table.
            EXPECT_EQ(c.value, V_BOOL(v.Get())) << c.dispid;
        } else if (c.vt == VT_I4) {
            EXPECT_EQ(c.value, V_I4(v.Get())) << c.dispid;
        }
    }
}

// A site factory that counts its sites and lets the test decide whether the site
// takes the keys offered to it.
class CKeySite : public COleControlSite {
  public:
    using COleControlSite::COleControlSite;
    // Records keys aimed at the control's window or a window inside it, as the browser nests
    // windows of its own. Returning s_bTake decides whether the message ends here or goes on to
    // the dialog manager.
    bool PreTranslateMessage(MSG* pMsg) override
    {
        if (pMsg->message == WM_KEYDOWN && (pMsg->hwnd == GetHwnd() || IsChild(GetHwnd(), pMsg->hwnd))) {
            s_offered.push_back(static_cast<UINT>(pMsg->wParam));
            return s_bTake;
        }
        return false;
    }
    // Static because the container makes the site through the manager, and the modal dialog is
    // gone before the test can look at it; the test resets both for each pass.
    static std::vector<UINT> s_offered;
    static bool s_bTake;
};
std::vector<UINT> CKeySite::s_offered;
bool CKeySite::s_bTake = false;

class CKeySiteManager : public COccManager {
  public:
    COleControlSite* CreateSite(COleControlContainer* pCtrlCont) override
    {
        ++m_nSites;
        return new CKeySite(pCtrlCont);
    }
    int m_nSites = 0;
};

TEST_F(ControlHostingTest, InstalledSiteFactoryMakesTheSiteTheControlSees)
{
    CKeySiteManager manager;
    SetOccManager(&manager);
    COleControlContainer container(m_hWnd);
    COleControlSite* pSite = container.CreateControl(CLSID_WebBrowser, 1, RECT{0, 0, 50, 50}, 0);
    // The factory is needed while the control is created; it is taken out again at once, since the
    // manager is a local of this test.
    SetOccManager(nullptr);
    ASSERT_NE(nullptr, pSite);
    EXPECT_EQ(1, manager.m_nSites);
    EXPECT_NE(nullptr, dynamic_cast<CKeySite*>(pSite));

    CComPtr<IOleObject> spObject;
    ASSERT_EQ(S_OK, pSite->GetControlUnknown()->QueryInterface(IID_IOleObject, spObject.ReceiveVoid()));
    CComPtr<IOleClientSite> spClientSite;
    ASSERT_EQ(S_OK, spObject->GetClientSite(spClientSite.Receive()));
    EXPECT_EQ(static_cast<IOleClientSite*>(pSite), spClientSite.Get());
}

// In a modal dialog the system's loop hands every message to the dialog manager; the
// hosted control must see its keys first. Esc on the control: taken by the control, the
// dialog stays; left to the dialog manager, the dialog is cancelled.
struct CKeyDialog {
    CKeySiteManager manager;
    COleControlContainer* pContainer = nullptr;
    INT_PTR nResult = 0;

    static INT_PTR CALLBACK Proc(HWND hDlg, UINT uMsg, WPARAM wParam, LPARAM lParam)
    {
        // Null until WM_INITDIALOG stores it, and messages do arrive before that, so other cases
        // must not use self unless they run later, as WM_DESTROY does.
        auto* self = reinterpret_cast<CKeyDialog*>(GetWindowLongPtrA(hDlg, DWLP_USER));
        switch (uMsg) {
        case WM_INITDIALOG: {
            self = reinterpret_cast<CKeyDialog*>(lParam);
            SetWindowLongPtrA(hDlg, DWLP_USER, lParam);
            SetOccManager(&self->manager);
            self->pContainer = new COleControlContainer(hDlg);
            COleControlSite* pSite =
                self->pContainer->CreateControl(CLSID_WebBrowser, 1001, RECT{0, 0, 200, 100}, WS_VISIBLE);
            SetOccManager(nullptr);
            if (!pSite) {
                // -2 cannot be taken for IDOK, IDCANCEL or the -1 of a dialog that could not be
                // created, so a missing control fails the test clearly.
                EndDialog(hDlg, -2);
                return TRUE;
            }
            // The order decides the outcome: Esc is retrieved first, and if the control leaves it,
            // the dialog manager turns it into IDCANCEL before WM_APP is reached. If the control
            // takes it, WM_APP ends the dialog with IDOK.
            PostMessageA(pSite->GetHwnd(), WM_KEYDOWN, VK_ESCAPE, 0);
            PostMessageA(hDlg, WM_APP, 0, 0);
            return TRUE;
        }
        case WM_APP:
            EndDialog(hDlg, IDOK); // the Esc went by without cancelling the dialog
            return TRUE;
        case WM_COMMAND:
            if (LOWORD(wParam) == IDCANCEL) {
                EndDialog(hDlg, IDCANCEL);
                return TRUE;
            }
            return FALSE;
        case WM_DESTROY:
            // WM_DESTROY comes before the child windows are destroyed, so the control is closed
            // while its window still exists.
            delete self->pContainer;
            self->pContainer = nullptr;
            return FALSE;
        default:
            return FALSE;
        }
    }
};

TEST_F(ControlHostingTest, KeysReachTheControlBeforeTheDialogManager)
{
    for (bool bTake : {true, false}) {
        CKeySite::s_offered.clear();
        CKeySite::s_bTake = bTake;
        CKeyDialog dialog;
        CDialogTemplate tmpl(300, 200);
        const INT_PTR nResult = DialogBoxIndirectParamA(GetModuleHandleA(nullptr), tmpl.Get(), nullptr,
                                                        CKeyDialog::Proc, reinterpret_cast<LPARAM>(&dialog));
        // Exactly one offer per pass: none would mean that the dialog manager came first, two that
        // the key was routed twice.
        ASSERT_EQ(1u, CKeySite::s_offered.size()) << "take " << bTake;
        EXPECT_EQ(static_cast<UINT>(VK_ESCAPE), CKeySite::s_offered[0]);
        EXPECT_EQ(bTake ? IDOK : IDCANCEL, nResult) << "take " << bTake;
    }
}

} // namespace
