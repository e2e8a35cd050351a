// The middleware reads against the test libraries, installed in the system folder
// under the real names: what lands in the seven texts, which library calls are made
// and paired, and how the reads survive libraries and providers that misbehave.
#include <gtest/gtest.h>

#include <windows.h>

#include <thread>

#include "MiddlewareMachine.h"
#include "checks/engines/CheckTables.h"
#include "checks/engines/RegCheck.h"
#include "checks/key/CheckBase.h"
#include "checks/state/MiddlewareNames.h"
#include "support/TestFiles.h"

namespace {

using Strings = std::vector<std::string>;

// A label as tokens give it: blank padded to 32.
const std::string kLabel = "Concierge Test Token            ";
// Sixteen characters, the full width of a token's serial field, so it needs no blank padding as
// the label does.
const char kSerial[] = "NVQK12900005001X";
// PutKey lists this container second, after "other", so a read has to pass over a name that does
// not match before it finds the certificate.
const char kContainer[] = "KS480-KEY-CONTAINER";

class CheckBase : public CMiddlewareMachine {
  protected:
    void TearDown() override
    {
        // The libraries log every entry the program should never call.
        for (const std::string& call : Calls()) {
            EXPECT_EQ(std::string::npos, call.find("trap")) << call;
            EXPECT_EQ(std::string::npos, call.find("unexpected")) << call;
            EXPECT_EQ(std::string::npos, call.find("fixture:")) << call;
        }
        // The log is read first; the base class takes the machine down after that.
        CMiddlewareMachine::TearDown();
    }

    // One key with its token in slot 0 and the certificate, of either generation.
    void PutKey(int nKeyType, const char* pszCert = "org", const Strings& more = {})
    {
        // The read picks its path by this global, so it has to be set before GetKeyInfo is called.
        // A test that leaves PutKey out sets it by hand.
        g_nKeyType = nKeyType;
        if (nKeyType == KEYTYPE_480AUTO)
            InstallAuto();
        else
            InstallQKey();
        Strings lines = {"label=" + kLabel, std::string("serial=") + kSerial, "pin_tries=5",
                         std::string("containers=other,") + kContainer,
                         std::string("cert_container=") + kContainer};
        // With a null name no cert line is written: the token still answers with label, serial and
        // PIN tries but holds no certificate.
        if (pszCert)
            lines.push_back("cert=" + Cert(pszCert));
        // The caller's lines go last because a later line overrides an earlier one of the same
        // key. With "label=Short" in more, the fixture holds two label lines and the read gives
        // "Short".
        lines.insert(lines.end(), more.begin(), more.end());
        WriteFixture(lines);
    }

    // 0 means the read went through, even when no certificate was found; -1 means that a library,
    // token or session step failed.
    int Read(CKeyInfoTexts& texts) { return m_checkBase.GetKeyInfo(texts); }

