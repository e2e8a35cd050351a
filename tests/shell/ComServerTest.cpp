// The COM class, its class factory and the COM module, in process: the protocol
// operations' results, the test file read, the dispatch part served from the type
// library, the type library itself, lock counting and the object map's class objects.
// The test program carries the program's resources, so its type library is the
// program's.
#include <windows.h>
#include <urlmon.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "doubles/MessageBoxRecorder.h"
#include "framework/ComInit.h"
#include "framework/ClassFactory.h"
#include "framework/ComPtr.h"
#include "framework/MessageBox.h"
#include "shell/QAVModule.h"
#include "shell/QAVProtocol.h"
#include "support/TestFiles.h"

using namespace testing_support;

namespace {

// Ids as the type library and the registry must carry them.
GUID Guid(const wchar_t* psz)
{
    // The parse result is not checked, so the literals below must be well formed, braces included.
    // The cast only satisfies headers that declare the parameter without const.
    GUID g = {};
    CLSIDFromString(const_cast<wchar_t*>(psz), &g);
    return g;
}
// These ids are spelled out as text here, so comparing them with the program's own constants in
// IdsOfTheProgramMatchTheLibrary sets two separate sources against each other.
const GUID kLibId = Guid(L"{04639EC2-DD2D-4319-B385-B24A59BF0D40}");
const GUID kClsid = Guid(L"{76E04540-7128-4CA9-A02F-9ADA30DFD797}");
const GUID kIid = Guid(L"{B40EBA28-96C7-4A43-A079-5EA7E74BBD9B}");
const GUID kStdOleLibId = Guid(L"{00020430-0000-0000-C000-000000000046}");

std::string TypeInfoName(ITypeInfo* pInfo, std::wstring* pDoc = nullptr)
{
    BSTR name = nullptr, doc = nullptr;
    if (FAILED(pInfo->GetDocumentation(MEMBERID_NIL, &name, &doc, nullptr, nullptr)))
        return "<none>";
    // A null BSTR is a valid way to say "empty", but std::wstring cannot be built from a null
    // pointer.
    const std::wstring w = name ? name : L"";
    if (pDoc)
        *pDoc = doc ? doc : L"";
    // GetDocumentation passes ownership of both strings to the caller. SysFreeString accepts null,
    // so a missing one needs no check.
    SysFreeString(name);
    SysFreeString(doc);
    return std::string(w.begin(), w.end());
}

// A new object through the class factory, as an outside client gets one.
CComPtr<IUnknown> NewObject()
{
    CComPtr<IClassFactory> spFactory;
    // EXPECT is used because ASSERT returns without a value and so compiles only in void
    // functions. After a failure the caller gets an empty pointer and has to test it before use.
    EXPECT_EQ(S_OK,
              CComClassFactory<CQAVProtocol>::GetClassObject(IID_IClassFactory, spFactory.ReceiveVoid()));
    CComPtr<IUnknown> spObject;
    if (spFactory) {
        EXPECT_EQ(S_OK, spFactory->CreateInstance(nullptr, IID_IUnknown, spObject.ReceiveVoid()));
    }
    return spObject;
}

template <class I> CComPtr<I> As(IUnknown* p, REFIID riid)
{
    CComPtr<I> sp;
    EXPECT_EQ(S_OK, p->QueryInterface(riid, sp.ReceiveVoid()));
    return sp;
}

// Gives each test initialized COM and checks that the test leaves the module's lock count as it
// found it. TearDown runs after the test body has ended, so the body's local smart pointers have
// already released their objects by then.
class ComObjectTest : public ::testing::Test {
  protected:
    // A fatal failure here makes googletest skip the test body, so no test runs without COM.
    void SetUp() override { ASSERT_TRUE(m_com.Succeeded()); }
    void TearDown() override
    {
        EXPECT_EQ(m_nLocksBefore, _AtlModule.GetLockCount()) << "every lock given back";
    }

    CComInitGuard m_com;
    // The count belongs to the whole process, so the tests compare with this starting value and
    // not with zero. A new fixture is built for each test, which renews the value.
    const LONG m_nLocksBefore = _AtlModule.GetLockCount();
};

} // namespace

