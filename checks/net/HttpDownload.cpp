#include "checks/net/HttpDownload.h"

#include <memory>
#include <new>
#include <string>

#include "checks/net/InternetCompletion.h"
#include "framework/InternetHandle.h"
#include "framework/MessageBox.h"
#include "framework/WinInetApi.h"

namespace {

// Wine applies a session's time-outs to none of its children, so they are set on every
// handle. A send waits for the connection and the answer's head; a read for one piece.
const DWORD kTimeoutMs = 10000;
const DWORD kSendDeadlineMs = 2 * kTimeoutMs + 2000;
const DWORD kReadDeadlineMs = kTimeoutMs + 2000;
const DWORD kPieceBytes = 16384;

const DWORD kRequestFlags =
    INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_PRAGMA_NOCACHE | INTERNET_FLAG_NO_UI;

// One read's target. A read that misses its deadline may still be completed by WinInet
// after the download has given up, so such a buffer is left to it, never freed.
struct CReadBuffer {
    DWORD cbRead;
    BYTE data[kPieceBytes];
};

void SetTimeouts(HINTERNET h)
{
    DWORD ms = kTimeoutMs;
    wininetapi::SetOption(h, INTERNET_OPTION_CONNECT_TIMEOUT, &ms, sizeof(ms));
    wininetapi::SetOption(h, INTERNET_OPTION_RECEIVE_TIMEOUT, &ms, sizeof(ms));
    wininetapi::SetOption(h, INTERNET_OPTION_SEND_TIMEOUT, &ms, sizeof(ms));
}

HINTERNET OpenSession()
{
    CInternetHandle session(
        wininetapi::Open(GetAppName(), INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, INTERNET_FLAG_ASYNC));
    if (!session || wininetapi::SetStatusCallback(session.Get(), CInternetCompletion::StatusCallback) ==
                        INTERNET_INVALID_STATUS_CALLBACK)
        return nullptr;
    SetTimeouts(session.Get());
    return session.Detach();
}

// The parts of an http or https address that the request needs.
struct CTarget {
    std::string strHost;
    std::string strObject; // path and query
    INTERNET_PORT nPort = 0;
    bool bSecure = false;
};

bool CrackTarget(const char* pszUrl, CTarget& target)
{
    URL_COMPONENTSA parts = {};
    parts.dwStructSize = sizeof(parts);
    // Non-zero lengths without buffers: the parts point into the address itself.
    parts.dwHostNameLength = 1;
    parts.dwUrlPathLength = 1;
    parts.dwExtraInfoLength = 1;
    if (!wininetapi::CrackUrl(pszUrl, 0, 0, &parts) || !parts.lpszHostName || parts.dwHostNameLength == 0)
        return false;
    if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS)
        return false;
    target.strHost.assign(parts.lpszHostName, parts.dwHostNameLength);
    if (parts.lpszUrlPath)
        target.strObject.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
    if (parts.lpszExtraInfo)
        target.strObject.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (target.strObject.empty())
        target.strObject = "/";
    target.nPort = parts.nPort;
    target.bSecure = parts.nScheme == INTERNET_SCHEME_HTTPS;
    return true;
}

bool QueryNumber(HINTERNET hRequest, DWORD dwInfo, DWORD& dwValue)
{
    DWORD cb = sizeof(dwValue);
    return wininetapi::QueryInfo(hRequest, dwInfo | HTTP_QUERY_FLAG_NUMBER, &dwValue, &cb, nullptr) != FALSE;
}

} // namespace

bool HttpDownload(const char* pszUrl, unsigned long long cbMax, const DownloadSink& sink, DWORD* pdwStatus)
{
    if (pdwStatus)
        *pdwStatus = 0;
    CTarget target;
    if (!pszUrl || !*pszUrl || !CrackTarget(pszUrl, target))
        return false;

    CInternetCompletion completion;
    CInternetHandle session(OpenSession());
    if (!session)
        return false;
    CInternetHandle connection(wininetapi::Connect(session.Get(), target.strHost.c_str(), target.nPort,
                                                   nullptr, nullptr, INTERNET_SERVICE_HTTP, 0,
                                                   completion.Context()));
    if (!connection)
        return false;
    SetTimeouts(connection.Get());
    CInternetHandle request(wininetapi::OpenRequest(
        connection.Get(), "GET", target.strObject.c_str(), nullptr, nullptr, nullptr,
        kRequestFlags | (target.bSecure ? INTERNET_FLAG_SECURE : 0), completion.Context()));
    if (!request)
        return false;
    SetTimeouts(request.Get());

    DWORD dwError = ERROR_SUCCESS;
    bool bTimedOut = false;
    if (!completion.Run(
            [&] {
                return static_cast<DWORD_PTR>(wininetapi::SendRequest(request.Get(), nullptr, 0, nullptr, 0));
            },
            kSendDeadlineMs, dwError, bTimedOut))
        return false;

    DWORD dwStatus = 0;
    if (!QueryNumber(request.Get(), HTTP_QUERY_STATUS_CODE, dwStatus))
        return false;
    if (pdwStatus)
        *pdwStatus = dwStatus;
    // Anything else (a 404 page, a portal's 203) is not the file, whatever its body.
    if (dwStatus != HTTP_STATUS_OK)
        return false;
    DWORD dwLength = 0;
    const bool bLength = QueryNumber(request.Get(), HTTP_QUERY_CONTENT_LENGTH, dwLength);
    if (bLength && dwLength > cbMax)
        return false;

    std::unique_ptr<CReadBuffer> buffer(new (std::nothrow) CReadBuffer);
    if (!buffer)
        return false;
    unsigned long long cbTotal = 0;
    for (;;) {
        buffer->cbRead = 0;
        CReadBuffer* const pBuffer = buffer.get();
        const DWORD_PTR read = completion.Run(
            [&] {
                return static_cast<DWORD_PTR>(
                    wininetapi::ReadFile(request.Get(), pBuffer->data, kPieceBytes, &pBuffer->cbRead));
            },
            kReadDeadlineMs, dwError, bTimedOut);
        if (!read) {
            if (bTimedOut)
                static_cast<void>(buffer.release()); // see CReadBuffer
            return false;
        }
        if (pBuffer->cbRead == 0)
            break;
        cbTotal += pBuffer->cbRead;
        if (pBuffer->cbRead > kPieceBytes || cbTotal > cbMax || !sink(pBuffer->data, pBuffer->cbRead))
            return false;
    }
    // A connection that closed early leaves a body shorter than announced.
    return !bLength || cbTotal == dwLength;
}

void RemoveFromUrlCache(const char* pszUrl)
{
    if (pszUrl && *pszUrl)
        wininetapi::DeleteUrlCacheEntry(pszUrl);
}