    // One object serves the whole test, so a second read in the same test meets whatever state the
    // first one left behind.
    CCheckBase m_checkBase;
};

// The two key types that have a library to load: KEYTYPE_QKEY is read through PKCS#11,
// KEYTYPE_480AUTO through its auxiliary library and the CSP. Tests that loop over both hold the
// two paths to the same promises.
const int kGenerations[] = {KEYTYPE_QKEY, KEYTYPE_480AUTO};

std::string Generation(int nKeyType)
{
    return "key type " + std::to_string(nKeyType);
}

TEST_F(CheckBase, BothGenerationsFillTheSevenTexts)
{
    // The issuer is the one text that differs between the paths: PKCS#11 keeps the rest of the
    // name after the organisation, the CSP read just the value.
    struct {
        int keyType;
        const char* issuer;
    } cases[] = {
        {KEYTYPE_QKEY, "Morvale-Test-CA, CN=Morvale-Test-Root"},
        {KEYTYPE_480AUTO, "Morvale-Test-CA"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Generation(c.keyType));
        PutKey(c.keyType);
        CKeyInfoTexts texts;
        ASSERT_EQ(0, Read(texts));
        // Order of the seven: label with its padding blanks kept, token serial, PIN tries, issuer,
        // certificate serial, not-after, not-before. The later date comes first.
        EXPECT_EQ((Strings{kLabel, kSerial, "5", c.issuer, "019A", "2030-12-31", "2024-01-10"}),
                  Texts(texts));
        // Clears the log between cases, so that the counts of the next case start from zero.
        Reset();
    }
}

// The whole conversation of a second-generation read, in order: lists, initialise,
// the one slot, token and PIN, a serial read-write session, the certificate search
// and its two attribute rounds, everything closed, finalised and unloaded.
TEST_F(CheckBase, SecondGenerationReadPairsEveryCall)
{
    PutKey(KEYTYPE_QKEY);
    CKeyInfoTexts texts;
    ASSERT_EQ(0, Read(texts));
    const std::string library = SystemFolder() + "\\" QKEY_P11_LIBRARY;
    // The whole list is compared, so an added, dropped or reordered call fails the test. Flags 6
    // is the read-write bit (2) plus the serial bit (4) of PKCS#11. 256 is the session handle, and
    // open_sessions=0 shows that the session was closed before the library was finalised.
    EXPECT_EQ((Strings{
                  "attach " + library,
                  "C_GetFunctionList",
                  "E_GetAuxFunctionList",
                  "C_Initialize null",
                  "C_GetSlotList present=1 null count=0",
                  "C_GetSlotList present=1 list count=1",
                  "C_GetTokenInfo slot=0",
                  "aux PinInfo slot=0",
                  "C_OpenSession slot=0 flags=6 app=null notify=null",
                  "C_FindObjectsInit 256 certificate-search",
                  "C_FindObjects 256 max=1",
                  "C_GetAttributeValue 256 count=6 sizes",
                  "C_GetAttributeValue 256 count=6 values",
                  "C_FindObjectsFinal 256",
                  "C_CloseSession 256",
                  "C_Finalize null open_sessions=0",
                  "detach " + library,
              }),
              Calls());
}

TEST_F(CheckBase, FirstGenerationReadReleasesEveryContextAndKey)
{
    // With the certificate on the signature key, the exchange key is opened first and yields
    // nothing. Both key handles then have to be destroyed, which the default fixture would not
    // show.
    PutKey(KEYTYPE_480AUTO, "org", {"cert_key=signature"});
    CKeyInfoTexts texts;
    ASSERT_EQ(0, Read(texts));
    EXPECT_EQ("Morvale-Test-CA", Texts(texts)[KEYINFO_CERT_ISSUER]);
    // Just the successful acquires are counted, since a failed one hands out no context to
    // release.
    EXPECT_EQ(Count("CPAcquireContext ok"), Count("CPReleaseContext"));
    EXPECT_EQ(Count("CPGetUserKey"), Count("CPDestroyKey"));
    // The provider is read twice: two enumerations from the first name on, each over
    // the two containers and the end, and the exchange key tried before the signature key.
    EXPECT_EQ(2, Count("CPAcquireContext ok (none) flags=0"));
    EXPECT_EQ(2, Count("CPGetProvParam 2 len=260 flags=1"));
    // Two reads of three steps each: first name, second name, end of list. The shorter text also
    // matches the two flags=1 entries counted above, so the six include them.
    EXPECT_EQ(6, Count("CPGetProvParam 2 len=260"));
    EXPECT_EQ(2, Count(std::string("CPAcquireContext ok ") + kContainer + " flags=0"));
    EXPECT_EQ(2, Count("CPGetUserKey 1"));
    EXPECT_EQ(2, Count("CPGetUserKey 2"));
    EXPECT_EQ(1, Count("aux SlotList present=1 null"));
    EXPECT_EQ(1, Count("aux SlotList present=1 list count=1"));
    // The slot list is fetched once, in a size round and a list round, but the container name is
    // asked for twice, as the provider is read twice.
    EXPECT_EQ(2, Count("aux ContainerName slot=0"));
    EXPECT_EQ(1, Count("detach " + SystemFolder() + "\\" AUTO480_AUX_LIBRARY));
    // No library is named here, so the provider's own library has to be unloaded as well as the
    // auxiliary one.
    EXPECT_EQ(Count("attach"), Count("detach"));
}

TEST_F(CheckBase, OnlyTheSlotWithATokenIsRead)
{
    for (int keyType : kGenerations) {
        SCOPED_TRACE(Generation(keyType));
        // Three slots with the token in the middle one: a read that took the first slot of the
        // list, or mixed up the number of slots with a slot's id, would ask slot 0 or 2 and fail
        // the counts below.
        PutKey(keyType, "org", {"slots=0,1,2", "token_slots=1"});
        CKeyInfoTexts texts;
        ASSERT_EQ(0, Read(texts));
        EXPECT_EQ(kSerial, Texts(texts)[KEYINFO_TOKEN_SN]);
        EXPECT_EQ("019A", Texts(texts)[KEYINFO_CERT_SN]);
        EXPECT_EQ(1, Count("aux PinInfo slot=1"));
        EXPECT_EQ(0, Count("aux PinInfo slot=0"));
        if (keyType == KEYTYPE_QKEY) {
            EXPECT_EQ(1, Count("C_GetTokenInfo slot=1"));
            EXPECT_EQ(1, Count("C_OpenSession slot=1"));
        } else {
            EXPECT_EQ(1, Count("aux TokenInfo slot=1"));
            EXPECT_EQ(2, Count("aux ContainerName slot=1"));
        }
        Reset();
    }
}

TEST_F(CheckBase, NoneOrTwoTokensFailBothPathsAndUnload)
{
    for (int keyType : kGenerations) {
        // The empty list means that both slots exist but neither holds a token. Two tokens fail as
        // well, because the read does not choose between keys.
        for (const char* tokens : {"token_slots=0,1", "token_slots="}) {
            SCOPED_TRACE(Generation(keyType) + " " + tokens);
            PutKey(keyType, "org", {"slots=0,1", tokens});
            CKeyInfoTexts texts;
            // Filled beforehand to show that this failure writes nothing: the seven texts come
            // back as they were, neither emptied nor half replaced.
            FillTexts(texts, "before");
            EXPECT_EQ(-1, Read(texts));
            EXPECT_EQ(Strings(7, "before"), Texts(texts));
            EXPECT_EQ(1, Count("detach"));
            EXPECT_EQ(Count("C_Initialize"), Count("C_Finalize"));
            Reset();
        }
    }
}

TEST_F(CheckBase, InitialiseAnsweringAlreadyInitialisedCountsAsSuccess)
{
    // 0x191 is the PKCS#11 code for already initialised and 0x190 the one for not initialised; the
    // neighbouring value shows that the match is exact. Where initialising counts as success the
    // library is finalised once, even if it was initialised before. Where it fails there is no
    // finalise, but the library is still unloaded.
    struct {
        const char* rv;
        int result;
        int finalised;
    } cases[] = {{"0", 0, 1}, {"0x191", 0, 1}, {"0x5", -1, 0}, {"0x190", -1, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rv);
        PutKey(KEYTYPE_QKEY, "org", {std::string("init_rv=") + c.rv});
        CKeyInfoTexts texts;
        EXPECT_EQ(c.result, Read(texts));
        EXPECT_EQ(c.finalised, Count("C_Finalize"));
        EXPECT_EQ(1, Count("detach")) << "a failed load is undone";
        Reset();
    }
}

// A failed load is undone completely: the next read starts from nothing instead of
// taking the half-loaded library for a loaded one.
TEST_F(CheckBase, LibraryWithoutAnExportFailsEveryReadWithoutCrashing)
{
    struct {
        const char* variant;
        int keyType;
    } cases[] = {
        {"mw_qkey_noaux", KEYTYPE_QKEY}, {"mw_qkey_nop11", KEYTYPE_QKEY}, {"mw_auto_noaux", KEYTYPE_480AUTO}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.variant);
        g_nKeyType = c.keyType;
        if (c.keyType == KEYTYPE_QKEY)
            InstallQKey(c.variant);
        else
            InstallAuto(c.variant);
        WriteFixture({"cert=" + Cert("org")});
        CKeyInfoTexts texts;
        EXPECT_EQ(-1, Read(texts));
        // Asked again on the same object: a handle kept from the first failure would make this
        // read skip loading and go on with entries that were not found. The two attaches below
        // show that it loads afresh.
        EXPECT_EQ(-1, Read(texts));
        EXPECT_EQ(2, Count("attach"));
        EXPECT_EQ(2, Count("detach"));
        EXPECT_EQ(0, Count("C_Initialize"));
        EXPECT_EQ(0, Count("C_GetSlotList"));
        const char* name = c.keyType == KEYTYPE_QKEY ? QKEY_P11_LIBRARY : AUTO480_AUX_LIBRARY;
        // A null handle proves that no reference to the library is left in the process. The full
        // path keeps a module of the same name from another folder out of the answer.
        EXPECT_EQ(nullptr, GetModuleHandleA((SystemFolder() + "\\" + name).c_str()));
        Reset();
    }
}

