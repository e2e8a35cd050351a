// The network probes against real WinInet and python3 servers on 127.0.0.1. Only the
// connected-state query (Wine always answers "connected") and the client-certificate
// dialog (modal) are replaced.
#include <winsock2.h>

#include <windows.h>

#include <wininet.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "checks/net/NetInfo.h"
#include "checks/net/NetProbes.h"
#include "framework/MessageBox.h"
#include "net/ProbeServer.h"
#include "net/TestCertificate.h"

namespace {

// A probe that hangs is bounded by its own deadline of about seven seconds; this is
// only the limit beyond which it counts as hanging.
const ULONGLONG kHangLimitMs = 30000;

struct ConnectedAnswer {
    BOOL bConnected;
    DWORD dwFlags;
};
// The replaced functions are plain function pointers without a context argument, so the scripted
// answer and the dialog count live in globals that SetUp resets for each test.
ConnectedAnswer g_connected = {FALSE, 0};
int g_nDialogs = 0;

BOOL WINAPI ScriptedConnectedState(LPDWORD pdwFlags, DWORD)
{
    *pdwFlags = g_connected.dwFlags;
    return g_connected.bConnected;
}

// Counts the call and reports success at once, as if a certificate had been chosen, so no window
// waits for a user.
DWORD WINAPI CountingCertDialog(HWND, HINTERNET, DWORD, DWORD, LPVOID*)
{
    ++g_nDialogs;
    return ERROR_SUCCESS;
}

class NetProbes : public testing::Test {
  protected:
    void SetUp() override
    {
        // Not connected is the starting state, because only then does the status probe go on to
        // ask the portal. Tests that want the short answer set the flags themselves.
        g_connected = {FALSE, 0};
        g_nDialogs = 0;
        m_pfnConnected = SetConnectedStateQuery(ScriptedConnectedState);
        m_pfnDialog = SetClientCertDialog(CountingCertDialog);
    }
    void TearDown() override
    {
        SetConnectedStateQuery(m_pfnConnected);
        SetClientCertDialog(m_pfnDialog);
        // Clears the endpoint, so the port of a server that has already ended is not left set for
        // the next test.
        SetHttpsTestEndpoint(nullptr, 0);
    }

    // The one request a portal probe should cause, in the form in which CProbeServer::Requests()
    // lists it: method, path and the program's own user agent.
    static std::string PortalRequest() { return "GET / " + std::string(GetAppName()); }

