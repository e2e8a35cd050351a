// The type library that a program carries as its resource TYPELIB 1: registration for
// every user and the type information its objects serve their dispatch part from.
#pragma once

#include <windows.h>
#include <oaidl.h>

// Registers the type library of the file in the machine's classes key, also where the
// user has classes of his own; the interface keys of its dual interfaces come with it.
HRESULT RegisterTypeLibForAllUsers(const wchar_t* pszPath);
// Removes that registration again (the ids and version are read from the file).
HRESULT UnregisterTypeLibForAllUsers(const wchar_t* pszPath);

// The type information of one interface or class in the file's library, without any
// registration. libid: the library the caller expects there.
HRESULT LoadTypeInfoFromFile(const wchar_t* pszPath, REFGUID libid, REFGUID guid, ITypeInfo** ppTypeInfo);