TEST_F(CheckBase, FailingListsFailTheReadAndUnload)
{
    // The failures lie at different depths, from fetching the function list to opening the session
    // or the provider, so the undoing is tested from each stage.
    struct {
        int keyType;
        const char* fail;
    } cases[] = {
        {KEYTYPE_QKEY, "fail=C_GetFunctionList"},
        {KEYTYPE_QKEY, "fail=E_GetAuxFunctionList"},
        {KEYTYPE_QKEY, "fail=C_GetSlotList"},
        {KEYTYPE_QKEY, "fail=C_GetTokenInfo"},
        {KEYTYPE_QKEY, "fail=C_OpenSession"},
        {KEYTYPE_480AUTO, "fail=E_GetAuxFunctionList"},
        {KEYTYPE_480AUTO, "fail=SlotList"},
        {KEYTYPE_480AUTO, "fail=TokenInfo"},
        {KEYTYPE_480AUTO, "acquire_error=0x80090017"}, // the provider type is not defined
        {KEYTYPE_480AUTO, "fail=CPAcquireContext"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Generation(c.keyType) + " " + c.fail);
        PutKey(c.keyType, "org", {c.fail});
        CKeyInfoTexts texts;
        EXPECT_EQ(-1, Read(texts));
        // Pairs are compared instead of fixed numbers, because how much was opened depends on the
        // stage that failed. A C_GetFunctionList failure comes before C_Initialize, so both
        // finalise counts are 0; a C_OpenSession failure comes after it, so both are 1.
        EXPECT_EQ(Count("attach"), Count("detach"));
        EXPECT_EQ(Count("C_Finalize"), Count("C_Finalize null open_sessions=0"));
        EXPECT_EQ(Count("C_Initialize"), Count("C_Finalize"));
        EXPECT_EQ(Count("CPAcquireContext ok"), Count("CPReleaseContext"));
        Reset();
    }
}

