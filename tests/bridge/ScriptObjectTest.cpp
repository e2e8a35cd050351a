// window.external as the page's script sees it (real JScript), and its automation
// answers as the browser calls them.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <dispex.h>

#include "doubles/MessageBoxRecorder.h"
#include "tests/bridge/BridgeDialog.h"

namespace {

// The page side of the protocol, as the pages call it.
const wchar_t kPageScript[] = LR"(
    function isDetector(name) {
        try { return window.external[name] ? "true" : "false"; } catch (e) { return "error"; }
    }
    function run(n) { return window.external.QAVSysCall(n, "name"); }
    function describe(v) { return typeof v + ":" + String(v); }
)";

class ScriptObject : public BridgeDialogTest {};

TEST_F(ScriptObject, PresenceTestIsTrueAndCaseSensitive)
{
    Open();
    CComPtr<CFakeHtmlDocument> page = ShowPage(kPageScript);
    ASSERT_TRUE(page);
    EXPECT_EQ(L"boolean:true", page->Eval(L"describe(window.external.QAVSysCall)"));
    EXPECT_EQ(L"true", page->Eval(L"isDetector('QAVSysCall')"));
    for (const wchar_t* name : {L"qavsyscall", L"QAVSYSCALL", L"QavSysCall", L"QAVSysCal", L"QAVSysCallX"})
        EXPECT_NE(L"true", page->Eval((std::wstring(L"isDetector('") + name + L"')").c_str())) << name;
    page->Close();
}

TEST_F(ScriptObject, NamesAreKnownExactly)
{
    struct {
        std::vector<const wchar_t*> names;
        HRESULT hr;
        std::vector<DISPID> ids;
    } cases[] = {
        {{L"QAVSysCall"}, S_OK, {1}},
        {{L"qavsyscall"}, DISP_E_UNKNOWNNAME, {DISPID_UNKNOWN}},
        {{L"QAVSysCall", L"other"}, DISP_E_UNKNOWNNAME, {1, DISPID_UNKNOWN}},
        {{L""}, DISP_E_UNKNOWNNAME, {DISPID_UNKNOWN}},
    };
    for (const auto& c : cases) {
        std::vector<LPOLESTR> names;
        for (const wchar_t* n : c.names)
            names.push_back(const_cast<LPOLESTR>(n));
        std::vector<DISPID> ids(names.size(), 77);
        EXPECT_EQ(c.hr, m_scriptObject.GetIDsOfNames(IID_NULL, names.data(), static_cast<UINT>(names.size()),
                                                     0, ids.data()));
        EXPECT_EQ(c.ids, ids);
    }
}

TEST_F(ScriptObject, IsABareDispatchObjectThatCountingNeverDestroys)
{
    CComPtr<IUnknown> unknown;
    ASSERT_EQ(S_OK, m_scriptObject.QueryInterface(IID_IUnknown, unknown.ReceiveVoid()));
    EXPECT_EQ(static_cast<IUnknown*>(&m_scriptObject), unknown.Get());
    EXPECT_EQ(1, m_scriptObject.GetRefCount());
    unknown.Release();
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(E_NOINTERFACE, m_scriptObject.QueryInterface(__uuidof(IDispatchEx), &p));
    EXPECT_EQ(nullptr, p);
    EXPECT_EQ(0, m_scriptObject.GetRefCount());
    // The object outlives its count.
    EXPECT_EQ(static_cast<ULONG>(-1), m_scriptObject.Release());
    EXPECT_EQ(0u, m_scriptObject.AddRef());

    UINT n = 5;
    EXPECT_EQ(E_NOTIMPL, m_scriptObject.GetTypeInfoCount(&n));
    ITypeInfo* info = nullptr;
    EXPECT_EQ(E_NOTIMPL, m_scriptObject.GetTypeInfo(0, 0, &info));

    // Another dispatch id touches nothing.
    VARIANT result;
    V_VT(&result) = VT_I4;
    V_I4(&result) = 42;
    DISPPARAMS none = {nullptr, nullptr, 0, 0};
    EXPECT_EQ(S_OK, m_scriptObject.Invoke(2, IID_NULL, 0, DISPATCH_METHOD | DISPATCH_PROPERTYGET, &none,
                                          &result, nullptr, nullptr));
    EXPECT_EQ(VT_I4, V_VT(&result));
    EXPECT_EQ(42, V_I4(&result));
}

