// Starts a program or opens an address through the desktop's own shell (the explorer
// process of the user's logon), so that it runs with the user's own rights and not
// with this program's administrator token: the shell window of the desktop, its
// browser, its view, the view's folder object and its application, whose ShellExecute
// runs inside explorer. Needs COM on the calling thread.
#pragma once

// ShellExecute of pszFile (a program or an address) with the arguments, by the
// desktop's shell, window shown normally. False when the desktop's shell cannot be
// reached or refuses; nothing is started in this process then.
bool ShellExecuteFromDesktop(const wchar_t* pszFile, const wchar_t* pszArgs = nullptr);