// Every entry is checked before it is called; the session is opened only when every
// entry it needs is there, so it is always closed again.
TEST_F(CheckBase, MissingListEntriesAreNeverCalled)
{
    // The rows show which entries a read can do without. PinInfo and C_Finalize are optional: the
    // result stays 0. Without C_GetTokenInfo the read fails and the PIN text stays empty, yet the
    // certificate part still opens and closes its session. The session and search entries stand
    // together: if one is missing, no session is opened.
    struct {
        const char* missing;
        int result;
        const char* pinTries;
        int sessions;
    } cases[] = {
        {"C_Initialize", -1, "", 0},         {"C_GetSlotList", -1, "", 0},
        {"C_GetTokenInfo", -1, "", 1},       {"C_OpenSession", -1, "5", 0},
        {"C_CloseSession", -1, "5", 0},      {"C_FindObjectsInit", -1, "5", 0},
        {"C_FindObjects", -1, "5", 0},       {"C_FindObjectsFinal", -1, "5", 0},
        {"C_GetAttributeValue", -1, "5", 0}, {"PinInfo", 0, "", 1},
        {"C_Finalize", 0, "5", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.missing);
        PutKey(KEYTYPE_QKEY, "org", {std::string("missing=") + c.missing});
        CKeyInfoTexts texts;
        EXPECT_EQ(c.result, Read(texts));
        // A result of -1 does not mean untouched texts. When a session entry is missing, the token
        // part has already run and its "5" stays in the texts.
        EXPECT_EQ(c.pinTries, Texts(texts)[KEYINFO_PIN_TRIES]);
        EXPECT_EQ(c.sessions, Count("C_OpenSession"));
        EXPECT_EQ(c.sessions, Count("C_CloseSession"));
        // The unload does not depend on C_Finalize: a library without that entry is still
        // detached.
        EXPECT_EQ(1, Count("detach"));
        Reset();
    }
}

TEST_F(CheckBase, NoCertificateLeavesTheCertificateTextsAsTheyWere)
{
    for (int keyType : kGenerations) {
        SCOPED_TRACE(Generation(keyType));
        PutKey(keyType, nullptr);
        CKeyInfoTexts texts;
        FillTexts(texts, "before");
        // A key without a certificate is no failure. The caller gets 0 and must look at the texts
        // themselves, which keep what they held before the call.
        EXPECT_EQ(0, Read(texts));
        EXPECT_EQ((Strings{kLabel, kSerial, "5", "before", "before", "before", "before"}), Texts(texts));
        Reset();
    }
}

