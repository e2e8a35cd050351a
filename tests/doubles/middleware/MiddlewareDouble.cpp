/*
 * Parses the fixture file into a Fixture value, writes the call log, and builds the answers and
 * trap tables that the library entries share. LoadFixture reads the file whole, cuts it into lines
 * and passes each key and value to Apply; the answering functions then only read the Fixture they
 * are given, so nothing is kept here between calls. A library calls FillAuxTraps before it places
 * its own entries with PutEntry, because the fill clears the table.
 */
#include "MiddlewareDouble.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace mwdouble {

namespace {

std::string EnvironmentText(const char* pszName)
{
    // On success the call returns the length without the terminator, but for a buffer that is too
    // small it returns the size needed. The test n < sizeof(value) tells the two apart, so a value
    // of 520 characters or more counts as unset.
    char value[MAX_PATH * 2] = {};
    const DWORD n = GetEnvironmentVariableA(pszName, value, sizeof(value));
    return n > 0 && n < sizeof(value) ? std::string(value, n) : std::string();
}

std::string ReadFileBytes(const std::string& path)
{
    std::string out;
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return out;
    char buffer[4096];
    DWORD got = 0;
    // At the end of the file ReadFile succeeds with zero bytes, so got has to be tested as well or
    // the loop would not end.
    while (ReadFile(h, buffer, sizeof(buffer), &got, nullptr) && got)
        out.append(buffer, got);
    CloseHandle(h);
    return out;
}

// Keeps empty parts: "a,,b" gives "a", "" and "b", and an empty text gives one empty part, not an
// empty list.
std::vector<std::string> Split(const std::string& text, char sep)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find(sep, start);
        parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            return parts;
        start = end + 1;
    }
}

unsigned long Number(const std::string& text)
{
    // Base 0 takes the base from the prefix: "0x191" is hexadecimal and "010" is 8. Text that is
    // no number gives 0.
    return std::strtoul(text.c_str(), nullptr, 0);
}

std::vector<unsigned long> Numbers(const std::string& text)
{
    std::vector<unsigned long> out;
    // Without this test an empty value would become one part that reads as 0, so "slots=" would
    // mean slot 0 instead of no slots.
    if (!text.empty())
        for (const std::string& part : Split(text, ','))
            out.push_back(Number(part));
    return out;
}

// A repeated key replaces the earlier value, except that fail, missing and attr_len add to what is
// already there.
void Apply(Fixture& fx, const std::string& key, const std::string& value)
{
    if (key == "slots")
        fx.slots = Numbers(value);
    else if (key == "token_slots")
        fx.tokenSlots = Numbers(value);
    else if (key == "label")
        fx.label = value;
    else if (key == "manufacturer")
        fx.manufacturer = value;
    else if (key == "serial")
        fx.serial = value;
    else if (key == "pin_tries")
        fx.pinTries = static_cast<int>(Number(value));
    else if (key == "cert") {
        const std::string der = ReadFileBytes(value);
        fx.cert.assign(der.begin(), der.end());
        if (fx.cert.empty())
            Log("fixture: no certificate in %s", value.c_str());
    } else if (key == "init_rv")
        fx.initRv = Number(value);
    else if (key == "fail") {
        for (const std::string& e : Split(value, ','))
            fx.failing.insert(e);
    } else if (key == "missing") {
        for (const std::string& e : Split(value, ','))
            fx.missing.insert(e);
    } else if (key == "attr_len") {
        // "attr_len=0x11:5000" maps type 0x11 to 5000; a value without a colon is ignored.
        const size_t colon = value.find(':');
        if (colon != std::string::npos)
            fx.reportedLength[Number(value.substr(0, colon))] = Number(value.substr(colon + 1));
    } else if (key == "containers")
        fx.containers = Split(value, ',');
    else if (key == "container_count") {
        fx.containers.clear();
        for (unsigned long i = 1; i <= Number(value); ++i) {
            char name[16];
            // Pads to at least two digits: 3 gives cnt01 to cnt03, and the hundredth name is
            // cnt100.
            std::snprintf(name, sizeof(name), "cnt%02lu", i);
            fx.containers.push_back(name);
        }
    } else if (key == "container_name") {
        fx.containerName = value;
        // Records that the key was present, so an explicitly empty name is not replaced by the
        // default in LoadFixture.
        fx.containerNameGiven = true;
    } else if (key == "cert_container")
        fx.certContainer = value;
    else if (key == "cert_key")
        fx.certKey = value;
    else if (key == "cert_size")
        fx.certSize = static_cast<long long>(Number(value));
    else if (key == "acquire_error")
        fx.acquireError = Number(value);
    else if (key == "block") {
        const size_t colon = value.find(':');
        fx.blockEntry = value.substr(0, colon);
        fx.blockEvent = colon == std::string::npos ? std::string() : value.substr(colon + 1);
    } else
        Log("fixture: unknown key %s", key.c_str());
}

} // namespace

