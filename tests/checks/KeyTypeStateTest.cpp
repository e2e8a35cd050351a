/*
 * Checks how the remembered key type is restored from its registry text at start-up, how a
 * detection result changes it, and which profile goes with each type number. Most tests in the
 * first half store a text, or leave it out, run StartUp, and compare the globals with what the
 * registry holds; the detection tests then call ApplyDetectedKeyType on that state. The globals
 * outlive a single test, so the fixture resets them at both ends. The later tests need no settings
 * key and cover profile lookup, number parsing, key texts shared between threads, a text queue and
 * the CD-ROM ids.
 */
#include <gtest/gtest.h>

#include <thread>

#include "SettingsFixture.h"
#include "checks/state/KeyTypeState.h"
#include "checks/state/Settings.h"

namespace {

// The base fixture is set up first and torn down last, so the key type state is reset while the
// settings fixture is still in place.
class KeyTypeState : public SettingsKeyTest {
  protected:
    void SetUp() override
    {
        SettingsKeyTest::SetUp();
        ResetKeyTypeState();
    }
    void TearDown() override
    {
        ResetKeyTypeState();
        SettingsKeyTest::TearDown();
    }

    // What the dialog does at start-up.
    static void StartUp()
    {
        // The read leaves the text alone when the settings key is missing and turns it into "-1"
        // when only the value is missing, so it starts from the current text. Only a result of 1
        // counts as found.
        CString text = g_strKeyTypeChecked.Get();
        const bool found = ReadConfigValue(kKeyTypeCheckedValue, text) == 1;
        RestoreKeyType(found, text);
    }
};

struct StartUpCase {
    const char* label;
    // A null pointer keeps the value out of the registry, which differs from storing an empty
    // text.
    const char* stored; // null: no value
    int keyType;
    bool defaulted;
    // The default leaves "12" here; any other stored text is kept as it was, blanks and tail
    // included, so it need not equal the printed number.
    const char* checkedText;
    // Null where the type number has no profile, as for 1 and 0.
    const KeyTypeInfo* profile;
};

} // namespace

TEST_F(KeyTypeState, StartUpRestoresTheStoredKeyTypeFromTheRealSettingsKey)
{
    // A missing value and "-1" both end as 12 with the default flag set. Other texts are parsed
    // from the front: "  11x" gives 11, and "abc" gives 0 without counting as defaulted.
    const StartUpCase cases[] = {
        {"missing", nullptr, 12, true, "12", &g_keyTypeInfoQKey},
        {"minus one", "-1", 12, true, "12", &g_keyTypeInfoQKey},
        {"first generation", "11", 11, false, "11", &g_keyTypeInfo480Auto},
        {"second generation", "12", 12, false, "12", &g_keyTypeInfoQKey},
        {"third family", "13", 13, false, "13", &g_keyTypeInfoZKey},
        {"older edition", "1", 1, false, "1", nullptr},
        {"not a number", "abc", 0, false, "abc", nullptr},
        {"leading blanks and tail", "  11x", 11, false, "  11x", &g_keyTypeInfo480Auto},
    };
    for (const StartUpCase& c : cases) {
        SCOPED_TRACE(c.label);
        // A type without a profile does not replace the active one, so without this reset the
        // "older edition" row would still show the profile of the row before it.
        ResetKeyTypeState();
        CreateKey();
        if (c.stored)
            StoreText(kKeyTypeCheckedValue, c.stored);
        StartUp();
        EXPECT_EQ(c.keyType, g_nKeyType.load());
        EXPECT_EQ(c.defaulted, g_bKeyTypeDefaulted.load());
        EXPECT_STREQ(c.checkedText, g_strKeyTypeChecked.Get());
        EXPECT_EQ(c.profile, g_pActiveKeyTypeInfo.load());
        // Start-up never writes the setting.
        EXPECT_EQ(c.stored ? std::string(c.stored) : std::string("<no value>"), Stored(kKeyTypeCheckedValue));
        // The next row creates the key again and must not find this row's value in it.
        DeleteKey();
    }
}

TEST_F(KeyTypeState, StartUpReadsAValueStoredWithoutItsTerminatingZero)
{
    CreateKey();
    // Two bytes, both the digit 1, with no zero after them: the reader has to end the text itself.
    StoreRaw(kKeyTypeCheckedValue, "11", 2);
    StartUp();
    EXPECT_EQ(11, g_nKeyType.load());
    EXPECT_STREQ("11", g_strKeyTypeChecked.Get());
}

TEST_F(KeyTypeState, StartUpWithoutTheSettingsKeyAssumesTheSecondGenerationAndCreatesNothing)
{
    // No CreateKey call comes before this, so the read fails on the key itself, not on the value.
    StartUp();
    EXPECT_EQ(12, g_nKeyType.load());
    EXPECT_TRUE(g_bKeyTypeDefaulted.load());
    EXPECT_STREQ("12", g_strKeyTypeChecked.Get());
    EXPECT_FALSE(KeyExists());
}