TEST_F(CheckBase, AttributeLengthsAreCheckedBeforeTheValuesAreRead)
{
    // Each line gives an attribute type and the length the library reports for it. The limit is
    // 65536 bytes, inclusive. The label needs one byte more than its length, and 0xFFFFFFFF + 1 is
    // 0 in 32 bits, so the length has to be checked before the addition.
    struct {
        const char* length;
        bool read;
    } cases[] = {
        {"attr_len=17:0xFFFFFFFF", false}, // CKA_VALUE unavailable
        {"attr_len=3:0xFFFFFFFF", false},  // CKA_LABEL: one more byte must not wrap to nothing
        {"attr_len=17:65537", false},      {"attr_len=257:65537", false}, // CKA_SUBJECT
        {"attr_len=17:65536", true},                                      // room enough, the value is shorter
        {"attr_len=17:16", false},                                        // too small: the second round fails
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        PutKey(KEYTYPE_QKEY, "org", {c.length});
        CKeyInfoTexts texts;
        FillTexts(texts, "before");
        // A refused certificate leaves the result at 0, just as a missing one does.
        EXPECT_EQ(0, Read(texts));
        EXPECT_EQ(c.read ? "019A" : "before", Texts(texts)[KEYINFO_CERT_SN]);
        // The condition of the ?: is the whole || expression. A length of 16 passes the limit, so
        // the values round is made and fails there; the other refused lengths end the read after
        // the sizes round.
        EXPECT_EQ(c.read || std::string(c.length) == "attr_len=17:16" ? 1 : 0,
                  Count("C_GetAttributeValue 256 count=6 values"));
        EXPECT_EQ(1, Count("C_CloseSession"));
        Reset();
    }
}

TEST_F(CheckBase, CspReadLooksAtTwentyContainersAtMost)
{
    // Of 25 containers the twentieth is still found and the twenty-first is not, which pins the
    // limit from both sides.
    struct {
        const char* container;
        bool found;
    } cases[] = {{"cnt20", true}, {"cnt21", false}, {"cnt23", false}, {"cnt01", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.container);
        PutKey(KEYTYPE_480AUTO, "org", {"container_count=25", std::string("cert_container=") + c.container});
        CKeyInfoTexts texts;
        FillTexts(texts, "before");
        EXPECT_EQ(0, Read(texts));
        EXPECT_EQ(c.found ? "019A" : "before", Texts(texts)[KEYINFO_CERT_SN]);
        // The count is 40 even for cnt01: the names are listed up to the limit whether or not an
        // early one matches. At the limit no further call is made to see the end of the list.
        EXPECT_EQ(40, Count("CPGetProvParam 2")) << "twenty names for each of the two reads";
        Reset();
    }
}

TEST_F(CheckBase, CspCertificateSizesAreCheckedBeforeTheRead)
{
    // The CSP path has the same inclusive limit of 65536 bytes and also refuses 0. A size of 16 is
    // within the limit but too small for the certificate, so its texts stay as they were.
    struct {
        const char* fixture;
        bool found;
    } cases[] = {
        {"cert_size=0xFFFFFFFF", false}, {"cert_size=65537", false}, {"cert_size=0", false},
        {"cert_size=65536", true},       {"cert_size=16", false},    {"cert_key=signature", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fixture);
        PutKey(KEYTYPE_480AUTO, "org", {c.fixture});
        CKeyInfoTexts texts;
        FillTexts(texts, "before");
        EXPECT_EQ(0, Read(texts));
        EXPECT_EQ(c.found ? "019A" : "before", Texts(texts)[KEYINFO_CERT_SN]);
        // Refused sizes leave the read early, with a key and a context open; both must still be
        // given back.
        EXPECT_EQ(Count("CPGetUserKey"), Count("CPDestroyKey"));
        EXPECT_EQ(Count("CPAcquireContext ok"), Count("CPReleaseContext"));
        Reset();
    }
}

TEST_F(CheckBase, CspWithoutItsDefaultKeySetFindsNoCertificate)
{
    // 0x80090016 is NTE_BAD_KEYSET, the answer when the default key set does not exist. Unlike the
    // undefined provider type in the failure table above, it does not fail the read: the token
    // texts are filled and the certificate is left out.
    PutKey(KEYTYPE_480AUTO, "org", {"acquire_error=0x80090016"});
    CKeyInfoTexts texts;
    FillTexts(texts, "before");
    EXPECT_EQ(0, Read(texts));
    EXPECT_EQ((Strings{kLabel, kSerial, "5", "before", "before", "before", "before"}), Texts(texts));
    EXPECT_EQ(0, Count("CPGetProvParam"));
}

