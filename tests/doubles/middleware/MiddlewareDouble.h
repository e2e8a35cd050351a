// What the test middleware libraries share: their fixture and their call log.
//
// They stand in for the key maker's libraries under the exact file names and exports,
// so the program loads them as it would load the real ones. What they answer comes
// from a fixture file named by the environment variable CONCIERGE_MW_FIXTURE, read
// again whenever the program asks a library for its lists (it loads them afresh for
// every read). Every call is appended to the file named by CONCIERGE_MW_LOG as
// "<thread id> <call> ...", so tests can check what was called, in which order and on
// which thread (initialise and finalise paired, sessions and contexts closed, nothing
// called in between two reads).
//
// Fixture lines are "key=value", values taken as they stand (trailing blanks too):
//   slots=0,1,2            every slot id            token_slots=1   slots with a token
//   label=, manufacturer=, serial=   token fields, copied into their widths as given
//   pin_tries=6            fourth byte of the PIN record
//   cert=<path>            DER of the key's certificate (PKCS#11 object, or the
//                          certificate of the CSP container cert_container)
//   init_rv=0x191          what C_Initialize answers
//   fail=A,B               entries that answer failure (6, or FALSE for the CSP)
//   missing=A,B            entries left null in the function lists
//   attr_len=<type>:<len>  the size reported for an attribute (repeatable)
//   containers=a,b         CSP containers   container_count=N  containers cnt01..cntNN
//   container_name=a       what the container-name entry writes (default cert_container)
//   cert_container=a       the container whose key holds the certificate
//   cert_key=exchange|signature   which of its keys holds it
//   cert_size=<n>          the certificate size the CSP reports
//   acquire_error=<code>   the error of acquiring the CSP without a container
//   block=<entry>:<name>   the entry sets event <name>.entered and waits for <name>.release
#pragma once

#include <windows.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace mwdouble {

struct Fixture {
    std::vector<unsigned long> slots{0};
    std::vector<unsigned long> tokenSlots{0};
    std::string label = "Concierge Test Token";
    std::string manufacturer = "Tarnwick";
    std::string serial = "TW00000000000001";
    int pinTries = 6;
    std::vector<unsigned char> cert;
    unsigned long initRv = 0;
    std::set<std::string> failing;
    std::set<std::string> missing;
    std::map<unsigned long, unsigned long> reportedLength;
    std::vector<std::string> containers;
    std::string containerName;
    bool containerNameGiven = false;
    std::string certContainer;
    std::string certKey = "exchange";
    long long certSize = -1;
    unsigned long acquireError = 0;
    std::string blockEntry;
    std::string blockEvent;

    bool Fails(const char* pszEntry) const { return failing.count(pszEntry) != 0; }
    bool Missing(const char* pszEntry) const { return missing.count(pszEntry) != 0; }
    bool HasToken(unsigned long slot) const;
};

// The fixture as the file says now; defaults for what it leaves out or when there is none.
Fixture LoadFixture();

// Appends "<thread id> <text>" to the call log.
void Log(const char* pszFormat, ...)
#if defined(__GNUC__)
    __attribute__((format(gnu_printf, 1, 2)))
#endif
    ;

// Blocks the caller when the fixture names this entry (bounded, so a test that fails
// cannot hang the run).
void BlockIfAsked(const Fixture& fx, const char* pszEntry);

// Copies text into a fixed-width field: as many bytes as fit, the rest zero.
void PutField(unsigned char* pField, size_t nWidth, const std::string& text);

// Logs the library's own path when it is loaded and when it is unloaded.
void LogAttach(HMODULE hModule, DWORD dwReason);

// What both generations' slot lists answer (as C_GetSlotList): the slots, or with
// tokenPresent the slots with a token; a list too short gets the count and 0x150.
unsigned long AnswerSlotList(const Fixture& fx, unsigned char tokenPresent, unsigned long* pList,
                             unsigned long* pCount);

// Token information in the layout of CK_TOKEN_INFO, written out by byte offset: label
// 0 (32), manufacturer 32 (32), model 64 (16), serial 80 (16), flags 96; the first
// nBytes of the buffer are written, blanks where nothing else goes.
void FillTokenInfo(const Fixture& fx, unsigned char* pInfo, size_t nBytes, const char* pszModel);

// The PIN-information entry of both generations: the record holds the tries allowed,
// two bytes the program ignores, the tries left and filler.
unsigned long AnswerPinInfo(const Fixture& fx, unsigned long slot, unsigned char* pRecord);

// An auxiliary list of 64 bytes: version 1, then at every four-byte entry from offset
// 2 on a trap that logs its offset. Libraries put their real entries over them.
void FillAuxTraps(unsigned char* pTable);
void PutEntry(unsigned char* pTable, size_t nOffset, void* pfn);

} // namespace mwdouble
