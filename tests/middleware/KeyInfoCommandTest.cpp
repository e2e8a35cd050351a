// The key-information command: the triples it sends for each kind of read, in order,
// and the certificate validity by local calendar days against a fixed clock. The
// program runs with TZ=UTC here, so local midnight is UTC midnight.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <thread>

#include "MiddlewareMachine.h"
#include "checks/commands/CommandContext.h"
#include "checks/commands/CommandHost.h"
#include "checks/commands/KeyInfoCommand.h"
#include "checks/system/Clock.h"
#include "doubles/RecordingSink.h"

namespace {

using Strings = std::vector<std::string>;

// FixedNow takes no arguments and knows no test object, so the time it reports has to sit in a
// global.
long long g_now = 0;
long long FixedNow()
{
    return g_now;
}

// Seconds since 1970 of a UTC time, worked out on its own.
long long Utc(int year, int month, int day, int hour = 0)
{
    SYSTEMTIME st = {};
    st.wYear = static_cast<WORD>(year);
    st.wMonth = static_cast<WORD>(month);
    st.wDay = static_cast<WORD>(day);
    st.wHour = static_cast<WORD>(hour);
    FILETIME ft;
    SystemTimeToFileTime(&st, &ft);
    // Joins the two 32-bit halves into one count of 100-nanosecond ticks since 1601. The cast must
    // come before the shift, or the high half would be lost.
    const long long ticks = (static_cast<long long>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    // Takes off the ticks between 1601 and 1970, then divides by the ten million ticks in a
    // second: Utc(1970, 1, 1) gives 0 and Utc(1970, 1, 2) gives 86400.
    return (ticks - 116444736000000000LL) / 10000000LL;
}

// The replaced clock stays until TearDown of the base class calls ReplaceClock(nullptr); further
// calls within a test just move the time.
void SetNow(long long t)
{
    g_now = t;
    ReplaceClock(&FixedNow);
}

// The trailing blanks belong to the value: TokenName is expected with them, so a read that trimmed
// the label would fail these tests.
const char kLabel[] = "Concierge Test Token            ";

// googletest builds a new fixture object for each test, so m_context starts fresh there, but it is
// carried from case to case in the loops inside one test.
class KeyInfoCommand : public CMiddlewareMachine {
  protected:
    void PutKey(int nKeyType, const Strings& more = {})
    {
        g_nKeyType = nKeyType;
        if (nKeyType == KEYTYPE_480AUTO)
            InstallAuto();
        else
            InstallQKey();
        Strings lines = {
            std::string("label=") + kLabel, "serial=NVQK12900005001X", "pin_tries=5", "containers=KEY",
            "cert_container=KEY",           "cert=" + Cert("org")};
        // The extra lines follow the defaults, so a name can occur twice. Tests that pass "label="
        // or "cert=" count on the later line winning.
        lines.insert(lines.end(), more.begin(), more.end());
        WriteFixture(lines);
    }

    // Each call gets a new sink, so the result holds the triples of this read alone. The return
    // value is expected to be 0 even when the read fails; failure shows only in the FIRSTMSG
    // triple.
    Strings Run()
    {
        CRecordingSink sink;
        CKeyInfoCommand command(sink, m_context);
        EXPECT_EQ(0, command.GetUSBKeyInfo());
        return sink.Triples();
    }

    CCommandContext m_context;
};

std::string Triple(const char* pszId, const std::string& value)
{
    return std::string("GetUSBKeyInfo|") + pszId + "|" + value;
}

TEST_F(KeyInfoCommand, SecondGenerationSendsEveryTripleInOrder)
{
    SetNow(Utc(2025, 3, 1, 9));
    PutKey(KEYTYPE_QKEY);
    EXPECT_EQ((Strings{
                  Triple("FIRSTMSG", "SUCCESS"),
                  Triple("TokenName", kLabel),
                  Triple("TokenSN", "NVQK12900005001X"),
                  "GetEnvInfo|UKType|ROVEL_QKEY_K71",
                  Triple("TokenPinErrNum", "5"),
                  Triple("CERTEXISTORNOT", "Exist"),
                  Triple("CertCN", "Morvale-Test-CA, CN=Morvale-Test-Root"),
                  Triple("CertSN", "019A"),
                  Triple("CertTimeNotAfter", "2030-12-31"),
                  Triple("CertStatus", "OK"),
              }),
              Run());
    // The not-before date has no triple of its own, so it is checked in the shared texts, where
    // the validity check needs it.
    EXPECT_EQ("2024-01-10", g_strKeyInfo.Get(KEYINFO_CERT_NOT_BEFORE).str());
}

// The same certificate is expected with a shorter CertCN here: the issuer text stops before the
// second CN part that the other key type sends.
TEST_F(KeyInfoCommand, FirstGenerationSendsNoPictureTag)
{
    SetNow(Utc(2025, 3, 1, 9));
    PutKey(KEYTYPE_480AUTO);
    EXPECT_EQ((Strings{
                  Triple("FIRSTMSG", "SUCCESS"),
                  Triple("TokenName", kLabel),
                  Triple("TokenSN", "NVQK12900005001X"),
                  Triple("TokenPinErrNum", "5"),
                  Triple("CERTEXISTORNOT", "Exist"),
                  Triple("CertCN", "Morvale-Test-CA"),
                  Triple("CertSN", "019A"),
                  Triple("CertTimeNotAfter", "2030-12-31"),
                  Triple("CertStatus", "OK"),
              }),
              Run());
}

TEST_F(KeyInfoCommand, FailedReadSendsOnlyFailAndLeavesNoTexts)
{
    struct {
        int keyType;
        bool installed;
    } cases[] = {
        {KEYTYPE_QKEY, false}, {KEYTYPE_480AUTO, false}, {KEYTYPE_ZKEY, true},
        {KEYTYPE_QP, true},    {KEYTYPE_NONE, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keyType);
        g_nKeyType = c.keyType;
        // Both middlewares are present for these key types, so their failure comes from the type
        // and not from a missing library.
        if (c.installed) {
            InstallQKey();
            InstallAuto();
            WriteFixture({"cert=" + Cert("org")});
        }
        // Old values in every text make the check below meaningful: a failed read has to clear
        // them, not merely leave them alone.
        FillTexts(g_strKeyInfo, "earlier read");
        EXPECT_EQ(Strings{Triple("FIRSTMSG", "FAIL")}, Run());
        EXPECT_EQ(Strings(7, ""), Texts(g_strKeyInfo));
        Reset();
    }
    // Two tokens are no single key either.
    PutKey(KEYTYPE_QKEY, {"slots=0,1", "token_slots=0,1"});
    EXPECT_EQ(Strings{Triple("FIRSTMSG", "FAIL")}, Run());
}

TEST_F(KeyInfoCommand, EmptyTextsSendNothingForTheirFields)
{
    SetNow(Utc(2025, 3, 1, 9));
    // The empty label drops TokenName and the failing PIN query drops TokenPinErrNum; the other
    // triples keep their order and the read still counts as a success.
    PutKey(KEYTYPE_QKEY, {"label=", "fail=PinInfo"});
    EXPECT_EQ((Strings{
                  Triple("FIRSTMSG", "SUCCESS"),
                  Triple("TokenSN", "NVQK12900005001X"),
                  "GetEnvInfo|UKType|ROVEL_QKEY_K71",
                  Triple("CERTEXISTORNOT", "Exist"),
                  Triple("CertCN", "Morvale-Test-CA, CN=Morvale-Test-Root"),
                  Triple("CertSN", "019A"),
                  Triple("CertTimeNotAfter", "2030-12-31"),
                  Triple("CertStatus", "OK"),
              }),
              Run());
    Reset();
    // No serial: no picture tag either.
    PutKey(KEYTYPE_QKEY, {"serial="});
    const Strings triples = Run();
    // Without a serial both TokenSN and the UKType triple drop out, so the PIN count moves up from
    // index 4 to index 2. The assertion guards the indexing below.
    ASSERT_GE(triples.size(), 3u);
    EXPECT_EQ(Triple("TokenName", kLabel), triples[1]);
    EXPECT_EQ(Triple("TokenPinErrNum", "5"), triples[2]);
}

// The pairs pin the step from one tag to the other: a serial with 12900005000 gets the plain tag
// and 12900005001 the K71 one, while with 128 the step lies between 00009000 and 00009001. A
// serial too short to hold those digits falls back to the plain tag.
TEST_F(KeyInfoCommand, PictureTagFollowsTheSerial)
{
    struct {
        const char* serial;
        const char* tag;
    } cases[] = {{"NVQK12900005001X", "ROVEL_QKEY_K71"},
                 {"NVQK12900005000X", "ROVEL_QKEY"},
                 {"NVQK12800009001X", "ROVEL_QKEY_K71"},
                 {"NVQK12800009000X", "ROVEL_QKEY"},
                 {"NVQK1", "ROVEL_QKEY"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.serial);
        PutKey(KEYTYPE_QKEY, {std::string("serial=") + c.serial});
        const Strings triples = Run();
        ASSERT_GE(triples.size(), 4u);
        EXPECT_EQ(Triple("TokenSN", c.serial), triples[2]);
        EXPECT_EQ(std::string("GetEnvInfo|UKType|") + c.tag, triples[3]);
        Reset();
    }
}

TEST_F(KeyInfoCommand, TokenWithoutCertificateSendsNotExist)
{
    for (int keyType : {KEYTYPE_QKEY, KEYTYPE_480AUTO}) {
        SCOPED_TRACE(keyType);
        PutKey(keyType, {"cert="});
        const Strings triples = Run();
        ASSERT_FALSE(triples.empty());
        // NotExist has to be the last triple, which rules out any certificate fields after it; the
        // count below rules out an Exist sent earlier.
        EXPECT_EQ(Triple("CERTEXISTORNOT", "NotExist"), triples.back());
        EXPECT_EQ(0, std::count(triples.begin(), triples.end(), Triple("CERTEXISTORNOT", "Exist")));
        Reset();
    }
}

// The status the page gets, as the clock moves past the dates of the certificate
// (not before 2024-01-10, not after 2030-12-31).
TEST_F(KeyInfoCommand, CertificateStatusFollowsTheClock)
{
    // The expected days are whole days from the clock to the midnight that opens the not-after
    // day, rounded toward zero. From 12:00 on 2030-10-01 that is 90 days and 12 hours short of the
    // 91 calendar days, so 90. At 23:00 on the last day it is minus 23 hours, so 0, and two hours
    // later minus 25 hours, so -1.
    struct {
        long long now;
        const char* status;
        int days;
    } cases[] = {
        {Utc(2025, 3, 1, 9), "OK", 2130},
        {Utc(2030, 10, 1, 12), "OK", 90},
        {Utc(2030, 10, 2, 12), "NeedReLoad", 89}, // inside the 90 warning days
        {Utc(2030, 12, 31, 23), "NeedReLoad", 0}, // the whole of the not-after day
        {Utc(2031, 1, 1, 1), "FALSE", -1},        // from the day after
        {Utc(2031, 1, 2, 1), "FALSE", -2},
        {Utc(2024, 1, 9, 1), "OK", 2547},     // the day before the not-before day
        {Utc(2024, 1, 8, 23), "FALSE", 2548}, // two days before it
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status + std::string(" at ") + std::to_string(c.now));
        SetNow(c.now);
        PutKey(KEYTYPE_QKEY);
        const Strings triples = Run();
        ASSERT_FALSE(triples.empty());
        EXPECT_EQ(Triple("CertStatus", c.status), triples.back());
        // The days are stored even when the status is FALSE because the certificate is not valid
        // yet, as the 2548 of the last case shows.
        EXPECT_EQ(c.days, m_context.m_nDaysToCertExpiry.load());
        Reset();
    }
}

// CheckCertValidity on the texts alone, at 2024-06-15 10:00 local time.
TEST_F(KeyInfoCommand, CheckCertValidityByWholeLocalDays)
{
    // The results are 0 for valid, 1 for valid but inside the warning period, 2 for outside the
    // validity dates and -1 for missing or unusable data. No token is needed, since the check
    // works from the key type, the texts and the clock.
    struct {
        int keyType;
        const char* notBefore;
        const char* notAfter;
        int result;
        int days; // -99: left as it was
    } cases[] = {
        {KEYTYPE_QKEY, "2024-01-01", "2024-06-15", 1, 0},  // expires today
        {KEYTYPE_QKEY, "2024-01-01", "2024-06-14", 2, -1}, // expired yesterday
        {KEYTYPE_QKEY, "2024-01-01", "2024-09-13", 1, 89}, // inside the 90 warning days
        {KEYTYPE_QKEY, "2024-01-01", "2024-09-14", 0, 90},
        {KEYTYPE_480AUTO, "2024-01-01", "2024-09-13", 1, 89},
        {KEYTYPE_ZKEY, "2024-01-01", "2024-06-15", 0, 0},    // no warning period
        {KEYTYPE_QKEY, "2024-06-16", "2025-06-16", 0, 365},  // valid from tomorrow: still valid
        {KEYTYPE_QKEY, "2024-06-17", "2025-06-16", 2, 365},  // from the day after tomorrow
        {KEYTYPE_QKEY, "2024-01-10", "2049-12-31", 0, 9329}, // past 2038
        {KEYTYPE_QKEY, "", "2049-12-31", -1, -99},
        {KEYTYPE_QKEY, "2024-01-10", "", -1, -99},
        {KEYTYPE_QKEY, "2024-01-10", "2024-04-31", -1, -99}, // no calendar date
    };
    SetNow(Utc(2024, 6, 15, 10));
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.keyType) + " " + c.notBefore + " " + c.notAfter);
        g_nKeyType = c.keyType;
        g_strKeyInfo.Set(KEYINFO_CERT_ISSUER, "Morvale-Test-CA");
        g_strKeyInfo.Set(KEYINFO_CERT_SN, "019A");
        g_strKeyInfo.Set(KEYINFO_CERT_NOT_BEFORE, c.notBefore);
        g_strKeyInfo.Set(KEYINFO_CERT_NOT_AFTER, c.notAfter);
        // Set again for each case, so that a -99 afterwards proves the check returned without
        // storing any days.
        m_context.m_nDaysToCertExpiry = -99;
        EXPECT_EQ(c.result, CheckCertValidity(m_context));
        EXPECT_EQ(c.days, m_context.m_nDaysToCertExpiry.load());
    }
    // Issuer or certificate serial missing: no certificate data either.
    g_nKeyType = KEYTYPE_QKEY;
    // The last case left an impossible not-after date, which would give -1 by itself. With good
    // dates back in place, only the missing issuer can be the cause.
    g_strKeyInfo.Set(KEYINFO_CERT_NOT_BEFORE, "2024-01-01");
    g_strKeyInfo.Set(KEYINFO_CERT_NOT_AFTER, "2025-01-01");
    g_strKeyInfo.Set(KEYINFO_CERT_ISSUER, "");
    EXPECT_EQ(-1, CheckCertValidity(m_context));
    // The issuer is restored first, so this check fails on the empty serial alone.
    g_strKeyInfo.Set(KEYINFO_CERT_ISSUER, "Morvale-Test-CA");
    g_strKeyInfo.Set(KEYINFO_CERT_SN, "");
    EXPECT_EQ(-1, CheckCertValidity(m_context));
}

