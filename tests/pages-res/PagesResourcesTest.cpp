// The pages as HTML resources of an exe that links concierge_pages, as Concierge.exe
// does: the exe enumerates its own type-23 resources and holds them against ui/.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/TestFiles.h"

namespace {

// The sublanguage sits above the ten bits of the primary language: (2 << 10) | 4 = 2052.
const WORD kChinesePrc = MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED); // 2052
LPCSTR const kHtml = MAKEINTRESOURCEA(23);

std::string Upper(std::string s)
{
    // toupper takes an int that must fit unsigned char; a plain char above 127 could arrive
    // negative.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return (char)toupper(c); });
    return s;
}

std::string Extension(const std::string& name)
{
    // The last dot counts and stays in the result: "a.min.js" gives ".JS". A name without a dot
    // gives an empty string, which no extension list here holds.
    size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : Upper(name.substr(dot));
}

bool IsText(const std::string& name)
{
    std::string ext = Extension(name);
    return ext == ".HTM" || ext == ".JS" || ext == ".CSS";
}

// ui/ files that the program carries, by upper-case name.
std::map<std::string, std::string> UiFiles()
{
    static const std::set<std::string> kExt = {".HTM", ".JS", ".CSS", ".PNG", ".GIF", ".ICO"};
    std::map<std::string, std::string> files;
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA(CONCIERGE_UI_DIR "/*", &fd);
    if (h == INVALID_HANDLE_VALUE) {
        return files;
    }
    do {
        std::string name = fd.cFileName;
        // The upper-case key is what the resource names are compared with; the value keeps the
        // spelling on disk for reading the file.
        if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && kExt.count(Extension(name))) {
            files[Upper(name)] = name;
        }
    } while (FindNextFileA(h, &fd));
    FindClose(h);
    return files;
}

// The system's own conversion of a UTF-8 source to code page 936; fails on a
// character that 936 cannot hold.
bool Utf8To936(const std::string& utf8, std::string* out)
{
    // This call only measures. Malformed UTF-8 gives 0 because of the flag, but so does empty
    // input, hence the separate test for empty below.
    int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), (int)utf8.size(), nullptr, 0);
    if (n <= 0 && !utf8.empty()) {
        return false;
    }
    std::wstring wide(n, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), (int)utf8.size(), &wide[0], n);
    BOOL usedDefault = FALSE;
    // usedDefault turns TRUE when a character had to be replaced by the default one; that is how
    // an unmappable character is noticed.
    int m = WideCharToMultiByte(936, 0, wide.data(), n, nullptr, 0, nullptr, &usedDefault);
    out->assign(m, '\0');
    WideCharToMultiByte(936, 0, wide.data(), n, &(*out)[0], m, nullptr, &usedDefault);
    return !usedDefault;
}

bool Decodes936(const std::string& bytes)
{
    // Empty text is accepted first, since the call returns 0 both for no input and for invalid
    // bytes.
    return bytes.empty() ||
           MultiByteToWideChar(936, MB_ERR_INVALID_CHARS, bytes.data(), (int)bytes.size(), nullptr, 0) > 0;
}

// The edition lines of the script are set by the build; everything else must match.
std::string WithoutEditionLines(const std::string& text)
{
    std::istringstream in(text);
    std::string line, out;
    while (std::getline(in, line)) {
        // rfind from position 0 can match only at the start of the line, so an indented or later
        // mention is kept.
        if (line.rfind("var EDITION_", 0) != 0) {
            out += line + "\n";
        }
    }
    return out;
}

struct Names {
    std::vector<std::string> strings;
    std::vector<ULONG_PTR> ids;
};

BOOL CALLBACK CollectName(HMODULE, LPCSTR, LPSTR name, LONG_PTR param)
{
    // An exception must not unwind through the system's enumeration code; returning FALSE ends the
    // enumeration instead.
    try {
        Names* names = reinterpret_cast<Names*>(param);
        // A resource name is either a small integer stored in the pointer itself or a real string;
        // only the latter may be read as text.
        if (IS_INTRESOURCE(name)) {
            names->ids.push_back((ULONG_PTR)name);
        } else {
            names->strings.push_back(name);
        }
        return TRUE;
    } catch (...) {
        return FALSE;
    }
}

