#include "checks/net/NetProbes.h"

#include <atomic>
#include <mutex>

#include "checks/net/InternetCompletion.h"
#include "checks/state/Edition.h"
#include "framework/InternetHandle.h"
#include "framework/MessageBox.h"
#include "framework/WinInetApi.h"
#include "framework/String.h"

namespace {

const char kHttpsAgent[] = "DazaRO/1.0";
const INTERNET_PORT kHttpsTestPort = 443;

// Windows applies the time-outs of the session to its children; Wine does not, so they
// are set on every handle. Where the time-outs are not honoured (Wine's TLS handshake
// and receive) the deadline of one wait ends the call: a connect time-out and most of a
// receive, so that a full check with both peers dead stays under 15 s.
const DWORD kTimeoutMs = 4000;
const DWORD kDeadlineMs = kTimeoutMs + 3000;

// Always from the server, nothing into the cache, TLS, and no rejection of an expired
// or mismatched certificate.
const DWORD kHttpsRequestFlags =
    INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_KEEP_CONNECTION |
    INTERNET_FLAG_SECURE | INTERNET_FLAG_IGNORE_CERT_DATE_INVALID | INTERNET_FLAG_IGNORE_CERT_CN_INVALID;

// Each pass handles one certificate request of the server and sends again.
const int kMaxCertificatePasses = 8;

const DWORD kClientCertDialogFlags = FLAGS_ERROR_UI_FILTER_FOR_ERRORS | FLAGS_ERROR_UI_FLAGS_CHANGE_OPTIONS |
                                     FLAGS_ERROR_UI_FLAGS_GENERATE_DATA;

std::atomic<ConnectedStateQuery> g_pfnConnectedState{wininetapi::GetConnectedState};
std::atomic<ClientCertDialog> g_pfnClientCertDialog{wininetapi::ErrorDlg};

struct CHttpsEndpoint {
    std::mutex lock;
    CString strHost = EDITION_HTTPS_TEST_HOST;
    INTERNET_PORT nPort = kHttpsTestPort;
};

CHttpsEndpoint& HttpsEndpoint()
{
    static CHttpsEndpoint endpoint;
    return endpoint;
}

void SetTimeouts(HINTERNET h)
{
    DWORD ms = kTimeoutMs;
    wininetapi::SetOption(h, INTERNET_OPTION_CONNECT_TIMEOUT, &ms, sizeof(ms));
    wininetapi::SetOption(h, INTERNET_OPTION_RECEIVE_TIMEOUT, &ms, sizeof(ms));
}

// An asynchronous session whose completions reach CInternetCompletion.
HINTERNET OpenSession(const char* pszAgent)
{
    CInternetHandle session(
        wininetapi::Open(pszAgent, INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, INTERNET_FLAG_ASYNC));
    if (!session)
        return nullptr;
    if (wininetapi::SetStatusCallback(session.Get(), CInternetCompletion::StatusCallback) ==
        INTERNET_INVALID_STATUS_CALLBACK)
        return nullptr;
    SetTimeouts(session.Get());
    return session.Detach();
}

// Windows refuses an address without a scheme it knows at once; Wine queues it and
// never completes it, so it is refused here.
bool IsOpenableUrl(const char* pszUrl)
{
    if (!pszUrl || !*pszUrl)
        return false;
    URL_COMPONENTSA parts = {};
    parts.dwStructSize = sizeof(parts);
    if (!wininetapi::CrackUrl(pszUrl, 0, 0, &parts))
        return false;
    switch (parts.nScheme) {
    case INTERNET_SCHEME_HTTP:
    case INTERNET_SCHEME_HTTPS:
    case INTERNET_SCHEME_FTP:
    case INTERNET_SCHEME_FILE:
        return true;
    default:
        return false;
    }
}

int StatusResult(DWORD dwStatus)
{
    return (dwStatus >= 200 && dwStatus <= 299) ? 1 : static_cast<int>(dwStatus);
}

// Sends the request once; false with the error in dwError.
bool SendRequest(HINTERNET hRequest, CInternetCompletion& completion, DWORD& dwError, bool& bTimedOut)
{
    return completion.Run(
               [&] {
                   return static_cast<DWORD_PTR>(wininetapi::SendRequest(hRequest, nullptr, 0, nullptr, 0));
               },
               kDeadlineMs, dwError, bTimedOut) != 0;
}

// What the request needs before it is sent again, for the error of its last send;
// false for an error that no pass handles.
bool PrepareNextPass(HINTERNET hRequest, DWORD dwError)
{
    if (dwError == ERROR_INTERNET_CLIENT_AUTH_CERT_NEEDED) {
        // The dialog answers with the chosen certificate context, or none.
        LPVOID pCert = nullptr;
        g_pfnClientCertDialog.load()(GetDesktopWindow(), hRequest, dwError, kClientCertDialogFlags, &pCert);
        // No certificate chosen: the next send tries without one.
        if (pCert)
            wininetapi::SetOption(hRequest, INTERNET_OPTION_SECURITY_SELECT_CLIENT_CERT, pCert,
                                  sizeof(CERT_CONTEXT));
        return true;
    }
    if (dwError == ERROR_INTERNET_INVALID_CA) {
        DWORD dwFlags = 0;
        DWORD cb = sizeof(dwFlags);
        wininetapi::QueryOption(hRequest, INTERNET_OPTION_SECURITY_FLAGS, &dwFlags, &cb);
        dwFlags |= SECURITY_FLAG_IGNORE_UNKNOWN_CA;
        wininetapi::SetOption(hRequest, INTERNET_OPTION_SECURITY_FLAGS, &dwFlags, sizeof(dwFlags));
        return true;
    }
    return false;
}

} // namespace

