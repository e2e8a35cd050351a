// Whether the PC reaches the internet: the connectivity probe and the HTTPS probe,
// both through WinInet with the system's proxy configuration.
//
// Every request has connect and receive time-outs of 4 s and a deadline on each wait,
// so a host that accepts and never answers cannot hold the full check for minutes.
#pragma once

#include <windows.h>

#include <wininet.h>

// 1 when the system reports a connection, or when the address answers 200 to 299;
// -1 in offline mode, or when the address opened but gave no HTTP request; 0 when
// opening failed (no scheme, no such host, refused, no answer in time); else the HTTP
// status itself. A redirect is not followed: its status is the answer, so a captive
// portal does not count as connected. pszUrl is a full URL ("http://host/").
int TestUrlStatus(const char* pszUrl);

// 1 when a TLS connection to the HTTPS test host was made and a GET for its root was
// sent, else 0. The argument is not used: the test host is always the edition's.
int TestHttpsConnection(const char* pszUrl);

// The connected-state query (Wine always answers "connected"). Null restores
// InternetGetConnectedState. Returns the previous one.
using ConnectedStateQuery = BOOL(WINAPI*)(LPDWORD pdwFlags, DWORD dwReserved);
ConnectedStateQuery SetConnectedStateQuery(ConnectedStateQuery pfnQuery);

// The dialog in which the user picks a client certificate for a server that asks for
// one. Null restores InternetErrorDlg. Returns the previous one.
using ClientCertDialog = DWORD(WINAPI*)(HWND hWnd, HINTERNET hRequest, DWORD dwError, DWORD dwFlags,
                                        LPVOID* ppvData);
ClientCertDialog SetClientCertDialog(ClientCertDialog pfnDialog);

// Tests only: points the HTTPS probe at another host and port. A null or empty host
// restores the edition's host and port 443.
void SetHttpsTestEndpoint(const char* pszHost, INTERNET_PORT nPort);
