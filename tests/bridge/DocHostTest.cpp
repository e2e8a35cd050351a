// The document-host interfaces of the browser's site, as the real WebBrowser control
// sees them: the site comes from the application's site factory.
#include <gtest/gtest.h>

#include <exdisp.h>
#include <mshtmhst.h>

#include "doubles/MessageBoxRecorder.h"
#include "framework/OleControlContainer.h"
#include "framework/OleControlSite.h"
#include "shell/QAVApp.h"
#include "shell/QAVCustomControlSite.h"
#include "shell/QAVCustomOccManager.h"
#include "shell/QAVImpIDispatch.h"
#include "tests/bridge/BridgeTestSupport.h"
#include "tests/support/ThreadLocale.h"

namespace {

// Checks how the browser's site answers the document-host interfaces, reached the way the control
// reaches them. SetUp installs the application's site factory while one hidden WebBrowser is
// created, then asks the control for its client site and queries that for both host interfaces, so
// the tests call through the site the browser holds. The script object must be set on the factory
// before the site is made. TearDown releases the interface pointers first, then the container, the
// window and OLE.
class DocHostTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(SUCCEEDED(OleInitialize(nullptr)));
        m_hWnd = CreateTestWindow(400, 300);
        ASSERT_TRUE(m_hWnd);
        m_pContainer = new COleControlContainer(m_hWnd);
        m_manager.SetExternal(&m_scriptObject);
        SetOccManager(&m_manager);
        COleControlSite* pSite = m_pContainer->CreateControl(CLSID_WebBrowser, 1001, RECT{0, 0, 400, 300}, 0);
        SetOccManager(nullptr);
        ASSERT_NE(nullptr, pSite);

        // What the browser holds as its client site, asked for the host interfaces.
        CComPtr<IOleObject> spObject;
        ASSERT_EQ(S_OK, pSite->GetControlUnknown()->QueryInterface(IID_IOleObject, spObject.ReceiveVoid()));
        CComPtr<IOleClientSite> spClientSite;
        ASSERT_EQ(S_OK, spObject->GetClientSite(spClientSite.Receive()));
        ASSERT_EQ(S_OK, spClientSite->QueryInterface(IID_IDocHostUIHandler, m_spHandler.ReceiveVoid()));
        ASSERT_EQ(S_OK, spClientSite->QueryInterface(__uuidof(IDocHostShowUI), m_spShowUI.ReceiveVoid()));
        m_spSite = spClientSite;
    }
    void TearDown() override
    {
        m_spHandler.Release();
        m_spShowUI.Release();
        m_spSite.Release();
        delete m_pContainer;
        DestroyWindow(m_hWnd);
        OleUninitialize();
    }

    // A plain member, not made with new; a test sees its count go back to 0 and still uses it, so
    // the last Release does not delete it.
    CQAVImpIDispatch m_scriptObject;
    CQAVCustomOccManager m_manager;
    HWND m_hWnd = nullptr;
    COleControlContainer* m_pContainer = nullptr;
    CComPtr<IOleClientSite> m_spSite;
    CComPtr<IDocHostUIHandler> m_spHandler;
    CComPtr<IDocHostShowUI> m_spShowUI;
};