TEST_F(ComObjectTest, ProtocolOperationsAnswerAsTabled)
{
    CComPtr<IUnknown> spObject = NewObject();
    ASSERT_TRUE(spObject);
    CComPtr<IInternetProtocol> spProtocol = As<IInternetProtocol>(spObject, IID_IInternetProtocol);
    CComPtr<IInternetProtocolInfo> spInfo = As<IInternetProtocolInfo>(spObject, IID_IInternetProtocolInfo);
    ASSERT_TRUE(spProtocol && spInfo);

    // The capacity is given in characters (64) to ParseUrl and CombineUrl, but in bytes to
    // QueryInfo, where sizeof(buffer) is 128.
    wchar_t buffer[64] = {};
    DWORD n = 0;
    LARGE_INTEGER move = {};
    ULARGE_INTEGER pos = {};
    // The calls happen while the table is being built. A braced list is evaluated from left to
    // right, so Start comes before Continue, Abort and Terminate, and reordering the rows reorders
    // the calls. The results are compared only afterwards, so one wrong answer does not keep the
    // other operations from being called.
    struct Case {
        const char* op;
        HRESULT hr;
        HRESULT expected;
    } const cases[] = {
        {"Start", spProtocol->Start(L"qav://x", nullptr, nullptr, 0, 0), S_OK},
        {"Continue", spProtocol->Continue(nullptr), S_OK},
        {"Abort", spProtocol->Abort(E_ABORT, 0), S_OK},
        {"Terminate", spProtocol->Terminate(0), S_OK},
        {"Suspend", spProtocol->Suspend(), E_NOTIMPL},
        {"Resume", spProtocol->Resume(), E_NOTIMPL},
        {"Seek", spProtocol->Seek(move, STREAM_SEEK_SET, &pos), E_NOTIMPL},
        {"LockRequest", spProtocol->LockRequest(0), S_OK},
        {"UnlockRequest", spProtocol->UnlockRequest(), S_OK},
        {"ParseUrl", spInfo->ParseUrl(L"qav://x", PARSE_CANONICALIZE, 0, buffer, 64, &n, 0),
         INET_E_DEFAULT_ACTION},
        {"CombineUrl", spInfo->CombineUrl(L"qav://x/", L"y", 0, buffer, 64, &n, 0), INET_E_DEFAULT_ACTION},
        {"QueryInfo", spInfo->QueryInfo(L"qav://x", QUERY_IS_SAFE, 0, buffer, sizeof(buffer), &n, 0),
         INET_E_DEFAULT_ACTION},
        // Equal or not, two URLs never count as equal; a missing one is a caller's fault.
        {"CompareUrl equal", spInfo->CompareUrl(L"qav://same", L"qav://same", 0), S_FALSE},
        {"CompareUrl different", spInfo->CompareUrl(L"qav://a", L"qav://b", 0), S_FALSE},
        {"CompareUrl empty", spInfo->CompareUrl(L"", L"", 0), S_FALSE},
        {"CompareUrl first missing", spInfo->CompareUrl(nullptr, L"qav://a", 0), E_POINTER},
        {"CompareUrl second missing", spInfo->CompareUrl(L"qav://a", nullptr, 0), E_POINTER},
        {"CompareUrl both missing", spInfo->CompareUrl(nullptr, nullptr, 0), E_POINTER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.op);
        EXPECT_EQ(c.expected, c.hr);
    }
    // Pins the number itself, since the rows above would still pass if the constant had another
    // value on both sides. This is the answer that leaves the request to the default handling of
    // urlmon.
    EXPECT_EQ(static_cast<HRESULT>(0x800C0011), INET_E_DEFAULT_ACTION);
}