  private:
    ConnectedStateQuery m_pfnConnected = nullptr;
    ClientCertDialog m_pfnDialog = nullptr;
};

struct Timed {
    int nResult;
    ULONGLONG nElapsedMs;
};

template <typename Fn> Timed Time(Fn fn)
{
    // The 64-bit tick count does not wrap during a run, so the difference holds however long the
    // machine has been up.
    const ULONGLONG start = GetTickCount64();
    const int n = fn();
    return {n, GetTickCount64() - start};
}

TEST_F(NetProbes, ConnectedStateAnswersWithoutAskingThePortal)
{
    struct Case {
        DWORD dwFlags;
        int nExpected;
    };
    // The offline flag decides: LAN alone gives 1, but LAN together with offline gives -1,
    // although the query itself answered TRUE in each case.
    const Case cases[] = {
        {INTERNET_CONNECTION_LAN, 1},
        {INTERNET_CONNECTION_MODEM | INTERNET_CONNECTION_CONFIGURED, 1},
        {INTERNET_CONNECTION_LAN | INTERNET_CONNECTION_OFFLINE, -1},
        {INTERNET_CONNECTION_OFFLINE, -1},
    };
    CProbeServer portal;
    ASSERT_TRUE(portal.Start({"http", "404"}));
    CRefusedPort refused;
    for (const Case& c : cases) {
        g_connected = {TRUE, c.dwFlags};
        EXPECT_EQ(c.nExpected, TestUrlStatus(portal.Url().c_str())) << "flags " << c.dwFlags;
        EXPECT_EQ(c.nExpected,
                  TestUrlStatus(("http://127.0.0.1:" + std::to_string(refused.Port()) + "/").c_str()))
            << "an unreachable portal makes no difference; flags " << c.dwFlags;
    }
    // The result alone would not show that the portal was left alone; the empty request list does.
    EXPECT_TRUE(portal.Requests().empty());
}

TEST_F(NetProbes, NotConnectedAsksThePortalAndMapsItsStatus)
{
    struct Case {
        std::vector<std::string> serverArgs;
        int nExpected;
    };
    // Any status from 200 to 299 becomes 1, and others come back as they are. 299 and 300 stand on
    // the two sides of that border.
    const Case cases[] = {
        {{"http", "200"}, 1},   {{"http", "204"}, 1},   {{"http", "299"}, 1},   {{"http", "400"}, 400},
        {{"http", "300"}, 300}, {{"http", "404"}, 404}, {{"http", "500"}, 500}, {{"http", "503"}, 503},
    };
    for (const Case& c : cases) {
        // A server gets its status when it starts, so each case needs a new one, and its request
        // list holds that case's request only.
        CProbeServer portal;
        ASSERT_TRUE(portal.Start(c.serverArgs));
        EXPECT_EQ(c.nExpected, TestUrlStatus(portal.Url().c_str())) << "status " << c.serverArgs[1];
        EXPECT_EQ(std::vector<std::string>{PortalRequest()}, portal.Requests())
            << "status " << c.serverArgs[1];
    }
}

// A captive portal answers with a redirect to its login page: the redirect's status is
// the answer, and the page it names is never asked.
TEST_F(NetProbes, RedirectIsNotFollowed)
{
    // This server records whatever reaches it. A followed redirect would leave a request here and
    // turn the result into 1 instead of the redirect's status.
    CProbeServer login;
    ASSERT_TRUE(login.Start({"http", "200"}));
    for (const char* status : {"301", "302", "303", "307"}) {
        CProbeServer portal;
        ASSERT_TRUE(portal.Start({"http", status, login.Url("/login")}));
        EXPECT_EQ(std::stoi(status), TestUrlStatus(portal.Url().c_str())) << status;
        EXPECT_EQ(std::vector<std::string>{PortalRequest()}, portal.Requests()) << status;
    }
    EXPECT_TRUE(login.Requests().empty());
}

TEST_F(NetProbes, AddressThatCannotBeOpenedGivesZero)
{
    CProbeServer portal;
    ASSERT_TRUE(portal.Start({"http", "200"}));
    CRefusedPort refused;
    const std::string hostAndPort = "127.0.0.1:" + std::to_string(portal.Port());
    // Two of these name something that could be reached if a scheme were guessed, one of them the
    // live server. Its empty request list at the end shows that the address was not completed and
    // tried.
    const std::string cases[] = {
        "localhost",                                                // a bare host name: no scheme
        hostAndPort,                                                // the live server, without scheme
        "",                                                         // nothing at all
        "http://127.0.0.1:" + std::to_string(refused.Port()) + "/", // refused
        "http://no-such-host.invalid/",                             // a name that does not resolve
    };
    for (const std::string& url : cases)
        EXPECT_EQ(0, TestUrlStatus(url.c_str())) << "\"" << url << "\"";
    EXPECT_TRUE(portal.Requests().empty());
}

TEST_F(NetProbes, EveryProbeAsksTheServerItselfNotTheCache)
{
    CProbeServer portal;
    ASSERT_TRUE(portal.Start({"http", "200"}));
    const std::string url = portal.Url();
    ASSERT_EQ(1, TestUrlStatus(url.c_str()));
    ASSERT_EQ(1, TestUrlStatus(url.c_str()));
    EXPECT_EQ((std::vector<std::string>{PortalRequest(), PortalRequest()}), portal.Requests());
    // With the listener gone only a stored answer could still give 1, so the expected 0 rules out
    // the cache from the other side.
    ASSERT_TRUE(portal.Stop());
    EXPECT_EQ(0, TestUrlStatus(url.c_str())) << "a cached answer passed for a stopped server";
}

TEST_F(NetProbes, PortalThatNeverAnswersGivesZeroWithinTheDeadline)
{
    CProbeServer portal;
    ASSERT_TRUE(portal.Start({"hang"}));
    // The server takes part but sends no answer, so the probe must end by its own time limit. The
    // bound is far above that limit, to keep a slow machine from failing the test.
    const Timed t = Time([&] { return TestUrlStatus(portal.Url().c_str()); });
    EXPECT_EQ(0, t.nResult);
    EXPECT_LT(t.nElapsedMs, kHangLimitMs);
}

// Wine answers a self-signed certificate with 12045: the probe passes after it lets
// the unknown authority through. The address it is given makes no difference.
TEST_F(NetProbes, HttpsReachesSelfSignedServer)
{
    // Start sends no certificate for an empty text, so a failure to make one is caught here and
    // not as a puzzling server error later.
    ASSERT_FALSE(SelfSignedServerPem().empty());
    for (const char* pszArgument : {"https://unused.example/", "", static_cast<const char*>(nullptr)}) {
        CProbeServer server;
        ASSERT_TRUE(server.Start({"https"}, SelfSignedServerPem()));
        // Points the probe at the local server. It must follow Start, since the port is known only
        // then.
        SetHttpsTestEndpoint("127.0.0.1", static_cast<INTERNET_PORT>(server.Port()));
        EXPECT_EQ(1, TestHttpsConnection(pszArgument));
        // The HTTPS probe is expected to send a fixed user agent, so the text is spelled out here
        // and not taken from PortalRequest().
        EXPECT_EQ(std::vector<std::string>{"GET / DazaRO/1.0"}, server.Requests());
    }
    EXPECT_EQ(0, g_nDialogs) << "the certificate dialog is for servers that ask for one";
}

TEST_F(NetProbes, HttpsFailsWithoutTls)
{
    CRefusedPort refused;
    SetHttpsTestEndpoint("127.0.0.1", static_cast<INTERNET_PORT>(refused.Port()));
    EXPECT_EQ(0, TestHttpsConnection("")) << "no listener";

    CProbeServer plain;
    ASSERT_TRUE(plain.Start({"http", "200"}));
    SetHttpsTestEndpoint("127.0.0.1", static_cast<INTERNET_PORT>(plain.Port()));
    EXPECT_EQ(0, TestHttpsConnection("")) << "plain HTTP on the port";
    // The server did get a connection, but the opening bytes of a TLS handshake are no HTTP
    // request, so none is reported.
    EXPECT_TRUE(plain.Requests().empty());
    EXPECT_EQ(0, g_nDialogs);
}

TEST_F(NetProbes, HttpsServerThatNeverAnswersGivesZeroWithinTheDeadline)
{
    CProbeServer server;
    // Started without a certificate: it never answers, so the probe has to give up while it waits
    // for the handshake.
    ASSERT_TRUE(server.Start({"hang"}));
    SetHttpsTestEndpoint("127.0.0.1", static_cast<INTERNET_PORT>(server.Port()));
    const Timed t = Time([] { return TestHttpsConnection(""); });
    EXPECT_EQ(0, t.nResult);
    EXPECT_LT(t.nElapsedMs, kHangLimitMs);
}

// A plain TEST without the fixture, as the record touches neither the network nor the replaced
// functions. The labels are set by construction alone, while the values stay empty until something
// fills them.
TEST(NetInfoRecord, HoldsItsLabelsAndEmptyTexts)
{
    NetInfo info;
    EXPECT_EQ(CString("本机网关:"), info.m_strGatewayLabel);
    EXPECT_EQ(CString("本机IP:"), info.m_strIpLabel);
    EXPECT_EQ(CString("本机DNS:"), info.m_strDnsLabel);
    EXPECT_TRUE(info.m_strGateway.IsEmpty());
    EXPECT_TRUE(info.m_strIp.IsEmpty());
    EXPECT_TRUE(info.m_strDns.IsEmpty());
}

} // namespace