TEST_F(DocHostTest, BothInterfacesShareTheSitesIdentityAndCount)
{
    CComPtr<IUnknown> fromSite, fromHandler, fromShowUI;
    ASSERT_EQ(S_OK, m_spSite->QueryInterface(IID_IUnknown, fromSite.ReceiveVoid()));
    ASSERT_EQ(S_OK, m_spHandler->QueryInterface(IID_IUnknown, fromHandler.ReceiveVoid()));
    ASSERT_EQ(S_OK, m_spShowUI->QueryInterface(IID_IUnknown, fromShowUI.ReceiveVoid()));
    EXPECT_EQ(fromSite.Get(), fromHandler.Get());
    EXPECT_EQ(fromSite.Get(), fromShowUI.Get());

    CComPtr<IDocHostShowUI> showUIFromHandler;
    ASSERT_EQ(S_OK, m_spHandler->QueryInterface(__uuidof(IDocHostShowUI), showUIFromHandler.ReceiveVoid()));
    EXPECT_EQ(m_spShowUI.Get(), showUIFromHandler.Get());

    // One shared count serves all three pointers: the AddRefs return n, n + 1 and n + 2, and after
    // two releases the third brings it to n - 1, where it stood before.
    const ULONG n = m_spSite->AddRef();
    EXPECT_EQ(n + 1, m_spHandler->AddRef());
    EXPECT_EQ(n + 2, m_spShowUI->AddRef());
    m_spShowUI->Release();
    m_spHandler->Release();
    EXPECT_EQ(n - 1, m_spSite->Release());
}

TEST_F(DocHostTest, HostInfoFillsOnlyFlagsAndDoubleClick)
{
    wchar_t css[] = L"css";
    DOCHOSTUIINFO info = {};
    info.cbSize = sizeof(info);
    // The fields start with odd values, so the checks can tell what is overwritten: the flags are
    // replaced and not merged into 0xFFFFFFFF, 77 gives way to the default, and the css pointer
    // stays.
    info.dwFlags = 0xFFFFFFFF;
    info.dwDoubleClick = 77;
    info.pchHostCss = css;
    ASSERT_EQ(S_OK, m_spHandler->GetHostInfo(&info));
    EXPECT_EQ(0x4000Cu, info.dwFlags);
    EXPECT_EQ(static_cast<DWORD>(DOCHOSTUIDBLCLK_DEFAULT), info.dwDoubleClick);
    EXPECT_EQ(css, info.pchHostCss);
    EXPECT_EQ(nullptr, info.pchHostNS);
    EXPECT_EQ(sizeof(info), info.cbSize);
}

TEST_F(DocHostTest, HandlerAnswersAsTabled)
{
    POINT pt = {1, 1};
    RECT rc = {};
    // Bogus non-null pointers, so that the null checks at the end prove that the handler cleared
    // its out-parameters even while answering E_NOTIMPL; they must not be dereferenced.
    LPOLESTR key = reinterpret_cast<LPOLESTR>(1);
    IDropTarget* drop = reinterpret_cast<IDropTarget*>(1);
    LPWSTR url = reinterpret_cast<LPWSTR>(1);
    IDataObject* data = reinterpret_cast<IDataObject*>(1);
    wchar_t in[] = L"res://x/y.htm";
    // The calls are made while the table is being filled, from top to bottom, so the loop compares
    // stored results and the out-parameters are already written.
    struct {
        const char* name;
        HRESULT actual;
        HRESULT expected;
    } cases[] = {
        {"ShowContextMenu", m_spHandler->ShowContextMenu(0, &pt, nullptr, nullptr), S_OK},
        {"ShowUI", m_spHandler->ShowUI(0, nullptr, nullptr, nullptr, nullptr), S_OK},
        {"HideUI", m_spHandler->HideUI(), S_OK},
        {"UpdateUI", m_spHandler->UpdateUI(), S_OK},
        {"EnableModeless", m_spHandler->EnableModeless(TRUE), E_NOTIMPL},
        {"OnDocWindowActivate", m_spHandler->OnDocWindowActivate(TRUE), E_NOTIMPL},
        {"OnFrameWindowActivate", m_spHandler->OnFrameWindowActivate(TRUE), E_NOTIMPL},
        {"ResizeBorder", m_spHandler->ResizeBorder(&rc, nullptr, TRUE), E_NOTIMPL},
        {"GetOptionKeyPath", m_spHandler->GetOptionKeyPath(&key, 0), E_NOTIMPL},
        {"GetDropTarget", m_spHandler->GetDropTarget(nullptr, &drop), E_NOTIMPL},
        {"TranslateUrl", m_spHandler->TranslateUrl(0, in, &url), E_NOTIMPL},
        {"FilterDataObject", m_spHandler->FilterDataObject(nullptr, &data), E_NOTIMPL},
        {"ShowHelp", m_spShowUI->ShowHelp(m_hWnd, nullptr, 0, 0, pt, nullptr), S_OK},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, c.actual) << c.name;
    // Nothing of the browser's defaults is replaced.
    EXPECT_EQ(nullptr, key);
    EXPECT_EQ(nullptr, drop);
    EXPECT_EQ(nullptr, url);
    EXPECT_EQ(nullptr, data);
}