TEST_F(ComObjectTest, OneObjectBehindEveryInterfaceAndNoOther)
{
    CComPtr<IUnknown> spObject = NewObject();
    ASSERT_TRUE(spObject);
    const IID served[] = {IID_IUnknown,
                          IID_IDispatch,
                          kIid,
                          IID_IInternetProtocolRoot,
                          IID_IInternetProtocol,
                          IID_IInternetProtocolInfo};
    // COM's identity rule: interface pointers of one object may differ, but asking any of them for
    // IUnknown must give the same address. That address is the only one fit for comparing objects.
    for (const IID& iid : served) {
        CComPtr<IUnknown> spAny;
        // Holding any of these interfaces as IUnknown works because each COM interface starts with
        // the three IUnknown methods.
        ASSERT_EQ(S_OK, spObject->QueryInterface(iid, spAny.ReceiveVoid()));
        CComPtr<IUnknown> spIdentity = As<IUnknown>(spAny, IID_IUnknown);
        EXPECT_EQ(spObject.Get(), spIdentity.Get()) << "one identity";
    }
    const IID refused[] = {IID_IClassFactory, IID_IInternetProtocolEx, IID_IPersist, IID_IMarshal};
    for (const IID& iid : refused) {
        // The pointer starts as a non-null dummy, so finding null afterwards proves that the
        // refusal cleared it. Callers may rely on that and must never see a stale value.
        void* p = reinterpret_cast<void*>(1);
        EXPECT_EQ(E_NOINTERFACE, spObject->QueryInterface(iid, &p));
        EXPECT_EQ(nullptr, p);
    }
    EXPECT_EQ(E_POINTER, spObject->QueryInterface(IID_IUnknown, nullptr));
}

TEST_F(ComObjectTest, EachObjectAndEachServerLockHoldsTheModuleUntilReleased)
{
    // The count runs n with the factory alone, n + 2 with two objects, n + 3 with the server lock,
    // n + 2 after the first object goes, and n again once the server lock and the second object
    // are gone.
    const LONG n = _AtlModule.GetLockCount();
    CComPtr<IClassFactory> spFactory;
    ASSERT_EQ(S_OK,
              CComClassFactory<CQAVProtocol>::GetClassObject(IID_IClassFactory, spFactory.ReceiveVoid()));
    EXPECT_EQ(n, _AtlModule.GetLockCount()) << "the class object holds no lock";

    CComPtr<IUnknown> spFirst, spSecond;
    ASSERT_EQ(S_OK, spFactory->CreateInstance(nullptr, IID_IUnknown, spFirst.ReceiveVoid()));
    ASSERT_EQ(S_OK, spFactory->CreateInstance(nullptr, IID_IInternetProtocol, spSecond.ReceiveVoid()));
    EXPECT_NE(spFirst.Get(), spSecond.Get()) << "a new object for each request";
    EXPECT_EQ(n + 2, _AtlModule.GetLockCount());
    EXPECT_EQ(S_OK, spFactory->LockServer(TRUE));
    EXPECT_EQ(n + 3, _AtlModule.GetLockCount());
    spFirst.Release();
    EXPECT_EQ(n + 2, _AtlModule.GetLockCount());
    EXPECT_EQ(S_OK, spFactory->LockServer(FALSE));
    spSecond.Release();
    EXPECT_EQ(n, _AtlModule.GetLockCount());

    // A non-null outer object is a request for aggregation, which the factory refuses. NewObject
    // supplies a real object for it, and that one is released when the body ends, before TearDown
    // counts.
    CComPtr<IUnknown> spOuter = NewObject();
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(CLASS_E_NOAGGREGATION, spFactory->CreateInstance(spOuter, IID_IUnknown, &p));
    EXPECT_EQ(nullptr, p);
    // The class does not serve this interface, so creation has to fail as a whole. An object left
    // behind by the attempt would keep its module lock and show up in TearDown.
    EXPECT_EQ(E_NOINTERFACE, spFactory->CreateInstance(nullptr, IID_IClassFactory, &p));
    EXPECT_EQ(nullptr, p);
    EXPECT_EQ(E_POINTER, spFactory->CreateInstance(nullptr, IID_IUnknown, nullptr));
}