bool Fixture::HasToken(unsigned long slot) const
{
    for (unsigned long s : tokenSlots)
        if (s == slot)
            return true;
    return false;
}

Fixture LoadFixture()
{
    Fixture fx;
    const std::string path = EnvironmentText("CONCIERGE_MW_FIXTURE");
    if (path.empty())
        return fx;
    for (std::string line : Split(ReadFileBytes(path), '\n')) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // The first equals sign divides the line, so a value may contain more of them. Lines
        // without one, such as the empty part after the last newline, are skipped.
        const size_t eq = line.find('=');
        if (eq != std::string::npos)
            Apply(fx, line.substr(0, eq), line.substr(eq + 1));
    }
    // Done after the last line, so container_name and cert_container may come in either order.
    if (!fx.containerNameGiven)
        fx.containerName = fx.certContainer;
    return fx;
}

// Logging must not change what the caller of an entry finds in GetLastError.
struct KeepLastError {
    DWORD dwError = GetLastError();
    ~KeepLastError() { SetLastError(dwError); }
};

void Log(const char* pszFormat, ...)
{
    // Declared before anything that calls Windows, so it captures the caller's error first and
    // restores it on every return.
    KeepLastError keep;
    const std::string path = EnvironmentText("CONCIERGE_MW_LOG");
    if (path.empty())
        return;
    char text[1024];
    const int head = std::snprintf(text, sizeof(text), "%lu ", GetCurrentThreadId());
    va_list args;
    va_start(args, pszFormat);
    // The two bytes held back leave room for the newline; longer text is cut.
    std::vsnprintf(text + head, sizeof(text) - head - 2, pszFormat, args);
    va_end(args);
    std::strcat(text, "\n");
    // With append access alone each write lands at the end of the file, and the sharing flags let
    // other handles stay open meanwhile.
    HANDLE h =
        CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_ALWAYS, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return;
    DWORD written = 0;
    WriteFile(h, text, static_cast<DWORD>(std::strlen(text)), &written, nullptr);
    CloseHandle(h);
}

void BlockIfAsked(const Fixture& fx, const char* pszEntry)
{
    if (fx.blockEntry != pszEntry || fx.blockEvent.empty())
        return;
    // CreateEventA opens an event that already exists under the name, so test and library may
    // arrive in either order. Manual reset keeps a release that was signalled before the wait.
    HANDLE entered = CreateEventA(nullptr, TRUE, FALSE, (fx.blockEvent + ".entered").c_str());
    HANDLE release = CreateEventA(nullptr, TRUE, FALSE, (fx.blockEvent + ".release").c_str());
    Log("%s blocks", pszEntry);
    if (entered)
        SetEvent(entered);
    if (release)
        WaitForSingleObject(release, 30000);
    Log("%s goes on", pszEntry);
    if (entered)
        CloseHandle(entered);
    if (release)
        CloseHandle(release);
}

void PutField(unsigned char* pField, size_t nWidth, const std::string& text)
{
    std::memset(pField, 0, nWidth);
    // Text that fills the whole width leaves no terminator, as the default serial of sixteen
    // characters does.
    std::memcpy(pField, text.data(), text.size() < nWidth ? text.size() : nWidth);
}