TEST_F(KeyTypeState, DetectionFindingNoKeyPutsTheStoredTypeBackAndTouchesNothingElse)
{
    CreateKey();
    StoreText(kKeyTypeCheckedValue, "11");
    StartUp();
    // Memory now says 12 while the remembered text is "11", so a result of 11 below shows that the
    // type was put back.
    g_nKeyType = 12; // detection had set it while looking
    g_bKeyTypeDefaulted = true;
    EXPECT_EQ(KEYTYPE_CHANGE_NO_KEY, ApplyDetectedKeyType(KEYTYPE_NONE));
    EXPECT_EQ(11, g_nKeyType.load());
    // The flag keeps the value set by hand above: finding no key restores the type but does not
    // decide whether it was a default.
    EXPECT_TRUE(g_bKeyTypeDefaulted.load());
    EXPECT_EQ(&g_keyTypeInfo480Auto, g_pActiveKeyTypeInfo.load());
    EXPECT_EQ("11", Stored(kKeyTypeCheckedValue));
}

TEST_F(KeyTypeState, DetectionOfTheStoredTypeClearsTheDefaultAndWritesTheSameText)
{
    CreateKey();
    StartUp(); // nothing stored: 12, defaulted
    ASSERT_EQ("<no value>", Stored(kKeyTypeCheckedValue));
    // The assumed 12 and the detected type agree, so the result is "same type", yet the call still
    // has work to do: it clears the flag and stores "12" where no value existed.
    EXPECT_EQ(KEYTYPE_CHANGE_SAME_TYPE, ApplyDetectedKeyType(KEYTYPE_QKEY));
    EXPECT_EQ(12, g_nKeyType.load());
    EXPECT_FALSE(g_bKeyTypeDefaulted.load());
    EXPECT_EQ(&g_keyTypeInfoQKey, g_pActiveKeyTypeInfo.load());
    EXPECT_EQ("12", Stored(kKeyTypeCheckedValue));
}

TEST_F(KeyTypeState, DetectionOfAnotherTypeChangesTypeTextProfileAndSetting)
{
    CreateKey();
    StoreText(kKeyTypeCheckedValue, "12");
    StartUp();
    // The remembered type is 12 and the detected one is 11, so number, text, profile and setting
    // must all move together.
    EXPECT_EQ(KEYTYPE_CHANGE_OTHER_TYPE, ApplyDetectedKeyType(KEYTYPE_480AUTO));
    EXPECT_EQ(11, g_nKeyType.load());
    EXPECT_FALSE(g_bKeyTypeDefaulted.load());
    EXPECT_STREQ("11", g_strKeyTypeChecked.Get());
    EXPECT_EQ(&g_keyTypeInfo480Auto, g_pActiveKeyTypeInfo.load());
    EXPECT_EQ("11", Stored(kKeyTypeCheckedValue));
}

TEST_F(KeyTypeState, DetectionWithoutTheSettingsKeyStillChangesTheStateButCreatesNoKey)
{
    StartUp();
    // The setting cannot be written without its key, but the state in memory must not depend on
    // that write.
    EXPECT_EQ(KEYTYPE_CHANGE_OTHER_TYPE, ApplyDetectedKeyType(KEYTYPE_480AUTO));
    EXPECT_EQ(11, g_nKeyType.load());
    EXPECT_FALSE(KeyExists());
}

TEST(KeyTypeProfiles, EveryKeyTypeGetsItsProfileOrAnEmptyOne)
{
    // This test does not use the fixture, so it resets the shared state itself, here and at its
    // end, to leave no active profile behind for other tests.
    ResetKeyTypeState();
    EXPECT_EQ(&g_keyTypeInfoZKey, KeyTypeInfoFor(13));
    EXPECT_EQ(&g_keyTypeInfoQKey, KeyTypeInfoFor(12));
    EXPECT_EQ(&g_keyTypeInfo480Auto, KeyTypeInfoFor(11));
    for (int other : {-1, 0, 1, 14})
        EXPECT_EQ(nullptr, KeyTypeInfoFor(other)) << other;

    // No active profile: readers see empty texts, not a null pointer.
    const KeyTypeInfo& none = ActiveKeyTypeInfo();
    EXPECT_TRUE(none.strCspFile.IsEmpty());
    EXPECT_TRUE(none.strDisplayName.IsEmpty());

    // A type without a profile leaves the active one as it was.
    SelectKeyTypeProfile(11);
    SelectKeyTypeProfile(1);
    EXPECT_EQ(&g_keyTypeInfo480Auto, g_pActiveKeyTypeInfo.load());
    ResetKeyTypeState();
}

