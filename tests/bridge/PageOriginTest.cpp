// Which addresses are the program's own pages.
#include <gtest/gtest.h>

#include <string>

#include "shell/PageOrigin.h"
#include "tests/doubles/FakeHtmlDocument.h"
#include "tests/support/TestFiles.h"

namespace {

// Checks which addresses count as the program's own pages, which may be navigated to, and how a
// document is judged by the address it was created with. The helpers here respell the running test
// program's path, in upper case or with slashes and %20, and the table expects the same verdict
// for each spelling. Near misses, such as a longer file name or a path that climbs out with "..",
// must be refused.
std::wstring Replace(std::wstring s, const std::wstring& from, const std::wstring& to)
{
    // The search resumes behind the inserted text, so a replacement that contains the searched
    // text is not replaced again. An empty search text would match forever.
    for (size_t at = s.find(from); at != std::wstring::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

std::wstring Upper(std::wstring s)
{
    CharUpperBuffW(&s[0], static_cast<DWORD>(s.size()));
    return s;
}

TEST(PageOrigin, OwnPagesAreTheResourcesOfTheProgramsOwnModule)
{
    const std::wstring module = testing_support::TestProgramPathW();
    const std::wstring own = L"res://" + module + L"/index_NVQK.htm";
    // The two verdicts differ only for about:blank, which may be shown but is not an own page. The
    // module path without a resource name fails both.
    struct {
        std::wstring url;
        bool bOwn;
        bool bAllowed;
    } cases[] = {
        {own, true, true},
        {L"res://" + module + L"/main.htm#", true, true},
        {Upper(own), true, true},
        {L"res://" + Replace(Replace(module, L"\\", L"/"), L" ", L"%20") + L"/main.htm", true, true},
        {L"res://" + module + L"/23/TW.JS", true, true},
        {L"res://" + module + L"/../evil.dll/page.htm", false, false},
        {L"res://" + module + L".old/page.htm", false, false},
        {L"res://" + module, false, false},
        {L"res://c:\\windows\\system32\\shdoclc.dll/navcancl.htm", false, false},
        {L"http://www.morvale-bank.example/pqwzlcms/S101_21/index.htm", false, false},
        {L"file://" + module, false, false},
        {L"about:blank", false, true},
        {L"ABOUT:BLANK", false, true},
        {L"about:blank#x", false, false},
        {L"", false, false},
    };
    for (const auto& c : cases) {
        // The narrowing serves the failure message only; the check itself uses the wide text.
        EXPECT_EQ(c.bOwn, IsOwnPageUrl(c.url.c_str())) << std::string(c.url.begin(), c.url.end());
        EXPECT_EQ(c.bAllowed, IsAllowedNavigation(c.url.c_str())) << std::string(c.url.begin(), c.url.end());
    }
    EXPECT_FALSE(IsOwnPageUrl(nullptr));
    EXPECT_FALSE(IsAllowedNavigation(nullptr));
}

TEST(PageOrigin, DocumentsAreJudgedByTheirAddress)
{
    // No fixture does this here. The inner scope releases the documents and the script object
    // before OLE is closed.
    ASSERT_TRUE(SUCCEEDED(OleInitialize(nullptr)));
    {
        const std::wstring own = L"res://" + testing_support::TestProgramPathW() + L"/index_NVQK.htm";
        CComPtr<CFakeHtmlDocument> ownDoc = CFakeHtmlDocument::Create(own.c_str(), L"var a;");
        CComPtr<CFakeHtmlDocument> foreignDoc = CFakeHtmlDocument::Create(L"http://evil.example/", L"var a;");
        ASSERT_TRUE(ownDoc && foreignDoc);
        EXPECT_TRUE(IsOwnPageDocument(ownDoc));
        EXPECT_FALSE(IsOwnPageDocument(foreignDoc));
        EXPECT_FALSE(IsOwnPageDocument(nullptr));
        // A dispatch object that is no HTML document.
        CComPtr<IDispatch> script;
        ASSERT_EQ(S_OK, ownDoc->get_Script(script.Receive()));
        // With no document there is no address to judge, so the answer is no, even though the
        // script belongs to an own page.
        EXPECT_FALSE(IsOwnPageDocument(script));
        ownDoc->Close();
        foreignDoc->Close();
    }
    OleUninitialize();
}

} // namespace
