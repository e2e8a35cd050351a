// The page-script caller against real JScript.
#include <gtest/gtest.h>

#include "shell/JsCall.h"
#include "tests/support/ThreadLocale.h"
#include "tests/doubles/FakeHtmlDocument.h"

namespace {

// Drives CJsCall against scripts running in fake HTML documents and reads the outcome back from
// the script. In the fixture's tests OpenPage creates a page, usually the recorder, and binds it
// unless told otherwise; a test then calls through CallJScript and asks the page with Eval what
// arrived, so a true return is not the only evidence. Tests that need frames, a page without a
// script object or an exact reference count build their own documents. OLE stays initialised for
// as long as the fixture's tests hold a document.
const wchar_t kPage[] = L"res://page/index.htm";

// Records every call of ReceiveMsgFromC as "a|b|c" and the number of arguments it got.
const wchar_t kRecorderScript[] = LR"(
    var calls = [];
    function ReceiveMsgFromC() {
        var parts = [];
        for (var i = 0; i < arguments.length; i++) parts.push(arguments[i]);
        calls.push(arguments.length + ":" + parts.join("|"));
        return "seen";
    }
    function Fails() { throw new Error("page failure"); }
)";

class JsCallTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(SUCCEEDED(OleInitialize(nullptr))); }
    void TearDown() override
    {
        // The fixture's members are destroyed only after TearDown returns, so both references to
        // the page are dropped here, before OLE shuts down. The caller lets go first, then the
        // page is closed and released.
        m_js.ReleaseDocument();
        // Null in tests that build their own documents instead of calling OpenPage.
        if (m_doc)
            m_doc->Close();
        m_doc.Release();
        OleUninitialize();
    }

    // The page (the recorder unless told otherwise), bound to m_js unless told not to.
    void OpenPage(const wchar_t* pszScript = kRecorderScript, bool bBind = true)
    {
        m_doc = CFakeHtmlDocument::Create(kPage, pszScript);
        ASSERT_TRUE(m_doc);
        if (bBind) {
            ASSERT_TRUE(m_js.SetDocument(m_doc));
        }
    }

    static CStringArray Args(std::initializer_list<const char*> texts)
    {
        CStringArray a;
        for (const char* t : texts)
            a.Add(t);
        return a;
    }

    CJsCall m_js;
    CComPtr<CFakeHtmlDocument> m_doc;
};

TEST_F(JsCallTest, ArgumentsReachTheFunctionInArrayOrder)
{
    OpenPage();
    CJsCall& js = m_js;
    CFakeHtmlDocument* doc = m_doc;

    // An empty array has to become a call without arguments, recorded as "0:", not a call with one
    // empty text, which would be "1:".
    EXPECT_TRUE(js.CallJScript("ReceiveMsgFromC", Args({})));
    EXPECT_TRUE(js.CallJScript("ReceiveMsgFromC", Args({"a", "b", "c"})));
    EXPECT_TRUE(js.CallJScript("ReceiveMsgFromC", Args({"CheckAll", "HOST0", "未插入USBKey"})));

    EXPECT_EQ(L"3", doc->Eval(L"calls.length"));
    EXPECT_EQ(L"0:", doc->Eval(L"calls[0]"));
    EXPECT_EQ(L"3:a|b|c", doc->Eval(L"calls[1]"));
    // Narrow texts are code page 936: the script sees the Chinese characters.
    EXPECT_EQ(L"3:CheckAll|HOST0|\u672A\u63D2\u5165USBKey", doc->Eval(L"calls[2]"));
}

// Arguments convert in the thread's code page.
TEST_F(JsCallTest, ArgumentsConvertInTheThreadsCodePage)
{
    OpenPage();
    // Has to be in force during the call, since the conversion happens there. In the Western code
    // page byte E9 is U+00E9, decimal 233; in 936 it would be a lead byte.
    CThreadLocaleScope locale(kLocaleEnglishUs);
    EXPECT_TRUE(m_js.CallJScript("ReceiveMsgFromC", Args({"caf\xE9"})));
    // The record is "1:caf" plus the accented letter: index 0 is the count, 1 the colon, 2 to 4
    // are "caf", so 5 is the converted byte.
    EXPECT_EQ(L"233", m_doc->Eval(L"String(calls[0].charCodeAt(5))")) << m_doc->Eval(L"calls[0]");
}

TEST_F(JsCallTest, ResultVariantReceivesTheFunctionsValue)
{
    OpenPage();
    CJsCall& js = m_js;
    VARIANT result;
    VariantInit(&result);
    ASSERT_TRUE(js.CallJScript("ReceiveMsgFromC", Args({"x"}), &result));
    ASSERT_EQ(VT_BSTR, V_VT(&result));
    EXPECT_STREQ(L"seen", V_BSTR(&result));
    // The returned string belongs to the caller, so it is freed here, after the last look at it.
    VariantClear(&result);
}

TEST_F(JsCallTest, FailuresAreFalseWithoutSideEffects)
{
    OpenPage(kRecorderScript, false);
    CJsCall& js = m_js;
    CFakeHtmlDocument* doc = m_doc;
    // Nothing bound yet: a triple before the page's first command is lost.
    EXPECT_FALSE(js.CallJScript("ReceiveMsgFromC", Args({"a"})));

    ASSERT_TRUE(js.SetDocument(doc));
    EXPECT_FALSE(js.CallJScript("NoSuchFunction", Args({"a"})));
    EXPECT_FALSE(js.CallJScript("Fails", Args({})));
    // The page did run this function; its exception has to surface as a false return with an error
    // text left behind.
    EXPECT_FALSE(js.GetError().IsEmpty());
    // Neither the unbound call nor the two failed ones reached the recorder.
    EXPECT_EQ(L"0", doc->Eval(L"calls.length"));
}