TEST_F(DocHostTest, ExternalIsTheScriptObjectWithOneReferenceAdded)
{
    IDispatch* pExternal = nullptr;
    ASSERT_EQ(S_OK, m_spHandler->GetExternal(&pExternal));
    EXPECT_EQ(static_cast<IDispatch*>(&m_scriptObject), pExternal);
    // The count is 1 from this pointer alone: the site keeps the script object without a counted
    // reference, so the object must outlive the site.
    EXPECT_EQ(1, m_scriptObject.GetRefCount());
    pExternal->Release();
    EXPECT_EQ(0, m_scriptObject.GetRefCount());

    // A site made while the program carries no script object hands out none.
    CQAVCustomOccManager bare;
    COleControlSite* pBare = bare.CreateSite(m_pContainer);
    ASSERT_NE(nullptr, pBare);
    CComPtr<IDocHostUIHandler> spBareHandler;
    ASSERT_EQ(S_OK, pBare->QueryInterface(IID_IDocHostUIHandler, spBareHandler.ReceiveVoid()));
    pExternal = reinterpret_cast<IDispatch*>(1);
    EXPECT_TRUE(FAILED(spBareHandler->GetExternal(&pExternal)));
    EXPECT_EQ(nullptr, pExternal);
    // The handler goes first, then the reference that the site was created with.
    spBareHandler.Release();
    pBare->Release();
}

// Script alerts and confirmations: the program's message box with "My Title"; the
// button pressed goes back to the browser for the script.
TEST_F(DocHostTest, ShowMessageShowsTheProgramsBoxAndReturnsTheButton)
{
    // Each case answers with a different button and box type, so neither a fixed result nor a
    // fixed type would pass.
    struct {
        int nAnswer;
        DWORD dwType;
    } cases[] = {
        {IDOK, MB_OK | MB_ICONWARNING}, {IDCANCEL, MB_OKCANCEL | MB_ICONQUESTION}, {IDYES, MB_YESNO}};
    for (const auto& c : cases) {
        CMessageBoxRecorder boxes(c.nAnswer);
        wchar_t text[] = L"\u8BF7\u4F7F\u7528 alert"; // 请使用
        wchar_t caption[] = L"Windows Internet Explorer";
        // No button has the value -5, so the check below shows that ShowMessage wrote the result.
        LRESULT lResult = -5;
        ASSERT_EQ(S_OK, m_spShowUI->ShowMessage(m_hWnd, text, caption, c.dwType, nullptr, 0, &lResult));
        EXPECT_EQ(c.nAnswer, lResult);
        ASSERT_EQ(1u, boxes.Shown().size());
        const CShownMessageBox box = boxes.Shown()[0];
        EXPECT_EQ("请使用 alert", box.strText);
        // The caption handed in is ignored in favour of the program's own.
        EXPECT_EQ("My Title", box.strCaption);
        EXPECT_EQ(static_cast<UINT>(c.dwType), box.nType);
        EXPECT_EQ(m_hWnd, box.hOwner);
    }
}

// The page's texts follow the thread's code page, not the system's: under an English
// thread locale "é" is the byte E9 (in code page 936 it would be A8 A6).
TEST_F(DocHostTest, ShowMessageConvertsInTheThreadsCodePage)
{
    CThreadLocaleScope locale(kLocaleEnglishUs);
    CMessageBoxRecorder boxes(IDOK);
    wchar_t text[] = L"caf\u00E9";
    LRESULT lResult = 0;
    ASSERT_EQ(S_OK, m_spShowUI->ShowMessage(m_hWnd, text, nullptr, MB_OK, nullptr, 0, &lResult));
    ASSERT_EQ(1u, boxes.Shown().size());
    EXPECT_EQ("caf\xE9", boxes.Shown()[0].strText);
}

