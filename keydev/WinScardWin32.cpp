// The system's smart-card service, loaded by its full system-folder path: a winscard.dll
// beside the program (a download folder, say) must never load into the elevated process.
#include "keydev/WinScard.h"

#include <windows.h>

#include <string>

#include "keydev/Port.h"

namespace keydev {

namespace {

template <class Fn> bool Bind(HMODULE module, const char* name, Fn* entry)
{
    const FARPROC proc = GetProcAddress(module, name);
    if (!proc)
        return false;
    *entry = reinterpret_cast<Fn>(reinterpret_cast<void*>(proc));
    return true;
}

WinScardApi LoadSystemTable()
{
    const std::wstring folder = port::SystemDirectory();
    if (folder.empty())
        return AbsentWinScard();
    // Kept loaded: objects of the service may be alive until the process ends.
    const HMODULE module =
        LoadLibraryExW((folder + L"\\winscard.dll").c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!module)
        return AbsentWinScard();
    WinScardApi api = {};
    // All or nothing: a context that one half of the table opened must be released by it.
    const bool bound =
        Bind(module, "SCardEstablishContext", &api.EstablishContext) &&
        Bind(module, "SCardReleaseContext", &api.ReleaseContext) &&
        Bind(module, "SCardListReadersW", &api.ListReadersW) &&
        Bind(module, "SCardConnectW", &api.ConnectW) && Bind(module, "SCardReconnect", &api.Reconnect) &&
        Bind(module, "SCardDisconnect", &api.Disconnect) && Bind(module, "SCardStatusW", &api.StatusW) &&
        Bind(module, "SCardTransmit", &api.Transmit);
    return bound ? api : AbsentWinScard();
}

static_assert(sizeof(ScardIoRequest) == 8, "SCARD_IO_REQUEST's layout");
static_assert(sizeof(ScardContext) == sizeof(ULONG_PTR), "SCARDCONTEXT's width");

} // namespace

const WinScardApi& SystemWinScard()
{
    static const WinScardApi api = LoadSystemTable();
    return api;
}

} // namespace keydev
