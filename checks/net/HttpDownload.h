// Downloads of the online update: one GET over WinInet, with the system's proxy
// configuration, never answered from the cache nor written into it.
//
// Like the network probes, the session is asynchronous and every wait has a deadline
// (connect and receive time-outs of 10 s each), so a server that accepts and never
// answers, or a TLS handshake that stalls, ends the download instead of holding the
// update for ever. A slow download goes on for as long as every piece keeps arriving.
#pragma once

#include <windows.h>

#include <functional>

// Takes the next piece of the body; false stops the download.
using DownloadSink = std::function<bool(const void* pData, DWORD cbData)>;

// GETs the http:// or https:// address and hands its body to the sink. True only for
// HTTP status 200 with the whole body: as long as its Content-Length says, and at most
// cbMax bytes. Another status fails at once, its body unread. pdwStatus gets the final
// HTTP status (after redirects), 0 when none arrived.
bool HttpDownload(const char* pszUrl, unsigned long long cbMax, const DownloadSink& sink,
                  DWORD* pdwStatus = nullptr);

// Removes the address from the URL cache, so that nothing read earlier through the
// cache stands in for it.
void RemoveFromUrlCache(const char* pszUrl);