// Keys as they stand when the browser asks: the letter keys' asynchronous state comes
// from real keyboard input; the Control key's state is this thread's, set here, so that
// it does not depend on which window of the test machine has the focus.
class CKeysDown {
  public:
    // Each key is both injected as input, for the asynchronous state, and marked in this thread's
    // key table, where the high bit 0x80 means down. The state is saved first so that the
    // destructor can restore it.
    explicit CKeysDown(const std::vector<WORD>& keys) : m_keys(keys)
    {
        GetKeyboardState(m_saved);
        BYTE state[256];
        memcpy(state, m_saved, sizeof(state));
        for (WORD vk : m_keys) {
            Send(vk, 0);
            state[vk] |= 0x80;
        }
        SetKeyboardState(state);
    }
    ~CKeysDown()
    {
        // Keys go up in reverse order, so for Ctrl+O the O is released while Ctrl is still down.
        for (auto it = m_keys.rbegin(); it != m_keys.rend(); ++it)
            Send(*it, KEYEVENTF_KEYUP);
        // Lets this thread take any injected key messages before the saved table goes back;
        // handled later, they would change the key state again.
        PumpUntil([] { return false; }, 20);
        SetKeyboardState(m_saved);
    }

  private:
    static void Send(WORD vk, DWORD dwFlags)
    {
        INPUT in = {};
        in.type = INPUT_KEYBOARD;
        in.ki.wVk = vk;
        in.ki.dwFlags = dwFlags;
        SendInput(1, &in, sizeof(in));
    }
    std::vector<WORD> m_keys;
    BYTE m_saved[256] = {};
};

TEST_F(DocHostTest, CtrlOPAndNAreTakenFromTheBrowser)
{
    // The S_FALSE rows vary the conditions: another letter, a function key, no Ctrl, a key-up or a
    // character message. Taking a key therefore needs Ctrl down, one of O, P and N, and WM_KEYDOWN
    // together.
    struct {
        std::vector<WORD> keys;
        WORD vkMessage;
        UINT message;
        HRESULT expected;
    } cases[] = {
        {{VK_CONTROL, 'O'}, 'O', WM_KEYDOWN, S_OK},  {{VK_CONTROL, 'P'}, 'P', WM_KEYDOWN, S_OK},
        {{VK_CONTROL, 'N'}, 'N', WM_KEYDOWN, S_OK},  {{VK_CONTROL, 'F'}, 'F', WM_KEYDOWN, S_FALSE},
        {{VK_CONTROL}, VK_F5, WM_KEYDOWN, S_FALSE},  {{'P'}, 'P', WM_KEYDOWN, S_FALSE},
        {{VK_CONTROL, 'P'}, 'P', WM_KEYUP, S_FALSE}, {{VK_CONTROL, 'P'}, 'P', WM_CHAR, S_FALSE},
    };
    for (const auto& c : cases) {
        // Lives for one pass of the loop, so its destructor lifts the keys before the next case
        // presses its own.
        CKeysDown down(c.keys);
        // Built by hand and passed straight to the handler, so the pressed keys matter through
        // their state and not through messages.
        MSG msg = {m_hWnd, c.message, c.vkMessage, 0, 0, {0, 0}};
        EXPECT_EQ(c.expected, m_spHandler->TranslateAccelerator(&msg, nullptr, 0))
            << "keys " << c.keys.size() << " message " << std::hex << c.message << " vk " << c.vkMessage;
    }
    // A null message is answered like a key of no interest and must not be dereferenced.
    EXPECT_EQ(S_FALSE, m_spHandler->TranslateAccelerator(nullptr, nullptr, 0));
}

} // namespace