TEST_F(CheckBase, ContainerNameIsBoundedAndMatchedWhole)
{
    const std::string longName(300, 'N');
    // containerName is the name the token gives for its container, container the one the provider
    // lists. They must be equal over their whole length. The name buffer holds 260 characters, one
    // of them for the end, so 300 N's are cut to 259 and match the container of 259 N's.
    struct {
        std::string containerName;
        std::string container;
        bool found;
    } cases[] = {
        {longName, longName.substr(0, 259), true}, // unterminated: the first 259 characters count
        {"KS480", "KS480-KEY", false},             // a prefix is another name
        {"", "other", false},
    };
    for (const auto& c : cases) {
        // Shortened so that the long name does not flood the trace.
        SCOPED_TRACE(c.container.substr(0, 12));
        PutKey(KEYTYPE_480AUTO, "org",
               {"container_name=" + c.containerName, "containers=a," + c.container,
                "cert_container=" + c.container});
        CKeyInfoTexts texts;
        FillTexts(texts, "before");
        EXPECT_EQ(0, Read(texts));
        EXPECT_EQ(c.found ? "019A" : "before", Texts(texts)[KEYINFO_CERT_SN]);
        Reset();
    }
}

TEST_F(CheckBase, EmptyContainerNamesTakeNoPlaceAmongTheTwenty)
{
    // Builds c1,,c2,, and so on up to c19,, before the real container. That makes 19 names and 19
    // empty entries, so the container is entry 39 but name 20: it is found if empty names are
    // skipped and lost if they use up places.
    std::string containers = "containers=";
    for (int i = 1; i <= 19; ++i)
        containers += "c" + std::to_string(i) + ",,";
    PutKey(KEYTYPE_480AUTO, "org", {containers + kContainer});
    CKeyInfoTexts texts;
    ASSERT_EQ(0, Read(texts));
    EXPECT_EQ("019A", Texts(texts)[KEYINFO_CERT_SN]) << "the twentieth name after nineteen empty ones";
}

TEST_F(CheckBase, IssuerTextOnBothPaths)
{
    // The naming rule is tested on plain strings in CertTextsTest.cpp; here the names come out of
    // certificates and pass through both reads. Even "get issuer error" is a text of a successful
    // read, with result 0.
    struct {
        const char* cert;
        const char* p11;
        const char* csp;
    } cases[] = {
        {"org", "Morvale-Test-CA, CN=Morvale-Test-Root", "Morvale-Test-CA"},
        {"cn_only", "Only-Common-Name", "Only-Common-Name"},
        {"neither", "get issuer error", "get issuer error"},
        {"quoted", "\"A, B\", CN=Quoted-Org", "\"A, B\""},
        {"chinese", "Morvale银行, CN=Morvale银行-Root", "Morvale银行"},
    };
    for (const auto& c : cases) {
        for (int keyType : kGenerations) {
            SCOPED_TRACE(Generation(keyType) + " " + c.cert);
            PutKey(keyType, c.cert);
            CKeyInfoTexts texts;
            ASSERT_EQ(0, Read(texts));
            EXPECT_EQ(keyType == KEYTYPE_QKEY ? c.p11 : c.csp, Texts(texts)[KEYINFO_CERT_ISSUER]);
            Reset();
        }
    }
}

TEST_F(CheckBase, LongSerialAndDatesPast2038)
{
    for (int keyType : kGenerations) {
        SCOPED_TRACE(Generation(keyType));
        PutKey(keyType, "long");
        CKeyInfoTexts texts;
        ASSERT_EQ(0, Read(texts));
        // Twenty bytes, the longest serial X.509 allows, give forty digits, none of which may be
        // cut off.
        EXPECT_EQ("7FEDCBA9876543210FEDCBA9876543210FEDCBA9", Texts(texts)[KEYINFO_CERT_SN]);
        // Past January 2038, where a signed 32-bit time runs out.
        EXPECT_EQ("2049-12-31", Texts(texts)[KEYINFO_CERT_NOT_AFTER]);
        Reset();
    }
}