TEST_F(ComObjectTest, DispatchPartComesFromTheTypeLibraryAndHasNoMembers)
{
    CComPtr<IUnknown> spObject = NewObject();
    ASSERT_TRUE(spObject);
    // Asking by the class's own interface id and holding the result as IDispatch is valid because
    // that interface is dual, so its vtable begins with the IDispatch methods.
    CComPtr<IDispatch> spDispatch = As<IDispatch>(spObject, kIid);
    ASSERT_TRUE(spDispatch);

    UINT nInfo = 0;
    EXPECT_EQ(S_OK, spDispatch->GetTypeInfoCount(&nInfo));
    EXPECT_EQ(1u, nInfo);
    CComPtr<ITypeInfo> spInfo;
    // With a count of 1, index 0 is the only valid one; index 1, tried below, is the first out of
    // range.
    ASSERT_EQ(S_OK, spDispatch->GetTypeInfo(0, 0, spInfo.Receive()));
    TYPEATTR* pAttr = nullptr;
    ASSERT_EQ(S_OK, spInfo->GetTypeAttr(&pAttr));
    EXPECT_TRUE(IsEqualGUID(kIid, pAttr->guid));
    // The attributes are memory of the type info and must go back to the same object. They may not
    // be read after this call.
    spInfo->ReleaseTypeAttr(pAttr);
    CComPtr<ITypeInfo> spNone;
    EXPECT_EQ(DISP_E_BADINDEX, spDispatch->GetTypeInfo(1, 0, spNone.Receive()));

    // A writable array, because LPOLESTR is a pointer to non-const characters and a literal does
    // not convert to it.
    wchar_t name[] = L"Navigate";
    LPOLESTR names[] = {name};
    DISPID id = 0;
    // The id starts at 0, so DISPID_UNKNOWN afterwards shows that the failed lookup wrote its
    // entry.
    EXPECT_EQ(DISP_E_UNKNOWNNAME, spDispatch->GetIDsOfNames(IID_NULL, names, 1, 0, &id));
    EXPECT_EQ(DISPID_UNKNOWN, id);
    // The interface id parameter is reserved and must be IID_NULL. Any other value gets its own
    // error, here and in Invoke, ahead of the answer about the name or member.
    EXPECT_EQ(DISP_E_UNKNOWNINTERFACE, spDispatch->GetIDsOfNames(IID_IDispatch, names, 1, 0, &id));
    DISPPARAMS none = {};
    VARIANT result;
    // A VARIANT has no constructor; without this its type tag would be random stack content.
    VariantInit(&result);
    EXPECT_EQ(DISP_E_MEMBERNOTFOUND,
              spDispatch->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, &none, &result, nullptr, nullptr));
    EXPECT_EQ(DISP_E_UNKNOWNINTERFACE,
              spDispatch->Invoke(1, IID_IDispatch, 0, DISPATCH_METHOD, &none, &result, nullptr, nullptr));
}