// Page command 5 runs this command, with the host's own shared state.
TEST_F(KeyInfoCommand, CommandHostRunsItForTheKeyInformation)
{
    // Catches the triples at the host's own sending method, so the test covers the path through
    // the host with host.m_context and leaves the fixture's m_context out of it.
    class CRecordingHost : public CCommandHost {
      public:
        void SendMsgToJs(const CString& strName, const CString& strId, const CString& strValue) override
        {
            m_sink.SendMsgToJs(strName, strId, strValue);
        }
        CRecordingSink m_sink;
    } host;
    SetNow(Utc(2031, 6, 1));
    PutKey(KEYTYPE_QKEY);
    host.GetUSBKeyInfo();
    const Strings triples = host.m_sink.Triples();
    ASSERT_EQ(10u, triples.size());
    EXPECT_EQ(Triple("FIRSTMSG", "SUCCESS"), triples.front());
    EXPECT_EQ(Triple("CertStatus", "FALSE"), triples.back());
    // From 2030-12-31 to 2031-06-01 there are 1 + 31 + 28 + 31 + 30 + 31 = 152 days, negative
    // because the date has passed.
    EXPECT_EQ(-152, host.m_context.m_nDaysToCertExpiry.load());
}

// A sink that takes its time with every triple, as a page does while it renders.
class CSlowSink : public IResultSink {
  public:
    void SendMsgToJs(const CString& strName, const CString& strId, const CString& strValue) override
    {
        // The pause before each triple gives the other thread time to slip in, so a read that did
        // not hold the mutex throughout would very likely show up as mixed triples.
        Sleep(5);
        m_sink.SendMsgToJs(strName, strId, strValue);
    }
    CRecordingSink m_sink;
};

TEST_F(KeyInfoCommand, TwoReadsAtOnceDoNotInterleaveTheirTriples)
{
    SetNow(Utc(2025, 3, 1, 9));
    PutKey(KEYTYPE_QKEY);
    // The mutex is unnamed and starts without an owner, so whichever thread comes first can take
    // it. Windows lets an owning thread take its mutex again, which is why the two reads need
    // threads of their own.
    m_context.m_hKeyMutex.Attach(CreateMutexA(nullptr, FALSE, nullptr));
    ASSERT_TRUE(m_context.m_hKeyMutex);
    const Strings one = Run();
    ASSERT_EQ(10u, one.size());

    CSlowSink sink;
    CKeyInfoCommand first(sink, m_context);
    CKeyInfoCommand second(sink, m_context);
    std::thread a([&] { first.GetUSBKeyInfo(); });
    std::thread b([&] { second.GetUSBKeyInfo(); });
    a.join();
    b.join();
    // Both reads send the same triples, so the expected list is one read twice over, whichever
    // thread goes first.
    Strings both = one;
    both.insert(both.end(), one.begin(), one.end());
    EXPECT_EQ(both, sink.m_sink.Triples());
}

} // namespace