TEST_F(CheckBase, LabelAndSerialStopAtTheirWidths)
{
    // PKCS#11 fields have a fixed width, 32 characters for the label and 16 for the serial, and no
    // terminator. The first row overfills both by "XX", so a read that looked for a terminator
    // would run on into the next field. Shorter texts end at their own length and empty ones stay
    // empty.
    struct {
        const char* label;
        const char* serial;
        const char* labelText;
        const char* serialText;
    } cases[] = {
        // Full fields run straight into the manufacturer and the flags.
        {"LLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLXX", "SSSSSSSSSSSSSSSSXX", "LLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLL",
         "SSSSSSSSSSSSSSSS"},
        {"", "", "", ""},
        {"Short", "12345", "Short", "12345"},
    };
    for (int keyType : kGenerations) {
        for (const auto& c : cases) {
            SCOPED_TRACE(Generation(keyType) + " " + c.label);
            PutKey(keyType, "org", {std::string("label=") + c.label, std::string("serial=") + c.serial});
            CKeyInfoTexts texts;
            ASSERT_EQ(0, Read(texts));
            EXPECT_EQ(c.labelText, Texts(texts)[KEYINFO_TOKEN_NAME]);
            EXPECT_EQ(c.serialText, Texts(texts)[KEYINFO_TOKEN_SN]);
            Reset();
        }
    }
}

TEST_F(CheckBase, FailingPinEntryLeavesThePinTextEmpty)
{
    for (int keyType : kGenerations) {
        SCOPED_TRACE(Generation(keyType));
        PutKey(keyType, "org", {"fail=PinInfo"});
        CKeyInfoTexts texts;
        ASSERT_EQ(0, Read(texts));
        // The number of PIN tries is an extra: if it cannot be had, the text is empty, the result
        // is still 0 and the other token texts are filled.
        EXPECT_EQ("", Texts(texts)[KEYINFO_PIN_TRIES]);
        EXPECT_EQ(kSerial, Texts(texts)[KEYINFO_TOKEN_SN]);
        Reset();
    }
}

TEST_F(CheckBase, KeyTypesWithoutALibraryLoadNothing)
{
    // Both libraries are in place, so the empty log at the end is due to the key type and not to a
    // file that could not be found.
    InstallQKey();
    InstallAuto();
    WriteFixture({"cert=" + Cert("org")});
    // The casts give the list a single element type; without one the compiler cannot deduce it
    // from enumerators and a plain 0 together.
    for (int keyType : {int(KEYTYPE_ZKEY), int(KEYTYPE_QP), int(KEYTYPE_NONE), 0}) {
        g_nKeyType = keyType;
        CKeyInfoTexts texts;
        EXPECT_EQ(-1, Read(texts)) << keyType;
        // Called directly as well, since the PKCS#11 read has to refuse these key types by itself.
        EXPECT_EQ(-1, m_checkBase.GetKeyInfoP11(texts)) << keyType;
    }
    EXPECT_EQ(Strings{}, Calls());
}

TEST_F(CheckBase, PlantedLibraryOfTheSameNameIsNotLoaded)
{
    g_nKeyType = KEYTYPE_QKEY;
    WriteFixture({"cert=" + Cert("org")});
    // The current directory belongs to the whole process, so it is kept here and put back for the
    // tests that follow.
    char previous[MAX_PATH] = {};
    GetCurrentDirectoryA(MAX_PATH, previous);
    // The current directory and the program's own folder are both places where Windows looks for a
    // library given by bare name. A load without the full system path would pick up one of these
    // copies.
    Place("mw_qkey", m_scratch, QKEY_P11_LIBRARY);
    Place("mw_qkey", testing_support::TestProgramDir(), QKEY_P11_LIBRARY);
    ASSERT_TRUE(SetCurrentDirectoryA(m_scratch.c_str()));
    CKeyInfoTexts texts;
    EXPECT_EQ(-1, Read(texts)) << "nothing in the system folder";
    EXPECT_EQ(Strings{}, Calls());

    // The planted copies stay and the current directory is still the scratch folder, so the second
    // read has all three to choose from.
    InstallQKey();
    EXPECT_EQ(0, Read(texts));
    SetCurrentDirectoryA(previous);
    EXPECT_EQ(1, Count("attach " + SystemFolder() + "\\" QKEY_P11_LIBRARY));
    // Together with the line above: one attach in total, and it is the one from the system folder.
    EXPECT_EQ(1, Count("attach"));
}