// The command number in the first argument, through real JScript: the answer the page
// gets and the operation that runs.
TEST_F(ScriptObject, CommandNumbersAndTheirAnswers)
{
    CBridgeDlg& dlg = Open();
    CComPtr<CFakeHtmlDocument> page = ShowPage(kPageScript);
    ASSERT_TRUE(page);
    struct {
        const wchar_t* arg;
        const wchar_t* answer;
        const char* op; // null: no operation
    } cases[] = {
        {L"2", L"string:", "op:2"},
        {L"2.7", L"string:", "op:2"},       // truncated toward zero
        {L"1", L"string:PARM ERR", "op:1"}, // the environment summary runs all the same
        {L"5.9", L"string:PARM ERR", "op:5"},
        {L"-0.5", L"string:PARM ERR", nullptr},
        {L"'2'", L"string:PARM ERR", nullptr}, // a text is no command number
        {L"true", L"string:PARM ERR", nullptr},
        {L"NaN", L"string:PARM ERR", nullptr},
        {L"4294967298", L"string:PARM ERR", nullptr}, // beyond int: not 2
        {L"-Infinity", L"string:PARM ERR", nullptr},
        {L"7", L"string:PARM ERR", nullptr},
        {L"null", L"string:PARM ERR", nullptr},
    };
    int nDone = 0;
    for (const auto& c : cases) {
        const size_t nBefore = dlg.Trace().size();
        EXPECT_EQ(c.answer, page->Eval((std::wstring(L"describe(run(") + c.arg + L"))").c_str())) << c.arg;
        ASSERT_TRUE(dlg.WaitForCommandsDone(++nDone)) << c.arg;
        const std::vector<std::string> trace = dlg.Trace();
        std::vector<std::string> added(trace.begin() + static_cast<long>(nBefore), trace.end());
        std::vector<std::string> expected;
        if (c.op)
            expected.push_back(c.op);
        expected.push_back("post");
        EXPECT_EQ(expected, added) << c.arg;
    }
    page->Close();
}

TEST(ScriptObjectCommandNumber, ConversionTable)
{
    struct {
        VARTYPE vt;
        double d;
        LONG n;
        int expected;
    } cases[] = {
        {VT_I4, 0, 3, 3},
        {VT_I4, 0, -7, -7},
        {VT_R8, 2.7, 0, 2},
        {VT_R8, -2.7, 0, -2},
        {VT_R8, 2147483647.9, 0, 2147483647},
        {VT_R8, -2147483648.5, 0, -2147483647 - 1},
        {VT_R8, 2147483648.0, 0, 0},
        {VT_R8, -2147483649.0, 0, 0},
        {VT_R8, std::numeric_limits<double>::quiet_NaN(), 0, 0},
        {VT_R8, std::numeric_limits<double>::infinity(), 0, 0},
        {VT_I2, 0, 2, 0},
        {VT_R4, 0, 0, 0},
        {VT_EMPTY, 0, 0, 0},
    };
    for (const auto& c : cases) {
        VARIANT v;
        VariantInit(&v);
        V_VT(&v) = c.vt;
        if (c.vt == VT_R8)
            V_R8(&v) = c.d;
        else if (c.vt == VT_I4)
            V_I4(&v) = c.n;
        else if (c.vt == VT_I2)
            V_I2(&v) = static_cast<SHORT>(c.n);
        else if (c.vt == VT_R4)
            V_R4(&v) = 2.0f;
        EXPECT_EQ(c.expected, SysCallCommandNumber(v)) << c.vt << " " << c.d << " " << c.n;
    }
}

// The arguments array of one element, with no readable memory right before or after
// it: reading an argument that was not passed would fault.
class CGuardedArgs {
  public:
    CGuardedArgs()
    {
        SYSTEM_INFO si;
        GetSystemInfo(&si);
        m_nPage = si.dwPageSize;
        m_p = static_cast<BYTE*>(VirtualAlloc(nullptr, 3 * m_nPage, MEM_RESERVE, PAGE_NOACCESS));
        VirtualAlloc(m_p + m_nPage, m_nPage, MEM_COMMIT, PAGE_READWRITE);
    }
    ~CGuardedArgs() { VirtualFree(m_p, 0, MEM_RELEASE); }
    // At the start of the page: the element before it lies in the guard.
    VARIANT* AtStart() { return reinterpret_cast<VARIANT*>(m_p + m_nPage); }
    // At the end of the page: the element after it lies in the guard.
    VARIANT* AtEnd() { return reinterpret_cast<VARIANT*>(m_p + 2 * m_nPage) - 1; }