void LogAttach(HMODULE hModule, DWORD dwReason)
{
    if (dwReason != DLL_PROCESS_ATTACH && dwReason != DLL_PROCESS_DETACH)
        return;
    KeepLastError keep;
    char path[MAX_PATH] = {};
    GetModuleFileNameA(hModule, path, MAX_PATH);
    Log("%s %s", dwReason == DLL_PROCESS_ATTACH ? "attach" : "detach", path);
}

unsigned long AnswerSlotList(const Fixture& fx, unsigned char tokenPresent, unsigned long* pList,
                             unsigned long* pCount)
{
    const std::vector<unsigned long>& ids = tokenPresent ? fx.tokenSlots : fx.slots;
    const unsigned long n = static_cast<unsigned long>(ids.size());
    if (!pList) {
        *pCount = n;
        return 0;
    }
    // Nothing is written to a short list: three slots with room for two give count 3 and leave
    // pList untouched.
    if (*pCount < n) {
        *pCount = n;
        return 0x150; // CKR_BUFFER_TOO_SMALL
    }
    for (unsigned long i = 0; i < n; ++i)
        pList[i] = ids[i];
    *pCount = n;
    return 0;
}

void FillTokenInfo(const Fixture& fx, unsigned char* pInfo, size_t nBytes, const char* pszModel)
{
    std::memset(pInfo, 0x20, nBytes);
    // Label and serial are padded with zeros, while manufacturer and model keep the blanks set
    // above. The fixed offsets reach byte 99, so the buffer needs at least 100 bytes whatever
    // nBytes says.
    PutField(pInfo, 32, fx.label);
    std::memcpy(pInfo + 32, fx.manufacturer.data(),
                fx.manufacturer.size() < 32 ? fx.manufacturer.size() : 32);
    std::memcpy(pInfo + 64, pszModel, std::strlen(pszModel) < 16 ? std::strlen(pszModel) : 16);
    PutField(pInfo + 80, 16, fx.serial);
    // Flags right after the serial, non-zero in their first byte: a serial read past
    // its sixteen bytes picks them up.
    const unsigned char flags[4] = {0x0D, 0x04, 0x00, 0x00};
    std::memcpy(pInfo + 96, flags, 4);
}

unsigned long AnswerPinInfo(const Fixture& fx, unsigned long slot, unsigned char* pRecord)
{
    Log("aux PinInfo slot=%lu", slot);
    if (fx.Fails("PinInfo") || !fx.HasToken(slot))
        return 6; // CKR_FUNCTION_FAILED
    const unsigned char record[8] = {10,   1,    2,    static_cast<unsigned char>(fx.pinTries),
                                     0xEE, 0xEE, 0xEE, 0xEE};
    std::memcpy(pRecord, record, sizeof(record));
    return 0;
}

namespace {

// Each offset gets a function of its own, which is how a trap knows where it was called. Under
// __cdecl the caller clears the stack, so the missing parameters do no harm.
template <int N> unsigned long __cdecl AuxTrap()
{
    Log("trap aux offset %d", N);
    return 6;
}

template <size_t... I> void PutAuxTraps(unsigned char* pTable, std::index_sequence<I...>)
{
    void* traps[] = {reinterpret_cast<void*>(&AuxTrap<static_cast<int>(2 + 4 * I)>)...};
    for (size_t i = 0; i < sizeof...(I); ++i)
        PutEntry(pTable, 2 + 4 * i, traps[i]);
}

} // namespace

void FillAuxTraps(unsigned char* pTable)
{
    std::memset(pTable, 0, 64);
    pTable[0] = 1;
    // Fifteen entries cover offsets 2, 6 and so on to 58; with four-byte pointers the last one
    // ends at byte 61.
    PutAuxTraps(pTable, std::make_index_sequence<15>());
}

void PutEntry(unsigned char* pTable, size_t nOffset, void* pfn)
{
    // Copied bytewise because offsets such as 38 are not aligned for a pointer. A null pfn is
    // stored as zeros and so replaces the trap.
    std::memcpy(pTable + nOffset, &pfn, sizeof(pfn));
}

} // namespace mwdouble
