/*
 * Answers the device object's open and exchange calls from a script in one shared state, and
 * writes into that state what each call brought. The test reaches the state through
 * KeyManagerDoubleState and fills in the answers before the device makes its calls. One counter,
 * exchanges, both numbers the recorded calls and picks the next answer, so the two stay in step.
 */
#include "doubles/keymanager/KeyManagerDouble.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <type_traits>

#include "keydev/KeyManagerApi.h"

#ifdef KEY_MANAGER_DOUBLE_DEPENDENCY
extern "C" __declspec(dllimport) int KeyManagerDependency();
#endif

namespace {

QwDoubleState g_state;

void Record(keydev::KeyManagerHandle device, uint32_t cmdLen, const uint8_t* cmd, const uint32_t* respLen)
{
    // The counter moves even when the call is not stored, so the total stays true while calls is
    // never overrun.
    const uint32_t index = g_state.exchanges++;
    if (index >= kQwMaxCalls)
        return;
    QwCall& call = g_state.calls[index];
    call.device = device;
    call.cmdLen = cmdLen;
    // A command of 400 bytes leaves cmdLen at 400 but only its first 300 bytes in cmd.
    if (cmd)
        std::memcpy(call.cmd, cmd, cmdLen < kQwMaxCommand ? cmdLen : kQwMaxCommand);
    call.lengthPointer = respLen != nullptr;
    call.offered = respLen ? *respLen : 0;
}

} // namespace

extern "C" __declspec(dllexport) keydev::KeyManagerHandle KEYDEV_KEY_MANAGER_CALL
    OpenQwDev(const char* devicePath)
{
    ++g_state.opens;
    // Clearing first leaves no tail of a longer earlier path, and the copy below stops one byte
    // short to keep the closing zero.
    std::memset(g_state.openedPath, 0, sizeof(g_state.openedPath));
    if (devicePath)
        std::strncpy(g_state.openedPath, devicePath, sizeof(g_state.openedPath) - 1);
#ifdef KEY_MANAGER_DOUBLE_DEPENDENCY
    if (KeyManagerDependency() != 1)
        return nullptr;
#endif
    // The open and its path are already recorded here, so a refused open still shows; openedHandle
    // and openedName keep the values of the last one that got further.
    if (g_state.openFails)
        return nullptr;
    // Process id, state address and open count keep the name apart from those of other processes,
    // other loaded copies and earlier opens.
    std::snprintf(g_state.openedName, sizeof(g_state.openedName), "QwDouble-%lu-%p-%lu",
                  static_cast<unsigned long>(GetCurrentProcessId()), static_cast<void*>(&g_state),
                  static_cast<unsigned long>(g_state.opens));
    g_state.openedHandle = CreateEventA(nullptr, TRUE, FALSE, g_state.openedName);
    return g_state.openedHandle;
}

extern "C" __declspec(dllexport) uint32_t KEYDEV_KEY_MANAGER_CALL
    Icc_tsi_apiQwDev(keydev::KeyManagerHandle device, uint32_t cmdLen, const uint8_t* cmd, uint32_t* respLen,
                     uint8_t* resp)
{
    // Taken before Record moves the counter: the first call gets answers[0]. A call without a
    // length pointer uses up its turn as well.
    const uint32_t index = g_state.exchanges;
    Record(device, cmdLen, cmd, respLen);
    if (!respLen || index >= g_state.answerCount || index >= kQwMaxAnswers)
        return kQwNoAnswer;
    const QwAnswer& answer = g_state.answers[index];
    const uint32_t offered = *respLen;
    switch (answer.kind) {
    case QwAnswerKind::Data:
        if (answer.length > offered) {
            *respLen = answer.length;
            return kQwNoRoom;
        }
        // An empty answer never touches resp, which may then be null.
        if (answer.length)
            std::memcpy(resp, answer.data, answer.length);
        *respLen = answer.length;
        return answer.value;
    case QwAnswerKind::Claim:
        *respLen = answer.length;
        return answer.value;
    // With 258 offered and a length of 1, the caller is told 259.
    case QwAnswerKind::ClaimBeyondOffered:
        *respLen = offered + answer.length;
        return answer.value;
    }
    return kQwNoAnswer;
}

extern "C" __declspec(dllexport) QwDoubleState* KeyManagerDoubleState()
{
    return &g_state;
}

// Comparing whole function types stops the build when an export drifts from the declaration its
// callers use.
static_assert(std::is_same<decltype(&OpenQwDev), keydev::OpenQwDevFn>::value,
              "OpenQwDev as the program calls it");
static_assert(std::is_same<decltype(&Icc_tsi_apiQwDev), keydev::IccTsiApiQwDevFn>::value,
              "Icc_tsi_apiQwDev as the program calls it");
static_assert(std::is_same<decltype(&KeyManagerDoubleState), KeyManagerDoubleStateFn>::value,
              "the tests' view of the state");
