// The framework's registrar, on a scratch key that stands for the classes root: what
// registration writes and clears, what unregistration removes and keeps, the
// replacements, and scripts with a fault, which must change nothing.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "framework/RegKey.h"
#include "framework/Registrar.h"
#include "res/Resource.h"

namespace {

// Gives every test an empty key below HKEY_CURRENT_USER to act as the classes root, so the real
// one is never touched. The helpers look at it and prepare it without going through the registrar
// under test.
class Registrar : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // The process id keeps test programs that run at the same time out of each other's keys.
        m_path = L"Software\\ConciergeTests\\Registrar_" + std::to_wstring(GetCurrentProcessId());
        // Clears what an aborted run with the same process id may have left.
        DeleteKeyTree(HKEY_CURRENT_USER, m_path.c_str());
        ASSERT_EQ(ERROR_SUCCESS, m_root.Create(HKEY_CURRENT_USER, m_path.c_str(), KEY_ALL_ACCESS));
    }
    void TearDown() override
    {
        // A deleted registry key lingers until its last handle is closed, so the handle goes
        // first.
        m_root.Close();
        DeleteKeyTree(HKEY_CURRENT_USER, m_path.c_str());
    }

    bool Exists(const std::wstring& key) const
    {
        CRegKey k;
        return k.Open(m_root, key.c_str(), KEY_READ) == ERROR_SUCCESS;
    }
    // The text value, "<missing>" when the key or the value is not there.
    std::wstring Text(const std::wstring& key, const wchar_t* pszValue = L"") const
    {
        wchar_t buffer[512] = {};
        // One character is held back, so the zeroed buffer still ends in a terminator.
        DWORD size = sizeof(buffer) - sizeof(wchar_t);
        DWORD type = 0;
        // Any type is accepted here, so a value of the wrong type is told apart as "<not text>".
        // An empty value name reads the key's default. A text too long for the buffer also counts
        // as missing.
        if (RegGetValueW(m_root, key.c_str(), pszValue, RRF_RT_ANY, &type, buffer, &size) != ERROR_SUCCESS)
            return L"<missing>";
        return type == REG_SZ ? buffer : L"<not text>";
    }
    // Creates the key with its missing parents, as the four-level path below needs. A failed
    // ASSERT leaves only this helper; the test itself goes on.
    void Make(const std::wstring& key, const wchar_t* pszValue = nullptr, const wchar_t* pszText = L"")
    {
        CRegKey k;
        ASSERT_EQ(ERROR_SUCCESS, k.Create(m_root, key.c_str(), KEY_ALL_ACCESS));
        if (pszValue) {
            ASSERT_EQ(ERROR_SUCCESS, k.SetText(pszValue, pszText));
        }
    }
    int SubKeys() const { return m_root.SubKeyCount(); }

    std::wstring m_path;
    CRegKey m_root;
};

// Name = s 'text' creates a key with a default, val sets a named value, and braces hold the
// subkeys. Inside quotes a doubled quote stands for one, and braces and equals signs are plain
// characters, so 'it''s {here} = s' is stored as it's {here} = s. The second block uses the root's
// long name and has to work like HKCR.
const wchar_t kScript[] = LR"(
HKCR
{
    NoRemove Top
    {
        'Quoted name' = s 'it''s {here} = s'
        Plain = s 'plain'
        {
            val Named = s 'named'
            val 'Other name' = s ''
            Empty
        }
        ForceRemove Forced = s 'forced'
        {
            ForceRemove Inner
        }
    }
}
HKEY_CLASSES_ROOT { Second = s '2' }
)";

} // namespace

