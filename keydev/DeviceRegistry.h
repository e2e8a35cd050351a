// The device registry: the keys found by the last enumeration, each as its device path
// and device type, in the order of discovery; their indexes are the device indexes of the
// interface (DeviceApi.h). A scan of one type builds that type's finder, lets it register
// the paths it matches, and gives the paths it added the type the finder reports.
//
// The registry also holds the networked key's address, read again from "SetURL.ini"
// beside the program before every scan and handed to every finder the scan builds.
//
// Nothing here locks: the interface calls hold the library's lock around all of it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "keydev/DeviceFinder.h"

namespace keydev {

// Registered paths without duplicates (exact, case-sensitive), and entry i's type.
extern std::vector<std::wstring> g_foundPaths;
extern std::vector<DeviceType> g_foundTypes;
// host:port:device name.
extern std::wstring g_serverAddress;

// The built-in address: a private-range placeholder with the networked key's port and
// device name; a real one comes from "SetURL.ini".
extern const wchar_t kDefaultServerAddress[];
extern const wchar_t kServerAddressFile[];
// The longest address read from the file; a longer value is cut.
const uint32_t kServerAddressMaxChars = 63;

// One scan: the number of paths registered in total (earlier scans since the registry
// was emptied included), or 0 when the type has no finder or the finder could not list
// its devices; such a scan registers nothing.
uint32_t ScanDeviceType(int type);
// 1 when "SetURL.ini" [URL] IP gave a value, now in g_serverAddress; else 0 and the
// address stays as it was.
int LoadServerAddress();
// The running program's folder with its trailing backslash; empty when it cannot be had.
std::wstring GetModuleDir();

// Null, or 0, for an index outside the registry. The pointer lasts until the registry
// changes.
const wchar_t* GetFoundPath(uint32_t index);
DeviceType GetFoundType(uint32_t index);
bool IsPathFound(const std::wstring& path);
// Appends the path unless it is registered already; the finders call it. Always 1.
int AddFoundPath(const std::wstring& path);
// Empties both lists.
void ClearFoundDevices();

} // namespace keydev