TEST(TypeLibrary, OneClassWithAnEmptyDualInterfaceOnTheStandardOleLibrary)
{
    CComPtr<ITypeLib> spLib;
    // REGKIND_NONE loads the library without registering it, so the test leaves the registry
    // alone.
    ASSERT_EQ(S_OK, LoadTypeLibEx(TestProgramPathW().c_str(), REGKIND_NONE, spLib.Receive()));
    TLIBATTR* pLibAttr = nullptr;
    ASSERT_EQ(S_OK, spLib->GetLibAttr(&pLibAttr));
    EXPECT_TRUE(IsEqualGUID(kLibId, pLibAttr->guid));
    EXPECT_EQ(1, pLibAttr->wMajorVerNum);
    EXPECT_EQ(0, pLibAttr->wMinorVerNum);
    EXPECT_EQ(0u, pLibAttr->lcid) << "language neutral";
    EXPECT_EQ(SYS_WIN32, pLibAttr->syskind);
    spLib->ReleaseTLibAttr(pLibAttr);
    BSTR name = nullptr, doc = nullptr;
    // Index -1 asks for the documentation of the library itself; indexes from 0 up would mean its
    // types.
    ASSERT_EQ(S_OK, spLib->GetDocumentation(-1, &name, &doc, nullptr, nullptr));
    EXPECT_STREQ(L"QAVLib", name);
    EXPECT_STREQ(L"QAV 1.0 Type Library", doc);
    SysFreeString(name);
    SysFreeString(doc);
    EXPECT_EQ(2u, spLib->GetTypeInfoCount()) << "the interface and the class";

    CComPtr<ITypeInfo> spClass;
    ASSERT_EQ(S_OK, spLib->GetTypeInfoOfGuid(kClsid, spClass.Receive()));
    std::wstring classDoc;
    EXPECT_EQ("QAVProtocol", TypeInfoName(spClass, &classDoc));
    EXPECT_EQ(L"QAVProtocol Class", classDoc);
    TYPEATTR* pAttr = nullptr;
    ASSERT_EQ(S_OK, spClass->GetTypeAttr(&pAttr));
    EXPECT_EQ(TKIND_COCLASS, pAttr->typekind);
    EXPECT_EQ(1, pAttr->cImplTypes);
    spClass->ReleaseTypeAttr(pAttr);
    INT implFlags = 0;
    EXPECT_EQ(S_OK, spClass->GetImplTypeFlags(0, &implFlags));
    // Compared for equality, not tested as a bit, so the interface is the default one and also
    // neither a source nor restricted.
    EXPECT_EQ(IMPLTYPEFLAG_FDEFAULT, implFlags);
    HREFTYPE ref = 0;
    // A reference handle has meaning only within the type info that issued it. That is why each
    // GetRefTypeInfo call below goes to the same object that filled ref.
    ASSERT_EQ(S_OK, spClass->GetRefTypeOfImplType(0, &ref));
    CComPtr<ITypeInfo> spDefault;
    ASSERT_EQ(S_OK, spClass->GetRefTypeInfo(ref, spDefault.Receive()));

    // The dual interface: its dispatch view, and the vtable view behind it.
    std::wstring ifaceDoc;
    EXPECT_EQ("IQAVProtocol", TypeInfoName(spDefault, &ifaceDoc));
    EXPECT_EQ(L"IQAVProtocol Interface", ifaceDoc);
    ASSERT_EQ(S_OK, spDefault->GetTypeAttr(&pAttr));
    EXPECT_TRUE(IsEqualGUID(kIid, pAttr->guid));
    EXPECT_EQ(TKIND_DISPATCH, pAttr->typekind);
    EXPECT_NE(0, pAttr->wTypeFlags & TYPEFLAG_FDUAL);
    spDefault->ReleaseTypeAttr(pAttr);
    // Index -1 is the special request that leads from the dispatch view of a dual interface to its
    // vtable view.
    ASSERT_EQ(S_OK, spDefault->GetRefTypeOfImplType(static_cast<UINT>(-1), &ref));
    CComPtr<ITypeInfo> spVtable;
    ASSERT_EQ(S_OK, spDefault->GetRefTypeInfo(ref, spVtable.Receive()));
    ASSERT_EQ(S_OK, spVtable->GetTypeAttr(&pAttr));
    EXPECT_EQ(TKIND_INTERFACE, pAttr->typekind);
    // Inherited methods are not part of this count, so 0 holds even though the vtable has the
    // entries of IDispatch.
    EXPECT_EQ(0, pAttr->cFuncs) << "no methods of its own";
    spVtable->ReleaseTypeAttr(pAttr);

    // Derived from IDispatch of the standard OLE library.
    ASSERT_EQ(S_OK, spVtable->GetRefTypeOfImplType(0, &ref));
    CComPtr<ITypeInfo> spBase;
    // For a vtable interface, implemented type 0 is its base, so this handle leads to the parent.
    ASSERT_EQ(S_OK, spVtable->GetRefTypeInfo(ref, spBase.Receive()));
    EXPECT_EQ("IDispatch", TypeInfoName(spBase));
    CComPtr<ITypeLib> spBaseLib;
    UINT index = 0;
    // The name alone would also fit a type called IDispatch in some other library; the id of the
    // containing library settles which one it is.
    ASSERT_EQ(S_OK, spBase->GetContainingTypeLib(spBaseLib.Receive(), &index));
    ASSERT_EQ(S_OK, spBaseLib->GetLibAttr(&pLibAttr));
    EXPECT_TRUE(IsEqualGUID(kStdOleLibId, pLibAttr->guid));
    spBaseLib->ReleaseTLibAttr(pLibAttr);
}

