// The key device library's whole interface to the program: enumerate the attached keys,
// then open one by its index in the list the last enumeration built, exchange commands
// with it and close it. Each call holds the library's lock for its whole run; the program
// also holds the key's device mutex around its calls.
#pragma once

#include <cstdint>

namespace keydev {

const uint32_t DEVAPI_E_PARAM = 0xE0030001;     // null or empty command, no reply buffer or length
const uint32_t DEVAPI_E_NO_DEVICE = 0xE003000A; // no device object at that index

// Scans the CD-ROM key types 22, 23 and 24: the number of keys registered by the last
// type scan (0 when that scan failed, whatever the earlier ones found).
uint32_t EnumDevice();
// The device's Open result, DEVAPI_E_NO_DEVICE when the index has no device object.
uint32_t ConnectDevice(int index);
// One command in, the reply with its status word out. Only the low byte of plainFlag
// counts (nonzero: no secure messaging); respLen is the capacity on entry. Trailing 0x66
// bytes are dropped from the reply. Results: TransmitApdu's 16-bit codes (0xFFFE: the
// reply does not fit, respLen holds its length), DEVAPI_E_NO_DEVICE before ConnectDevice,
// DEVAPI_E_PARAM with nothing sent.
uint32_t TrasmitData(const uint8_t* cmd, uint32_t cmdLen, uint32_t plainFlag, uint8_t* resp,
                     uint32_t* respLen, int index);
// The device's Close result; the object stays for the next ConnectDevice. 0 for an index
// without an object.
uint32_t DisconnectDev(int index);

} // namespace keydev
