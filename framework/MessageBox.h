// Every message box of the program goes through QAVMessageBox, so that a test can
// answer it: a message box would block a headless run for ever.
#pragma once

#include <windows.h>

#include "framework/String.h"

// Answers in place of the user; returns the button id (IDOK, IDYES, ...).
using MessageBoxHook = int (*)(HWND hOwner, const char* pszText, const char* pszCaption, UINT nType);

int QAVMessageBox(HWND hOwner, const char* pszText, const char* pszCaption, UINT nType);

// The framework's own message box: the caption is the application name.
int AppMessageBox(const char* pszText, UINT nType = MB_OK);

// The program's file name without its extension ("Concierge" for Concierge.exe).
CString GetAppName();

// Tests only: null restores the real message box. Returns the previous hook.
MessageBoxHook SetMessageBoxHook(MessageBoxHook hook);