TEST_F(Registrar, RegistrationWritesEveryKeyAndValueAndUnregistrationKeepsOnlyNoRemoveKeys)
{
    CRegistrar registrar(m_root);
    ASSERT_EQ(S_OK, registrar.StringRegister(kScript));
    // An empty value name stands for the key's default. The row with an empty text needs a value
    // that exists and is empty, since a missing one would read as "<missing>".
    struct Entry {
        const wchar_t* key;
        const wchar_t* value;
        const wchar_t* text;
    } const written[] = {
        {L"Top\\Quoted name", L"", L"it's {here} = s"},
        {L"Top\\Plain", L"", L"plain"},
        {L"Top\\Plain", L"Named", L"named"},
        {L"Top\\Plain", L"Other name", L""},
        {L"Top\\Forced", L"", L"forced"},
        {L"Second", L"", L"2"},
    };
    for (const Entry& e : written) {
        SCOPED_TRACE(testing::Message() << e.key << " " << e.value);
        EXPECT_EQ(e.text, Text(e.key, e.value));
    }
    EXPECT_TRUE(Exists(L"Top\\Plain\\Empty"));
    EXPECT_TRUE(Exists(L"Top\\Forced\\Inner"));
    EXPECT_EQ(L"<missing>", Text(L"Top\\Plain\\Empty")) << "a key without a default has none";
    EXPECT_EQ(L"<missing>", Text(L"Top")) << "nor does NoRemove give one";

    // A second run meets keys that already exist, which must not count as an error.
    ASSERT_EQ(S_OK, registrar.StringRegister(kScript)) << "again over itself";
    ASSERT_EQ(S_OK, registrar.StringUnregister(kScript));
    // NoRemove protects only the key that bears it: Top stays, while the unmarked keys inside it
    // go.
    EXPECT_TRUE(Exists(L"Top"));
    EXPECT_FALSE(Exists(L"Top\\Quoted name"));
    EXPECT_FALSE(Exists(L"Top\\Plain"));
    EXPECT_FALSE(Exists(L"Top\\Forced"));
    EXPECT_FALSE(Exists(L"Second"));
    ASSERT_EQ(S_OK, registrar.StringUnregister(kScript)) << "nothing left to remove is no failure";
}

TEST_F(Registrar, ForceRemoveClearsWhatWasThereAndOtherKeysKeepWhatOthersAdded)
{
    // Leftovers are placed in all three kinds of key: a subtree and a value below the ForceRemove
    // key, a subkey and a value in the ordinary one, and a value in the NoRemove one.
    Make(L"Top\\Forced\\Stale\\Deeper", L"x", L"y");
    Make(L"Top\\Forced", L"StaleValue", L"old");
    Make(L"Top\\Plain\\Foreign");
    Make(L"Top\\Plain", L"ForeignValue", L"theirs");
    Make(L"Top", L"TopValue", L"theirs");
    CRegistrar registrar(m_root);
    ASSERT_EQ(S_OK, registrar.StringRegister(kScript));
    EXPECT_FALSE(Exists(L"Top\\Forced\\Stale"));
    EXPECT_EQ(L"<missing>", Text(L"Top\\Forced", L"StaleValue"));
    EXPECT_EQ(L"forced", Text(L"Top\\Forced"));
    EXPECT_TRUE(Exists(L"Top\\Plain\\Foreign"));
    EXPECT_EQ(L"theirs", Text(L"Top\\Plain", L"ForeignValue"));

    ASSERT_EQ(S_OK, registrar.StringUnregister(kScript));
    // A key another program added a subkey to stays; the script's values go from it.
    EXPECT_TRUE(Exists(L"Top\\Plain\\Foreign"));
    // Removal works from the inside out as far as it can: Empty goes although its parent has to
    // stay.
    EXPECT_FALSE(Exists(L"Top\\Plain\\Empty"));
    EXPECT_EQ(L"<missing>", Text(L"Top\\Plain", L"Named"));
    EXPECT_FALSE(Exists(L"Top\\Forced")) << "removed whole";
    EXPECT_EQ(L"theirs", Text(L"Top", L"TopValue")) << "a NoRemove key keeps its values";
}

