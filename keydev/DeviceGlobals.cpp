// The library's process-wide objects, in their order of construction (and the reverse
// order of destruction at exit): the lock first, so that it outlives everything it guards,
// then the device-object table, the networked key's address, the found paths and their
// types. The device objects still in the table at exit are destroyed with it, so their
// handles close.
#include "keydev/DeviceRegistry.h"
#include "keydev/DeviceTable.h"

namespace keydev {

CCritLock g_libraryLock;
std::vector<std::unique_ptr<CKeyDevice>> g_deviceObjects;
std::wstring g_serverAddress = kDefaultServerAddress;
std::vector<std::wstring> g_foundPaths;
std::vector<DeviceType> g_foundTypes;

} // namespace keydev
