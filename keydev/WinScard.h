// The smart-card service (WinSCard) as one table of its functions, the seam of the PC/SC
// classes. The product's table comes from winscard.dll in the system folder, loaded at
// run time (the program runs elevated and imports only known system libraries); tests
// put a simulated reader list in its place, since Wine's service reaches no reader.
//
// The types keep the service's layout on the 32-bit target without its headers: handles
// are pointer-sized values with 0 for none, results are the service's LONG codes.
#pragma once

#include <cstdint>

#if defined(_WIN32)
#define KEYDEV_SCARD_API __stdcall
#else
#define KEYDEV_SCARD_API
#endif

namespace keydev {

typedef uintptr_t ScardContext; // SCARDCONTEXT
typedef uintptr_t ScardHandle;  // SCARDHANDLE
typedef int32_t ScardResult;    // SCARD_S_SUCCESS (0) or an SCARD_E_ / SCARD_W_ code

// SCARD_IO_REQUEST: the protocol control information in front of an exchange.
struct ScardIoRequest {
    uint32_t protocol;
    uint32_t pciLength; // sizeof(ScardIoRequest)
};

const uint32_t kScardScopeUser = 0;
const uint32_t kScardShareShared = 2;
const uint32_t kScardProtocolT0 = 1;
const uint32_t kScardProtocolT1 = 2;
const uint32_t kScardLeaveCard = 0;
const uint32_t kScardResetCard = 1;
const uint32_t kScardUnpowerCard = 2;

const ScardResult kScardSuccess = 0;
const ScardResult kScardInsufficientBuffer = static_cast<ScardResult>(0x80100008);
const ScardResult kScardNoService = static_cast<ScardResult>(0x8010001D);
const ScardResult kScardNoReadersAvailable = static_cast<ScardResult>(0x8010002E);

// {protocol, 8}, built here rather than taken from the service's exported records.
inline ScardIoRequest ProtocolRequest(uint32_t protocol)
{
    return ScardIoRequest{protocol, static_cast<uint32_t>(sizeof(ScardIoRequest))};
}

struct WinScardApi {
    ScardResult(KEYDEV_SCARD_API* EstablishContext)(uint32_t scope, const void* reserved1,
                                                    const void* reserved2, ScardContext* context);
    ScardResult(KEYDEV_SCARD_API* ReleaseContext)(ScardContext context);
    // Names in characters: a sequence of terminated names ended by an empty one.
    ScardResult(KEYDEV_SCARD_API* ListReadersW)(ScardContext context, const wchar_t* groups, wchar_t* readers,
                                                uint32_t* readersLen);
    ScardResult(KEYDEV_SCARD_API* ConnectW)(ScardContext context, const wchar_t* reader, uint32_t shareMode,
                                            uint32_t preferredProtocols, ScardHandle* card,
                                            uint32_t* activeProtocol);
    ScardResult(KEYDEV_SCARD_API* Reconnect)(ScardHandle card, uint32_t shareMode,
                                             uint32_t preferredProtocols, uint32_t initialization,
                                             uint32_t* activeProtocol);
    ScardResult(KEYDEV_SCARD_API* Disconnect)(ScardHandle card, uint32_t disposition);
    ScardResult(KEYDEV_SCARD_API* StatusW)(ScardHandle card, wchar_t* readerNames, uint32_t* readerLen,
                                           uint32_t* state, uint32_t* protocol, uint8_t* atr,
                                           uint32_t* atrLen);
    ScardResult(KEYDEV_SCARD_API* Transmit)(ScardHandle card, const ScardIoRequest* sendPci,
                                            const uint8_t* send, uint32_t sendLen, ScardIoRequest* recvPci,
                                            uint8_t* recv, uint32_t* recvLen);
};

// A service that is not there: every entry answers kScardNoService.
const WinScardApi& AbsentWinScard();

// The system's table: winscard.dll from the system folder, loaded on first use and kept
// for the life of the process. When the library or any of its functions is missing, it is
// AbsentWinScard().
const WinScardApi& SystemWinScard();

// The table the PC/SC objects are built with: the system's, unless a test has set its own.
const WinScardApi& CurrentWinScard();
// For tests: the table for the PC/SC objects made from now on; null restores the system's.
// The table must outlive those objects.
void SetWinScardApi(const WinScardApi* api);

} // namespace keydev
