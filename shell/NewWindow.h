// New windows that a page asks for (window.open, a link with a target): the embedded
// browser never opens one, since it would be a browser window of this elevated
// process. NewWindow3 carries the address: when it is exactly one of the edition's
// bank-site or certificate-download addresses, the address goes to the user's default
// browser, started by the desktop's shell with the user's own rights; any other address
// is dropped. NewWindow2 carries none and is only cancelled.
#pragma once

// The address is exactly one of the edition's addresses that the pages open.
bool IsEditionWindowAddress(const wchar_t* pszUrl);

// NewWindow3, on the window thread: hands an edition address to the launcher. The
// caller cancels the new window in every case.
void OnNewWindowRequest(const wchar_t* pszUrl);

// The launcher: the desktop's shell by default. Tests only: another one (null restores
// the desktop's shell); returns the previous one.
using UserBrowserLauncher = bool (*)(const wchar_t* pszUrl);
UserBrowserLauncher SetUserBrowserLauncher(UserBrowserLauncher launcher);
