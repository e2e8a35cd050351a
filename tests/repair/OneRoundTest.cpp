// One round on a test machine: a full check that finds the key middleware and the bank's
// security controls missing, a bank host in the hosts file and a CD-ROM filter value; a
// repair with the stand-in installers (repair_standins.dll carries them as the program
// does); and a full check that finds all of it repaired, the certificate monitor
// running. The stand-ins write what the product's description of the full check asks
// for, not what the program's tables hold, so a wrong table entry fails here.
#include <winsock2.h>

#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "CommandRuns.h"
#include "PreparedMachine.h"
#include "checks/commands/FullCheckCommand.h"
#include "checks/state/Edition.h"
#include "checks/state/MachineState.h"
#include "doubles/installers/StandIns.h"
#include "support/RepairRuns.h"

using namespace testing_support;

namespace {

// The ids of the run, with the values that are fixed numbers ("HOST2,WEB0:40,...").
std::string Ids(const Strings& triples)
{
    std::string ids;
    for (const std::string& t : triples) {
        const size_t a = t.find('|'), b = t.find('|', a + 1);
        const std::string id = t.substr(a + 1, b - a - 1), value = t.substr(b + 1);
        const bool bNumber =
            !value.empty() && value.size() <= 3 && value.find_first_not_of("0123456789") == std::string::npos;
        ids += (ids.empty() ? "" : ",") + id + (bNumber ? ":" + value : "");
    }
    return ids;
}

std::string CheckIds(const char* pszHost, const char* pszFilter, const char* pszControl,
                     const char* pszDriver)
{
    return std::string("TITLE_ICON:1,TITLE_WS:1,OS0,IEVER,WEB0:40,") + pszHost +
           ",AUTORUN2:50,GETDISKLETTER0," + pszFilter +
           ",GUANGQU03,TITLE_NET:1,HTTPSSTATUSOK:53,TITLE_IE:1,SITE0:60,IELEVEL2:60,ROOTCERT0:70,TITLE_CT:"
           "1," +
           pszControl + ",SSL0:95,TITLE_DRIV:1," + pszDriver + ",TITLE_UK:1,UKEY_NO_KEY:95,TITLE_IE:0";
}

const char kMissing[] = "DRIV2:100";
const char kComplete[] = "DRIV0:100,UKEY_KV2322:95";

bool MutexExists(const char* pszName)
{
    const HANDLE h = OpenMutexA(SYNCHRONIZE, FALSE, pszName);
    if (h)
        CloseHandle(h);
    return h != nullptr;
}

const char kQKeyMonitor[] = "60D40029-49CC-4f4c-9F77-FCE496935A94_certreg_single_instance";
const char kAutoMonitor[] = "443EF302-D8A9-49f4-A8B2-0B3BAA1F342DMgrSingleInstance";

class OneRound : public testing::Test {
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(ListedCdromPaths().empty()) << "the prefix has CD-ROM interfaces";
        ASSERT_FALSE(MutexExists(kQKeyMonitor)) << "a monitor runs already";
        m_nOldFilterState = g_nCdromFilterState.load();
        g_nCdromFilterState = -1;
        g_nOSBits = 64; // as the environment summary finds this prefix; the seams restore it
        // Everything but the middleware and the security controls is in order; the hosts
        // file names the bank's web site and the CD-ROM class has an upper filter.
        m_machine.TrustBankSites();
        m_machine.SetIeSecurity();
        m_machine.AddBankCertificates();
        m_machine.SetHosts(std::string("127.0.0.1 localhost\r\n10.9.8.7 ") + EDITION_BANK_SITE_HOST + "\r\n");
        m_machine.SetCdromClass("upperdrv", nullptr);
        m_machine.ClearAutoplaySettings();
    }
    void TearDown() override { g_nCdromFilterState = m_nOldFilterState; }

    std::string FullCheck(int nKeyType)
    {
        g_nKeyType = nKeyType;
        SelectKeyTypeProfile(nKeyType);
        return Ids(RunCommand<CFullCheckCommand>(m_context).triples);
    }

    CKeyStateScope m_keyState;
    CPreparedMachine m_machine;
    CCheckSeams m_seams;
    CCheckPeers m_peers;
    CCommandContext m_context;
    // Goes first: the stand-ins take away what they installed before the machine is
    // put back.
    CStandInTestMachine m_testMachine;
    int m_nOldFilterState = -1;
};

} // namespace

TEST_F(OneRound, SecondGenerationMiddlewareRepaired)
{
    g_bKeyTypeDefaulted = false;
    EXPECT_EQ(CheckIds("HOST2", "GUANGQU01:50", "CONTROL2:80", kMissing), FullCheck(KEYTYPE_QKEY));

    CPackageModule packages("repair_standins.dll");
    EXPECT_EQ(RepairTriples(7, "REPAIR0"), RunRepair(packages.Get()));
    EXPECT_TRUE(MutexExists(kQKeyMonitor)) << "the monitor runs";
    EXPECT_FALSE(MutexExists(kAutoMonitor)) << "the other generation's package did not run";

    EXPECT_EQ(CheckIds("HOST0", "GUANGQU02:50", "CONTROL0:80", kComplete), FullCheck(KEYTYPE_QKEY));
    // The first generation's middleware is still missing.
    EXPECT_EQ(CheckIds("HOST0", "GUANGQU02:50", "CONTROL0:80", kMissing), FullCheck(KEYTYPE_480AUTO));
}

TEST_F(OneRound, BothGenerationsWhileTheKeyTypeIsAssumed)
{
    g_bKeyTypeDefaulted = true;
    EXPECT_EQ(CheckIds("HOST2", "GUANGQU01:50", "CONTROL2:80", kMissing), FullCheck(KEYTYPE_QKEY));

    CPackageModule packages("repair_standins.dll");
    EXPECT_EQ(RepairTriples(8, "REPAIR0"), RunRepair(packages.Get()));
    EXPECT_TRUE(MutexExists(kQKeyMonitor));
    EXPECT_TRUE(MutexExists(kAutoMonitor));

    EXPECT_EQ(CheckIds("HOST0", "GUANGQU02:50", "CONTROL0:80", kComplete), FullCheck(KEYTYPE_QKEY));
    EXPECT_EQ(CheckIds("HOST0", "GUANGQU02:50", "CONTROL0:80", kComplete), FullCheck(KEYTYPE_480AUTO));
}

// What the stand-ins installed goes again with their " /U": the full check finds the
// middleware and the controls missing again. (No full check ran before this repair, so
// the filter value was left alone.)
TEST_F(OneRound, StandInsTakeTheirInstallationAway)
{
    g_bKeyTypeDefaulted = true;
    CPackageModule packages("repair_standins.dll");
    EXPECT_EQ(RepairTriples(8, "REPAIR0"), RunRepair(packages.Get()));
    for (int nPackage : {181, 198, 212})
        EXPECT_EQ(0, RunAndWait(StandInPath(nPackage), "/U")) << nPackage;
    EXPECT_FALSE(MutexExists(kQKeyMonitor));
    EXPECT_FALSE(MutexExists(kAutoMonitor));
    EXPECT_EQ(CheckIds("HOST0", "GUANGQU01:50", "CONTROL2:80", kMissing), FullCheck(KEYTYPE_QKEY));
    EXPECT_EQ(CheckIds("HOST0", "GUANGQU01:50", "CONTROL2:80", kMissing), FullCheck(KEYTYPE_480AUTO));
}