TEST_F(JsCallTest, SetDocumentKeepsTheOldBindingForNullAndDropsItForOtherObjects)
{
    OpenPage();
    CJsCall& js = m_js;
    CFakeHtmlDocument* doc = m_doc;

    // Null is refused without touching the binding, which the next call proves by still reaching
    // the page.
    EXPECT_FALSE(js.SetDocument(nullptr));
    EXPECT_TRUE(js.CallJScript("ReceiveMsgFromC", Args({"still bound"})));

    // The script engine's global object is a dispatch object but no HTML document.
    CComPtr<IDispatch> notADocument;
    ASSERT_EQ(S_OK, doc->get_Script(notADocument.Receive()));
    EXPECT_FALSE(js.SetDocument(notADocument));
    // Unlike null, an object of the wrong kind clears the binding, so later calls cannot go to the
    // old page.
    EXPECT_EQ(nullptr, js.GetDocument());
    EXPECT_FALSE(js.CallJScript("ReceiveMsgFromC", Args({"unbound"})));
    // Only the "still bound" call was recorded.
    EXPECT_EQ(L"1", doc->Eval(L"calls.length"));
}

TEST_F(JsCallTest, SetDocumentHoldsOneReference)
{
    CComPtr<CFakeHtmlDocument> doc = CFakeHtmlDocument::Create(kPage, L"var x = 1;");
    ASSERT_TRUE(doc);
    // Release returns the remaining count, so an AddRef and Release pair reads it without changing
    // it.
    doc->AddRef();
    const ULONG before = doc->Release();
    {
        CJsCall js;
        ASSERT_TRUE(js.SetDocument(doc));
        doc->AddRef();
        // One more than before: the binding owns exactly one reference, which the end of this
        // scope gives back.
        EXPECT_EQ(before + 1, doc->Release());
    }
    doc->AddRef();
    EXPECT_EQ(before, doc->Release());
    doc->Close();
}

// Dotted names walk the frames: "frame1.fn" is fn of the document in frame1.
TEST_F(JsCallTest, DottedNamesFindFunctionsInFrames)
{
    CComPtr<CFakeHtmlDocument> top =
        CFakeHtmlDocument::Create(kPage, L"var where = ''; function fn(){ where = 'top'; }");
    CComPtr<CFakeHtmlDocument> frame1 =
        CFakeHtmlDocument::Create(L"res://page/main.htm", L"var got = ''; function fn(a, b){ got = a + b; }");
    CComPtr<CFakeHtmlDocument> inner =
        CFakeHtmlDocument::Create(L"res://page/inner.htm", L"var hit = 0; function deep(){ hit++; }", nullptr,
                                  CFakeHtmlDocument::NoFrames);
    ASSERT_TRUE(top && frame1 && inner);
    top->AddFrame(L"frame1", frame1);
    frame1->AddFrame(L"inner", inner);
    CJsCall js;
    ASSERT_TRUE(js.SetDocument(top));

    // Both documents define fn, so the two checks below show which one ran: frame1 joins "x" and
    // "y" to "xy", while the top page's marker stays empty.
    EXPECT_TRUE(js.CallJScript("frame1.fn", Args({"x", "y"})));
    EXPECT_EQ(L"xy", frame1->Eval(L"got"));
    EXPECT_EQ(L"", top->Eval(L"where"));

    // Each name before the last dot is one step down, here top to frame1 to inner.
    EXPECT_TRUE(js.CallJScript("frame1.inner.deep", Args({})));
    EXPECT_EQ(L"1", inner->Eval(L"hit"));

    struct {
        const char* name;
    } unknown[] = {
        {"nope.fn"},             // no such frame
        {"frame1.nothere"},      // frame found, no such function
        {"frame1.inner.x.deep"}, // inner has no frames collection: the last step skipped a name
    };
    for (const auto& c : unknown)
        EXPECT_FALSE(js.CallJScript(c.name, Args({}))) << c.name;

    CComPtr<IDispatch> script;
    DISPID dispid = 0;
    // The lookup alone, without a call: it hands out the script object that owns the function.
    EXPECT_TRUE(js.GetJScript("frame1.fn", script, dispid));
    EXPECT_TRUE(script);

    frame1->Close();
    inner->Close();
    top->Close();
}

TEST_F(JsCallTest, DocumentWithoutScriptObjectGivesFalse)
{
    CComPtr<CFakeHtmlDocument> doc =
        CFakeHtmlDocument::Create(kPage, L"function fn(){}", nullptr, CFakeHtmlDocument::NoScript);
    ASSERT_TRUE(doc);
    CJsCall js;
    // Binding succeeds without a script object; the lack shows only when a function is called.
    ASSERT_TRUE(js.SetDocument(doc));
    EXPECT_FALSE(js.CallJScript("fn", CStringArray()));
    doc->Close();
}

TEST(JsCallErrorText, SystemTextOrFallback)
{
    CJsCall js;
    EXPECT_FALSE(js.GetSystemErrorMessage(E_OUTOFMEMORY).IsEmpty());
    EXPECT_STRNE("FormatMessage Native Error", js.GetSystemErrorMessage(E_OUTOFMEMORY));
    // A code with no system message gets the fixed text instead of an empty one.
    EXPECT_STREQ("FormatMessage Native Error", js.GetSystemErrorMessage(static_cast<HRESULT>(0xA0BCDEF1)));
}

} // namespace