TEST(KeyTypeProfiles, TheThirdFamilyProfileIsAllEmpty)
{
    const KeyTypeInfo& z = g_keyTypeInfoZKey;
    for (const CString* s : {&z.strCspFile, &z.strMonitorPath, &z.strLangFolder, &z.strInstallFolder,
                             &z.strPackageUrl, &z.strVersionUrl, &z.strCspName, &z.strDisplayName})
        EXPECT_TRUE(s->IsEmpty());
    // Looking up type 13 returns this profile although its own number is 0, so the type cannot be
    // read back from the profile.
    EXPECT_EQ(0, z.nKeyType);
}

TEST(KeyTypeProfiles, ProfilesCarryTheirTextsInCodePage936)
{
    // "Tarnwick液晶USBKey": 液 is D2 BA, 晶 is BE A7 in code page 936.
    EXPECT_EQ(std::string("Tarnwick\xD2\xBA\xBE\xA7USBKey"), g_keyTypeInfoQKey.strDisplayName.str());
    // The six bytes before USBKey are 未插入 in code page 936. A hex escape runs on over hex digits,
    // and the U ends the last one.
    EXPECT_EQ(std::string("\xCE\xB4\xB2\xE5\xC8\xEBUSBKey"), g_strKeyAbsentText.str());
    EXPECT_EQ(12, g_keyTypeInfoQKey.nKeyType);
    EXPECT_EQ(11, g_keyTypeInfo480Auto.nKeyType);
    // Find returns the position of the match: 0 means the text begins with it, above 0 means it
    // follows a host part, and -1 would mean it is absent.
    EXPECT_EQ(0, g_keyTypeInfoQKey.strPackageUrl.Find("http://"));
    EXPECT_GT(g_keyTypeInfoQKey.strVersionUrl.Find("/bankremote/MVBK/Version_2G.ini"), 0);
    EXPECT_GT(g_keyTypeInfo480Auto.strVersionUrl.Find("/bankremote/MVBK/Version_1G.ini"), 0);
    EXPECT_EQ(g_strBankSiteUrl1, g_strBankSiteUrl2);
    EXPECT_STREQ("MORVALE", g_strBankTag);
}

// Leading blanks and a sign are accepted and reading stops at the first other character, so
// "11abc" gives 11. A text with no digits gives 0, the same as an empty one.
TEST(KeyTypeText, ReadsLikeTheCLibrary)
{
    const struct {
        const char* text;
        int value;
    } cases[] = {{"12", 12}, {"-1", -1}, {"  13", 13}, {"+11", 11}, {"11abc", 11}, {"abc", 0}, {"", 0}};
    for (const auto& c : cases)
        EXPECT_EQ(c.value, KeyTypeFromText(c.text)) << c.text;
}

// Each writer fills the slots with 40 copies of its own letter. A reader may therefore see an
// empty text or 40 equal letters; a mix such as a and b, or another length, would mean a text was
// read halfway through a write.
TEST(KeyInfoTexts, SevenTextsReadAndWrittenFromSeveralThreads)
{
    g_strKeyInfo.Clear();
    std::thread writers[4];
    for (int t = 0; t < 4; ++t) {
        writers[t] = std::thread([t] {
            for (int i = 0; i < 2000; ++i)
                g_strKeyInfo.Set(i % KEYINFO_COUNT, CString(static_cast<char>('a' + t), 40));
        });
    }
    for (int i = 0; i < 2000; ++i) {
        // The checks below run on a copy, so the writers can go on changing the shared texts
        // meanwhile.
        const CStringArray snap = g_strKeyInfo.Snapshot();
        ASSERT_EQ(KEYINFO_COUNT, snap.GetSize());
        for (int k = 0; k < snap.GetSize(); ++k) {
            const CString& s = snap[k];
            // The empty test comes first, so GetAt(0) is not called on a text without characters.
            ASSERT_TRUE(s.IsEmpty() || (s.GetLength() == 40 && s == CString(s.GetAt(0), 40)));
        }
    }
    // All writers must be done before the texts are cleared, or a late Set would fill a slot
    // again.
    for (std::thread& w : writers)
        w.join();
    EXPECT_TRUE(g_strKeyInfo.Get(7).IsEmpty()); // outside the seven
    g_strKeyInfo.Clear();
}

TEST(CspCleanUpQueue, FirstInFirstOut)
{
    CTextQueue queue;
    queue.Push("a");
    queue.Push("b");
    CString s;
    ASSERT_TRUE(queue.Pop(s));
    EXPECT_STREQ("a", s);
    ASSERT_TRUE(queue.Pop(s));
    EXPECT_STREQ("b", s);
    // Popping an empty queue returns false at once; it does not wait for a push.
    EXPECT_FALSE(queue.Pop(s));
    EXPECT_TRUE(queue.IsEmpty());
}

TEST(KeyCdromIds, BothGenerationsInOrder)
{
    EXPECT_STREQ("cdrom&ven_rovel&prod_nv_q-key&rev_1.00", g_keyCdromIds[0]);
    EXPECT_STREQ("cdrom&ven_usbkey&prod_auto__00000010&rev_1.00", g_keyCdromIds[1]);
}