TEST(TypeLibrary, IdsOfTheProgramMatchTheLibrary)
{
    EXPECT_TRUE(IsEqualGUID(kLibId, LIBID_QAVLib));
    EXPECT_TRUE(IsEqualGUID(kClsid, CLSID_QAVProtocol));
    EXPECT_TRUE(IsEqualGUID(kIid, IID_IQAVProtocol));
    EXPECT_STREQ(L"{AF292A48-E8B6-40F3-A619-DD6BC988C08A}", CQAVModule::m_pszAppId);
}

namespace {

// images\test.gif beside the test program, which here is the program's folder.
class TestFileRead : public ComObjectTest {
  protected:
    // The base runs first so that COM is ready. The folder may exist already, so that result is
    // ignored, and a file left by an interrupted run is deleted because one test begins with the
    // file missing.
    void SetUp() override
    {
        ComObjectTest::SetUp();
        CreateDirectoryA(Folder().c_str(), nullptr);
        DeleteFileA(File().c_str());
    }
    // The file has to go first, since RemoveDirectory works only on an empty folder. The base
    // comes last with its lock check.
    void TearDown() override
    {
        DeleteFileA(File().c_str());
        RemoveDirectoryA(Folder().c_str());
        ComObjectTest::TearDown();
    }
    static std::string Folder() { return TestProgramDir() + "\\images"; }
    static std::string File() { return Folder() + "\\test.gif"; }

    // Reads in calls of nChunk bytes until the end (or nMaxCalls); the results of every
    // call.
    static std::vector<HRESULT> ReadAll(IInternetProtocol* p, ULONG nChunk, std::string& bytes,
                                        size_t nMaxCalls = 2000)
    {
        // The list includes the call that ended the loop, so its size is the number of S_OK calls
        // plus one. The limit stops a Read that never reports the end; the longest case here needs
        // 1001 calls.
        std::vector<HRESULT> results;
        while (results.size() < nMaxCalls) {
            std::string chunk(nChunk, '\0');
            // A marker value that no read of these sizes would give, so an unchanged count can be
            // told from a written zero.
            ULONG n = 0xDEAD;
            const HRESULT hr = p->Read(&chunk[0], nChunk, &n);
            results.push_back(hr);
            if (hr != S_OK) {
                EXPECT_EQ(0xDEADu, n) << "the count is not written at the end";
                break;
            }
            EXPECT_LE(n, nChunk);
            // Only the first n bytes are file content. With calls of 300 on 1000 bytes the fourth
            // gives 100, and the rest of the chunk is still filler.
            bytes.append(chunk, 0, n);
        }
        return results;
    }
};

} // namespace

TEST_F(TestFileRead, GivesTheBytesInOrderInCallsOfTheAskedSizeThenTheEndEveryTime)
{
    // Multiplying by 7 runs through all 256 byte values, zero included, before repeating, and i /
    // 256 shifts each following block: byte 0 is 0, byte 256 is 1. A swapped, lost or repeated
    // block therefore changes the content.
    std::string content;
    for (int i = 0; i < 1000; ++i)
        content += static_cast<char>(i * 7 + i / 256);
    ASSERT_TRUE(WriteWholeFile(File(), content));
    CMessageBoxRecorder boxes;

    // A short read is still S_OK, and the end is reported only by a call that finds nothing left.
    // Calls of 300 give 300, 300, 300 and 100, then S_FALSE; one call of 4096 gives all 1000
    // bytes, then S_FALSE.
    struct Case {
        ULONG nChunk;
        size_t nCalls; // S_OK calls before the first S_FALSE
    } const cases[] = {{1000, 1}, {4096, 1}, {300, 4}, {1, 1000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nChunk);
        // The position lives in the object, so each chunk size needs a new one to start at byte 0.
        CComPtr<IUnknown> spObject = NewObject();
        CComPtr<IInternetProtocol> spProtocol = As<IInternetProtocol>(spObject, IID_IInternetProtocol);
        ASSERT_TRUE(spProtocol);
        std::string bytes;
        const std::vector<HRESULT> results = ReadAll(spProtocol, c.nChunk, bytes);
        ASSERT_EQ(c.nCalls + 1, results.size());
        EXPECT_EQ(S_FALSE, results.back());
        EXPECT_EQ(content, bytes);
        ULONG n = 0xDEAD;
        char b;
        EXPECT_EQ(S_FALSE, spProtocol->Read(&b, 1, &n)) << "the end stays the end";
        EXPECT_EQ(0xDEADu, n);
    }
    // Reaching the end is not an open failure, although both return S_FALSE, so no box may appear.
    EXPECT_TRUE(boxes.Shown().empty());
}