  private:
    BYTE* m_p = nullptr;
    DWORD m_nPage = 0;
};

TEST_F(ScriptObject, FewerArgumentsThanTwoReadOnlyWhatWasPassed)
{
    CBridgeDlg& dlg = Open();
    CComPtr<CFakeHtmlDocument> page = ShowPage(L"var a;");
    ASSERT_TRUE(page);
    CGuardedArgs guarded;
    int nDone = 0;
    for (VARIANT* pArg : {guarded.AtStart(), guarded.AtEnd()}) {
        VariantInit(pArg);
        V_VT(pArg) = VT_I4;
        V_I4(pArg) = 2;
        DISPPARAMS one = {pArg, nullptr, 1, 0};
        VARIANT result;
        VariantInit(&result);
        ASSERT_EQ(S_OK,
                  m_scriptObject.Invoke(1, IID_NULL, 0, DISPATCH_METHOD, &one, &result, nullptr, nullptr));
        EXPECT_EQ(VT_BSTR, V_VT(&result));
        VariantClear(&result);
        ASSERT_TRUE(dlg.WaitForCommandsDone(++nDone));
    }
    EXPECT_EQ(2, dlg.Count("op:2"));

    // No arguments at all: an unknown command.
    DISPPARAMS none = {nullptr, nullptr, 0, 0};
    VARIANT result;
    VariantInit(&result);
    ASSERT_EQ(S_OK, m_scriptObject.Invoke(1, IID_NULL, 0, DISPATCH_METHOD, &none, &result, nullptr, nullptr));
    ASSERT_EQ(VT_BSTR, V_VT(&result));
    EXPECT_STREQ(L"PARM ERR", V_BSTR(&result));
    VariantClear(&result);
    ASSERT_EQ(S_OK,
              m_scriptObject.Invoke(1, IID_NULL, 0, DISPATCH_METHOD, nullptr, nullptr, nullptr, nullptr));
    ASSERT_TRUE(dlg.WaitForCommandsDone(nDone + 2));
    EXPECT_EQ(2, dlg.Count("op:2"));
    page->Close();
}

// No page document to bind: the dispatcher refuses. A call that carries the property-get
// bit (as the script engine's method calls do) then yields the boolean 1.
TEST_F(ScriptObject, RefusedCallYieldsTheBooleanOfThePropertyGetBit)
{
    CMessageBoxRecorder boxes;
    CBridgeDlg& dlg = Open();
    // The page exists for its script only: the browser's own document (none here) is
    // what the dispatcher binds.
    CComPtr<CFakeHtmlDocument> page = CFakeHtmlDocument::Create(L"res://x/y.htm", kPageScript, External());
    ASSERT_TRUE(page);
    EXPECT_EQ(L"boolean:true", page->Eval(L"describe(run(2))"));

    DISPPARAMS none = {nullptr, nullptr, 0, 0};
    struct {
        WORD wFlags;
        VARTYPE vt;
    } cases[] = {{DISPATCH_METHOD | DISPATCH_PROPERTYGET, VT_BOOL}, {DISPATCH_METHOD, VT_EMPTY}};
    for (const auto& c : cases) {
        VARIANT result;
        V_VT(&result) = VT_I4; // the object initialises what it is given
        ASSERT_EQ(S_OK, m_scriptObject.Invoke(1, IID_NULL, 0, c.wFlags, &none, &result, nullptr, nullptr));
        EXPECT_EQ(c.vt, V_VT(&result)) << c.wFlags;
        if (c.vt == VT_BOOL) {
            EXPECT_EQ(1, V_BOOL(&result)) << "1, not -1";
        }
    }
    PumpUntil([] { return false; }, 100);
    EXPECT_TRUE(dlg.Trace().empty()) << "nothing runs";
    ASSERT_EQ(3u, boxes.Shown().size());
    EXPECT_EQ("js.SetDocument() failed.", boxes.Shown()[0].strText);
    page->Close();
}

} // namespace