TEST_F(Registrar, ReplacementsMatchWithoutRegardToCaseAndTheFirstEntryOfANameWins)
{
    CRegistrar registrar(m_root);
    registrar.AddReplacement(L"APPID", L"{own}");
    registrar.AddReplacement(L"Module", L"\"C:\\Bob's\\a.exe\"");
    // The same name in other letters, with an empty text. If the later entry won, the key name
    // below would be empty.
    registrar.AddReplacement(L"appid", L"");
    // RegistrarQuoted doubles the quote, so Bob's enters the script as Bob''s and the parser makes
    // it one again. The plain text would end the quoted string after Bob.
    registrar.AddReplacement(L"Quoted", RegistrarQuoted(L"\"C:\\Bob's\\a.exe\"").c_str());
    registrar.AddReplacement(L"Empty", L"");
    // Replacements work in key names as well as in texts, and %% gives a single percent sign.
    // Module is used without quotes around it; its text holds no blank, so it stays one token.
    ASSERT_EQ(S_OK, registrar.StringRegister(LR"(
HKCR
{
    '%appid%' = s '%APPID%'
    {
        val Server = s '%QUOTED%'
        val Percent = s '100%% sure'
        val Nothing = s '%Empty%'
        val Raw = s %Module%
    }
}
)"));
    // The braces that came in through the replacement are part of the quoted name and open no
    // block.
    EXPECT_EQ(L"{own}", Text(L"{own}"));
    EXPECT_EQ(L"\"C:\\Bob's\\a.exe\"", Text(L"{own}", L"Server")) << "a quote kept through the script";
    EXPECT_EQ(L"100% sure", Text(L"{own}", L"Percent"));
    // An empty replacement still writes the value; it does not leave it out.
    EXPECT_EQ(L"", Text(L"{own}", L"Nothing"));
    EXPECT_EQ(L"\"C:\\Bob's\\a.exe\"", Text(L"{own}", L"Raw")) << "an unquoted text is one token";
    EXPECT_EQ(L"it''s", RegistrarQuoted(L"it's"));
}

TEST_F(Registrar, AScriptWithAFaultChangesNothing)
{
    // Where a good A comes before the fault, a registrar that wrote as it read would leave A
    // behind, and the count of subkeys would be 1 instead of 0.
    const wchar_t* const scripts[] = {
        L"HKCR { A = s 'a' B = s '%NoSuchName%' }",   // a replacement nobody gave
        L"HKCR { A = s 'a' B = s '50% }",             // a percent sign without its end
        L"HKCR { A = s 'a' B = s 'unterminated }",    // a quote without its end
        L"HKCR { A = s 'a' { B }",                    // a brace without its end
        L"HKCR { A = s 'a' } }",                      // one end too many
        L"HKCR { A = s 'a' B = d '1' }",              // a value type these scripts do not use
        L"HKCR { A = s 'a' B = 'b' }",                // no type
        L"HKCR { A = s 'a' B = }",                    // no text
        L"HKCR { A = s 'a' Delete B }",               // a mark these scripts do not use
        L"HKCR { A = s 'a' NoRemove }",               // a mark without its key
        L"HKCR { val A = s 'a' }",                    // a value of the root
        L"HKCR { A = s 'a' { val = s 'b' } }",        // a value without a name
        L"HKLM { A = s 'a' }",                        // another root
        L"HKCR { A = s 'a' } B",                      // a key outside any root
        L"HKCR { A = s 'a' NoRemove ForceRemove B }", // two marks
        L"HKCR { A = s 'a' '' = s 'b' }",             // an empty key name
    };
    // One registrar serves every row, so a script that failed must not spoil the next one.
    CRegistrar registrar(m_root);
    for (const wchar_t* script : scripts) {
        SCOPED_TRACE(testing::Message() << script);
        // Every kind of fault gives the same code; callers cannot tell them apart by it.
        EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_INVALID_DATA), registrar.StringRegister(script));
        EXPECT_EQ(0, SubKeys());
    }
    EXPECT_EQ(S_OK, registrar.StringRegister(L"  \r\n ")) << "an empty script is no fault";
    // A null script is reported differently from a faulty one.
    EXPECT_EQ(E_POINTER, registrar.StringRegister(nullptr));
}

TEST_F(Registrar, ResourceScriptsAreReadFromTheModule)
{
    CRegistrar registrar(m_root);
    // The caller supplies the identifier under the name APPID; the same text is then expected both
    // as a key name and as the value below QAV.EXE.
    registrar.AddReplacement(L"APPID", L"{AF292A48-E8B6-40F3-A619-DD6BC988C08A}");
    // The AppID script of the program's resources, which the test program carries.
    ASSERT_EQ(S_OK, registrar.ResourceRegister(GetModuleHandleW(nullptr), IDR_QAV, L"REGISTRY"));
    EXPECT_EQ(L"QAV", Text(L"AppID\\{AF292A48-E8B6-40F3-A619-DD6BC988C08A}"));
    EXPECT_EQ(L"{AF292A48-E8B6-40F3-A619-DD6BC988C08A}", Text(L"AppID\\QAV.EXE", L"AppID"));
    ASSERT_EQ(S_OK, registrar.ResourceUnregister(GetModuleHandleW(nullptr), IDR_QAV, L"REGISTRY"));
    // The shared AppID key outlives unregistration, but both keys the script put below it are
    // gone.
    EXPECT_TRUE(Exists(L"AppID"));
    EXPECT_EQ(0, [&] {
        CRegKey k;
        k.Open(m_root, L"AppID", KEY_READ);
        return k.SubKeyCount();
    }());
    // An identifier with no script behind it fails with a code of its own, not the one for faulty
    // scripts.
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_RESOURCE_DATA_NOT_FOUND),
              registrar.ResourceRegister(GetModuleHandleW(nullptr), 9999, L"REGISTRY"));
}
