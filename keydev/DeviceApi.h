// The key device library's whole interface to the program: enumerate the attached keys,
// then open one by its index in the list the last enumeration built, exchange commands
// with it and close it. The caller serialises the calls (it holds the key's device
// mutex).
#pragma once

#include <cstdint>

namespace keydev {

const uint32_t DEVAPI_E_PARAM = 0xE0030001;     // null command, empty command or no reply length
const uint32_t DEVAPI_E_NO_DEVICE = 0xE003000A; // no device object at that index

// The number of keys registered by the last type scan.
uint32_t EnumDevice();
uint32_t ConnectDevice(int index);
// One command in, the reply with its status word out. Only the low byte of plainFlag
// counts (nonzero: no secure messaging); respLen is the capacity on entry.
uint32_t TrasmitData(const uint8_t* cmd, uint32_t cmdLen, uint32_t plainFlag, uint8_t* resp,
                     uint32_t* respLen, int index);
uint32_t DisconnectDev(int index);

} // namespace keydev
