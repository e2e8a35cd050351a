// The pure part of the own-page check (shell/PageOrigin.h): is an address one of the
// pages of the module at this path? No system call but the text port's lower-casing,
// so the host build runs it under the fuzzer.
#pragma once

// The URL addresses a page of the module pszModulePath: "res://<module path>/..."
// without regard to case, to %-escapes of ASCII characters or to the kind of slash, and
// with no way back out of the module through a parent step.
bool IsPageUrlOfModule(const wchar_t* pszUrl, const wchar_t* pszModulePath);