int TestUrlStatus(const char* pszUrl)
{
    DWORD dwState = 0;
    if (g_pfnConnectedState.load()(&dwState, 0))
        return (dwState & INTERNET_CONNECTION_OFFLINE) ? -1 : 1;

    if (!IsOpenableUrl(pszUrl))
        return 0;
    CInternetCompletion completion;
    CInternetHandle session(OpenSession(GetAppName()));
    if (!session)
        return 0;
    DWORD dwError = ERROR_SUCCESS;
    bool bTimedOut = false;
    CInternetHandle url(reinterpret_cast<HINTERNET>(completion.Run(
        [&] {
            return reinterpret_cast<DWORD_PTR>(wininetapi::OpenUrl(
                session.Get(), pszUrl ? pszUrl : "", nullptr, 0,
                INTERNET_FLAG_TRANSFER_ASCII | INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_AUTO_REDIRECT,
                completion.Context()));
        },
        kDeadlineMs, dwError, bTimedOut)));
    if (!url)
        return 0;

    // Anything but an HTTP request (an FTP or file address) has no HTTP status.
    DWORD dwType = 0;
    DWORD cb = sizeof(dwType);
    if (!wininetapi::QueryOption(url.Get(), INTERNET_OPTION_HANDLE_TYPE, &dwType, &cb) ||
        dwType != INTERNET_HANDLE_TYPE_HTTP_REQUEST)
        return -1;
    DWORD dwStatus = 0;
    cb = sizeof(dwStatus);
    if (!wininetapi::QueryInfo(url.Get(), HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &dwStatus, &cb,
                               nullptr))
        return 0;
    return StatusResult(dwStatus);
}

int TestHttpsConnection(const char* /*pszUrl*/)
{
    CString strHost;
    INTERNET_PORT nPort = kHttpsTestPort;
    {
        CHttpsEndpoint& endpoint = HttpsEndpoint();
        std::lock_guard<std::mutex> hold(endpoint.lock);
        strHost = endpoint.strHost;
        nPort = endpoint.nPort;
    }

    CInternetCompletion completion;
    CInternetHandle session(OpenSession(kHttpsAgent));
    if (!session)
        return 0;
    CInternetHandle connection(wininetapi::Connect(session.Get(), strHost, nPort, nullptr, nullptr,
                                                   INTERNET_SERVICE_HTTP, 0, completion.Context()));
    if (!connection)
        return 0;
    SetTimeouts(connection.Get());
    CInternetHandle request(wininetapi::OpenRequest(connection.Get(), "GET", "", "HTTP/1.0", nullptr, nullptr,
                                                    kHttpsRequestFlags, completion.Context()));
    if (!request)
        return 0;
    SetTimeouts(request.Get());

    DWORD dwError = ERROR_SUCCESS;
    bool bTimedOut = false;
    bool bSent = SendRequest(request.Get(), completion, dwError, bTimedOut);
    for (int pass = 0; !bSent && !bTimedOut && pass < kMaxCertificatePasses; ++pass) {
        if (!PrepareNextPass(request.Get(), dwError))
            break;
        bSent = SendRequest(request.Get(), completion, dwError, bTimedOut);
    }
    // One more try, unless the server let a wait run out: its handles close now.
    if (!bSent && !bTimedOut)
        bSent = SendRequest(request.Get(), completion, dwError, bTimedOut);
    return bSent ? 1 : 0;
}

ConnectedStateQuery SetConnectedStateQuery(ConnectedStateQuery pfnQuery)
{
    return g_pfnConnectedState.exchange(pfnQuery ? pfnQuery : wininetapi::GetConnectedState);
}

ClientCertDialog SetClientCertDialog(ClientCertDialog pfnDialog)
{
    return g_pfnClientCertDialog.exchange(pfnDialog ? pfnDialog : wininetapi::ErrorDlg);
}

void SetHttpsTestEndpoint(const char* pszHost, INTERNET_PORT nPort)
{
    CHttpsEndpoint& endpoint = HttpsEndpoint();
    std::lock_guard<std::mutex> hold(endpoint.lock);
    if (pszHost && *pszHost) {
        endpoint.strHost = pszHost;
        endpoint.nPort = nPort;
    } else {
        endpoint.strHost = EDITION_HTTPS_TEST_HOST;
        endpoint.nPort = kHttpsTestPort;
    }
}