TEST_F(CheckBase, TestCspIsRegisteredAsTheRegistryCheckExpects)
{
    InstallAuto();
    g_nKeyType = KEYTYPE_480AUTO;
    // Ties the test installation to the program's own registry table: if one is changed without
    // the other, this fails.
    EXPECT_EQ(1, CheckRegItems(g_480AutoCspRegs, k480AutoCspRegsChecked));
    // A 32-bit program's system folder is syswow64 on a 64-bit system.
    BOOL wow64 = FALSE;
    // True just for a 32-bit process on 64-bit Windows; elsewhere there is no separate folder to
    // look into.
    IsWow64Process(GetCurrentProcess(), &wow64);
    if (wow64) {
        char wowDir[MAX_PATH] = {};
        ASSERT_NE(0u, GetSystemWow64DirectoryA(wowDir, MAX_PATH));
        for (const char* name : {AUTO480_AUX_LIBRARY, AUTO480_CSP_LIBRARY})
            EXPECT_NE(INVALID_FILE_ATTRIBUTES,
                      GetFileAttributesA((std::string(wowDir) + "\\" + name).c_str()))
                << name;
    }
}

// Two reads at once: the first is held inside the library while the second asks. The
// second must wait for the first to finish, so no finalise or unload happens inside
// the first one's calls.
TEST_F(CheckBase, TwoReadsAtOnceNeverUnloadUnderEachOther)
{
    // The process id keeps test runs that go on at the same time from signalling each other's
    // events.
    const std::string event = "concierge-mw-block-" + std::to_string(GetCurrentProcessId());
    // Both events are manual-reset. Once release is set it stays set, so the second read passes
    // the same block without another signal.
    HANDLE entered = CreateEventA(nullptr, TRUE, FALSE, (event + ".entered").c_str());
    HANDLE release = CreateEventA(nullptr, TRUE, FALSE, (event + ".release").c_str());
    ASSERT_TRUE(entered && release);
    PutKey(KEYTYPE_QKEY, "org", {"block=C_GetTokenInfo:" + event});

    CKeyInfoTexts first;
    CKeyInfoTexts second;
    // 1 is neither of the results a read gives here, so a thread that never stored its result
    // would show.
    int firstResult = 1;
    int secondResult = 1;
    std::thread a([&] { firstResult = m_checkBase.GetKeyInfo(first); });
    // The second thread starts after the first is known to be inside C_GetTokenInfo; otherwise the
    // two could run one after the other by chance and prove nothing.
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(entered, 10000));
    std::thread b([&] { secondResult = m_checkBase.GetKeyInfo(second); });
    Sleep(300); // time for the second read to reach the library, were it let through
    SetEvent(release);
    // Both threads must have ended before the events are closed and the texts and results are
    // read.
    a.join();
    b.join();
    CloseHandle(entered);
    CloseHandle(release);

    EXPECT_EQ(0, firstResult);
    EXPECT_EQ(0, secondResult);
    EXPECT_EQ(kSerial, Texts(second)[KEYINFO_TOKEN_SN]);
    // One change of thread in the whole log means that the calls of one read come first and those
    // of the other follow. Any overlap would give more changes.
    EXPECT_EQ(1, ThreadChanges()) << "the calls of the two reads interleave";
    // The second read does not share the first one's library: each loads, finalises and unloads
    // for itself.
    EXPECT_EQ(2, Count("C_Finalize"));
    EXPECT_EQ(2, Count("detach"));
}

// A zone eight hours east of UTC: a not-after time of 31 December 20:00 UTC is the
// first of January there. Run as a test entry of its own with TZ set.
class TimeZone : public CMiddlewareMachine {};

TEST_F(TimeZone, EastOfUtcMovesTheNotAfterDate)
{
    TIME_ZONE_INFORMATION tzi = {};
    GetTimeZoneInformation(&tzi);
    // Bias is UTC minus local time in minutes, so eight hours east is -480. In another zone the
    // dates below would not hold, so the test stops here.
    ASSERT_EQ(-480, tzi.Bias) << "run with TZ=Asia/Shanghai";
    g_nKeyType = KEYTYPE_QKEY;
    InstallQKey();
    WriteFixture({"cert=" + Cert("org")});
    CCheckBase checkBase;
    CKeyInfoTexts texts;
    ASSERT_EQ(0, checkBase.GetKeyInfo(texts));
    // 20:00 UTC on 31 December 2030 plus eight hours is 04:00 on 1 January 2031. The texts give
    // the local date, so the same certificate reads 2030-12-31 in the tests above.
    EXPECT_EQ("2031-01-01", Texts(texts)[KEYINFO_CERT_NOT_AFTER]);
    // The not-before time is not close enough to midnight for eight hours to change its date.
    EXPECT_EQ("2024-01-10", Texts(texts)[KEYINFO_CERT_NOT_BEFORE]);
}

} // namespace
