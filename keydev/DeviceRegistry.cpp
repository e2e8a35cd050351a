/*
 * Runs one type's scan over two process-wide lists that are kept in step by index. The finder
 * appends its paths through AddFoundPath, and ScanDeviceType then brings the type list up to the
 * same length. Scans add up until ClearFoundDevices.
 */
#include "keydev/DeviceRegistry.h"

#include "keydev/Port.h"

namespace keydev {

namespace {

const wchar_t kServerSection[] = L"URL";
const wchar_t kServerKey[] = L"IP";

} // namespace

const wchar_t kDefaultServerAddress[] = L"10.254.0.1:8080:Tonmark7700";
const wchar_t kServerAddressFile[] = L"SetURL.ini";

uint32_t ScanDeviceType(int type)
{
    LoadServerAddress();
    const std::unique_ptr<CDeviceFinder> finder = CreateFinderByType(type, g_serverAddress);
    if (!finder)
        return 0;
    const size_t before = g_foundPaths.size();
    if (finder->Enumerate() == 1) {
        // Whatever it added before it gave up is not kept: the lists stay in step.
        g_foundPaths.resize(before);
        return 0;
    }
    const size_t paths = g_foundPaths.size();
    // Only the entries this scan added are filled: with two paths of type 22 and a third found for
    // type 23, the types become 22, 22, 23. A path found again keeps its first type.
    if (paths > g_foundTypes.size())
        g_foundTypes.resize(paths, finder->GetDeviceType());
    return static_cast<uint32_t>(paths);
}

int LoadServerAddress()
{
    // Without the folder the name alone would send the profile call to the Windows folder.
    const std::wstring folder = GetModuleDir();
    if (folder.empty())
        return 0;
    const std::wstring file = folder + kServerAddressFile;
    wchar_t value[kServerAddressMaxChars + 1] = {};
    const uint32_t n =
        port::ReadProfileString(file.c_str(), kServerSection, kServerKey, value, kServerAddressMaxChars + 1);
    // An address taken from the file earlier stays in force when a later read gives nothing.
    if (n == 0 || n > kServerAddressMaxChars)
        return 0;
    g_serverAddress.assign(value, n);
    return 1;
}

std::wstring GetModuleDir()
{
    const std::wstring file = port::ModuleFileName();
    const size_t slash = file.rfind(L'\\');
    return slash == std::wstring::npos ? std::wstring() : file.substr(0, slash + 1);
}

const wchar_t* GetFoundPath(uint32_t index)
{
    return index < g_foundPaths.size() ? g_foundPaths[index].c_str() : nullptr;
}

DeviceType GetFoundType(uint32_t index)
{
    return index < g_foundTypes.size() ? g_foundTypes[index] : 0;
}

bool IsPathFound(const std::wstring& path)
{
    for (const std::wstring& found : g_foundPaths) {
        if (found == path)
            return true;
    }
    return false;
}

int AddFoundPath(const std::wstring& path)
{
    if (!IsPathFound(path))
        g_foundPaths.push_back(path);
    return 1;
}

void ClearFoundDevices()
{
    g_foundPaths.clear();
    // Types left behind would pass for those of the next paths, since a scan only fills entries
    // beyond this list's end.
    g_foundTypes.clear();
}

} // namespace keydev