TEST_F(TestFileRead, EachObjectStartsAtTheBeginningAndTheFileIsNotHeldBetweenCalls)
{
    ASSERT_TRUE(WriteWholeFile(File(), "GIF89a-payload"));
    CComPtr<IUnknown> spA = NewObject(), spB = NewObject();
    CComPtr<IInternetProtocol> spFirst = As<IInternetProtocol>(spA, IID_IInternetProtocol);
    CComPtr<IInternetProtocol> spSecond = As<IInternetProtocol>(spB, IID_IInternetProtocol);
    char buffer[6] = {};
    ULONG n = 0;
    // Moves the first object to position 6; the second stays at 0.
    ASSERT_EQ(S_OK, spFirst->Read(buffer, 6, &n));
    EXPECT_EQ("GIF89a", std::string(buffer, n));
    // Closed again: another program may replace the file between two calls.
    ASSERT_TRUE(WriteWholeFile(File(), "0123456789ABCDEF"));
    // Six bytes from position 6 of the new content are "6789AB", which leaves this object at 12.
    ASSERT_EQ(S_OK, spFirst->Read(buffer, 6, &n));
    EXPECT_EQ("6789AB", std::string(buffer, n)) << "goes on at its own position";
    ASSERT_EQ(S_OK, spSecond->Read(buffer, 4, &n));
    EXPECT_EQ("0123", std::string(buffer, n));
    // Shorter than the position now: the end.
    ASSERT_TRUE(WriteWholeFile(File(), "0123"));
    // The file now has 4 bytes. The first object stands at 12, beyond the end, and the second at
    // exactly 4; both count as the end.
    n = 0xDEAD;
    EXPECT_EQ(S_FALSE, spFirst->Read(buffer, 6, &n));
    EXPECT_EQ(0xDEADu, n);
    EXPECT_EQ(S_FALSE, spSecond->Read(buffer, 6, &n));
}

TEST_F(TestFileRead, AFileThatCannotBeOpenedShowsTheFrameworkBoxOnEveryCall)
{
    CMessageBoxRecorder boxes;
    CComPtr<IUnknown> spObject = NewObject();
    CComPtr<IInternetProtocol> spProtocol = As<IInternetProtocol>(spObject, IID_IInternetProtocol);
    char buffer[16];
    ULONG n = 0xDEAD;
    // The return value is the same as at the end of the file, so the recorded box is the only sign
    // that opening failed.
    EXPECT_EQ(S_FALSE, spProtocol->Read(buffer, sizeof(buffer), &n)) << "missing";
    EXPECT_EQ(0xDEADu, n);

    // Open for writing elsewhere: the read, which denies writers, cannot share it.
    ASSERT_TRUE(WriteWholeFile(File(), "GIF89a"));
    // This handle shares both reading and writing, so the refusal can come only from the share
    // mode that Read asks for.
    HANDLE hWriter = CreateFileA(File().c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, hWriter);
    EXPECT_EQ(S_FALSE, spProtocol->Read(buffer, sizeof(buffer), &n)) << "held for writing";
    EXPECT_EQ(0xDEADu, n);
    // Must be closed before the next open, which shares reading only and would fail while a writer
    // exists.
    CloseHandle(hWriter);
    // A reader that shares reading does not stand in the way.
    HANDLE hReader =
        CreateFileA(File().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, hReader);
    // The two failed calls did not move the position: the read starts at byte 0 and gets all 6
    // bytes.
    EXPECT_EQ(S_OK, spProtocol->Read(buffer, sizeof(buffer), &n));
    EXPECT_EQ("GIF89a", std::string(buffer, n));
    CloseHandle(hReader);

    // Two calls failed to open the file and one succeeded, hence two boxes.
    const std::vector<CShownMessageBox> shown = boxes.Shown();
    ASSERT_EQ(2u, shown.size());
    for (const CShownMessageBox& box : shown) {
        EXPECT_EQ("Can not open file.", box.strText);
        EXPECT_EQ(GetAppName().str(), box.strCaption);
        EXPECT_EQ(static_cast<UINT>(MB_OK | MB_ICONEXCLAMATION), box.nType);
    }
}