BOOL CALLBACK CollectLanguage(HMODULE, LPCSTR, LPCSTR, WORD lang, LONG_PTR param)
{
    try {
        reinterpret_cast<std::vector<WORD>*>(param)->push_back(lang);
        return TRUE;
    } catch (...) {
        return FALSE;
    }
}

Names HtmlResources()
{
    Names names;
    // A null module means the running exe. The callback is called before this returns, so passing
    // the address of a local is fine.
    EnumResourceNamesA(nullptr, kHtml, CollectName, reinterpret_cast<LONG_PTR>(&names));
    return names;
}

std::string ResourceBytes(LPCSTR name)
{
    HRSRC r = FindResourceExA(nullptr, kHtml, name, kChinesePrc);
    if (!r) {
        return std::string();
    }
    HGLOBAL g = LoadResource(nullptr, r);
    const char* p = static_cast<const char*>(LockResource(g));
    // The length comes from the resource, not from a terminator, so image bytes containing zeros
    // are copied whole. A missing resource and an empty one both come back as an empty string.
    return p ? std::string(p, SizeofResource(nullptr, r)) : std::string();
}

} // namespace

TEST(PagesResources, EveryUiFileIsAnHtmlResourceAndNothingElse)
{
    std::map<std::string, std::string> files = UiFiles();
    // Guards against a wrong directory, where an empty file list would compare with nothing
    // useful.
    ASSERT_GE(files.size(), 50u) << "ui/ not found at " CONCIERGE_UI_DIR;
    Names names = HtmlResources();
    EXPECT_TRUE(names.ids.empty()) << "an HTML resource with a number for a name";
    // Names are taken as stored, without Upper, so they must be held in upper case to equal the
    // file keys.
    std::set<std::string> have(names.strings.begin(), names.strings.end());
    std::set<std::string> want;
    for (const auto& f : files) {
        want.insert(f.first);
    }
    EXPECT_EQ(have, want);
    // The set drops repeats, so 3 names collected with one repeated would give 2 against 3.
    EXPECT_EQ(have.size(), names.strings.size()) << "a name listed twice";
}

TEST(PagesResources, EveryResourceIsChinesePrcOnly)
{
    for (const std::string& name : HtmlResources().strings) {
        std::vector<WORD> langs;
        EnumResourceLanguagesA(nullptr, kHtml, name.c_str(), CollectLanguage,
                               reinterpret_cast<LONG_PTR>(&langs));
        // Comparing the whole list rejects a different language as well as an additional one.
        EXPECT_EQ(langs, std::vector<WORD>{kChinesePrc}) << name;
    }
}

TEST(PagesResources, ContentIsTheSourceInCodePage936)
{
    for (const auto& f : UiFiles()) {
        SCOPED_TRACE(f.second);
        std::string source = testing_support::ReadWholeFile(std::string(CONCIERGE_UI_DIR "/") + f.second);
        std::string held = ResourceBytes(f.first.c_str());
        ASSERT_FALSE(held.empty());
        if (!IsText(f.second)) {
            EXPECT_TRUE(held == source) << "image bytes differ";
            continue;
        }
        std::string expected;
        ASSERT_TRUE(Utf8To936(source, &expected)) << "the source holds a character outside code page 936";
        // Checks the complete held text, including the edition lines that the comparison of TW.js
        // leaves out.
        EXPECT_TRUE(Decodes936(held));
        if (f.second == "TW.js") {
            EXPECT_EQ(WithoutEditionLines(held), WithoutEditionLines(expected));
        } else {
            EXPECT_TRUE(held == expected) << "not the source in code page 936";
        }
        if (Extension(f.second) == ".HTM") {
            EXPECT_NE(held.find("charset=gb2312"), std::string::npos) << "declares no gb2312";
        }
    }
}

// The res: scheme finds pages and images by name in any letter case.
TEST(PagesResources, FoundByNameInAnyLetterCase)
{
    // The lookup ignores case, so three spellings of one page must all be found.
    for (LPCSTR name : {"index_NVQK.htm", "INDEX_NVQK.HTM", "index_nvqk.htm", "TW.js", "tarnwick.css",
                        "icon_ok.png", "KS480Auto.png", "loading.gif", "logo_html.ico"}) {
        EXPECT_NE(FindResourceA(nullptr, name, kHtml), nullptr) << name;
    }
    EXPECT_EQ(FindResourceA(nullptr, "ZKEY.png", kHtml), nullptr)
        << "the type-13 key picture has no resource";
}