TEST_F(ComObjectTest, ClassObjectsOfTheMapAreRegisteredOnceAndRevokedOnce)
{
    CComPtr<IClassFactory> spFactory;
    // COM also looks in the registry, so this expects a machine with no in-process server
    // registered for the class.
    EXPECT_EQ(REGDB_E_CLASSNOTREG, CoGetClassObject(kClsid, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                                                    spFactory.ReceiveVoid()));
    // In process only: a local-server registration would answer other test programs.
    ASSERT_EQ(S_OK, _AtlModule.RegisterClassObjects(CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE));
    ASSERT_EQ(S_OK, CoGetClassObject(kClsid, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                                     spFactory.ReceiveVoid()));
    CComPtr<IUnknown> spObject;
    EXPECT_EQ(S_OK, spFactory->CreateInstance(nullptr, IID_IUnknown, spObject.ReceiveVoid()));
    CComPtr<IInternetProtocolInfo> spInfo = As<IInternetProtocolInfo>(spObject, IID_IInternetProtocolInfo);
    ASSERT_TRUE(spInfo);
    EXPECT_EQ(S_FALSE, spInfo->CompareUrl(L"a", L"a", 0));
    // Released by hand so that nothing obtained through the registration outlives it, and so that
    // spFactory is empty when the lookup below receives into it again.
    spInfo.Release();
    spObject.Release();
    spFactory.Release();

    EXPECT_EQ(S_OK, _AtlModule.RevokeClassObjects());
    EXPECT_EQ(REGDB_E_CLASSNOTREG, CoGetClassObject(kClsid, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                                                    spFactory.ReceiveVoid()));
    // Revoking twice is not an error, so shutdown code may call it without knowing whether a
    // registration is still there.
    EXPECT_EQ(S_OK, _AtlModule.RevokeClassObjects()) << "nothing left to revoke";
}

TEST_F(ComObjectTest, GlobalInterfaceTableIsMadeOnceAndKept)
{
    CComPtr<IGlobalInterfaceTable> spFirst, spSecond;
    // Each call gives its caller a reference of its own to the shared table, so both pointers
    // release independently.
    ASSERT_EQ(S_OK, _AtlModule.GetGITPtr(spFirst.Receive()));
    ASSERT_EQ(S_OK, _AtlModule.GetGITPtr(spSecond.Receive()));
    EXPECT_EQ(spFirst.Get(), spSecond.Get());
    CComPtr<IUnknown> spObject = NewObject();
    DWORD dwCookie = 0;
    ASSERT_EQ(S_OK, spFirst->RegisterInterfaceInGlobal(spObject, IID_IUnknown, &dwCookie));
    CComPtr<IUnknown> spBack;
    // Fetched in the apartment that registered it, the object comes back as itself and not as a
    // proxy, which makes the address comparison below valid.
    EXPECT_EQ(S_OK, spSecond->GetInterfaceFromGlobal(dwCookie, IID_IUnknown, spBack.ReceiveVoid()));
    EXPECT_EQ(spObject.Get(), spBack.Get());
    // The table holds a reference until the cookie is revoked. Without this the object would
    // survive the test and TearDown would find its lock.
    EXPECT_EQ(S_OK, spFirst->RevokeInterfaceFromGlobal(dwCookie));
    EXPECT_EQ(E_POINTER, _AtlModule.GetGITPtr(nullptr));
}
