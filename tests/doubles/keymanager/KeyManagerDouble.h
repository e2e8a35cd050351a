// The stand-in for the other key maker's key-manager library: a "qwkmgr.dll" with the
// library's two exports, built from the program's own declarations of them
// (keydev/KeyManagerApi.h: __stdcall, 32-bit lengths, a 32-bit returned value), and one
// export more for the tests, KeyManagerDoubleState, which hands out its script and what
// it saw. A test loads the library it means, sets the answers, lets the device object
// call it in the same process and reads the calls back.
//
// OpenQwDev hands out a real handle, of a named event, since the device releases it with
// CloseHandle: once it has, the name opens nothing.
// Each exchange takes the next scripted answer; with none left it answers kQwNoAnswer.
#pragma once

#include <cstdint>

const uint32_t kQwMaxAnswers = 8;
const uint32_t kQwMaxCalls = 16;
const uint32_t kQwMaxData = 8200;
const uint32_t kQwMaxCommand = 300;
const uint32_t kQwMaxPath = 1024;

// The double's own failure values (the library's are 0xF000 or more).
const uint32_t kQwNoRoom = 0xF00A;   // the reply does not fit the room offered
const uint32_t kQwNoAnswer = 0xF0FF; // no scripted answer left, or no length pointer

enum class QwAnswerKind : uint32_t {
    // Writes the data and returns value. Data beyond the room offered: writes nothing,
    // sets the length it needs and returns kQwNoRoom.
    Data,
    // Writes nothing, sets length and returns value.
    Claim,
    // Writes nothing, sets the room offered + length and returns value.
    ClaimBeyondOffered,
};

struct QwAnswer {
    QwAnswerKind kind;
    uint32_t value;
    uint32_t length;
    uint8_t data[kQwMaxData];
};

struct QwCall {
    void* device;
    uint32_t cmdLen;
    uint8_t cmd[kQwMaxCommand]; // the first kQwMaxCommand bytes
    bool lengthPointer;
    uint32_t offered; // the reply length on entry
};

struct QwDoubleState {
    // ---- the script
    bool openFails; // OpenQwDev returns null
    QwAnswer answers[kQwMaxAnswers];
    uint32_t answerCount;
    // ---- what it saw
    uint32_t opens;
    char openedPath[kQwMaxPath]; // the last path, byte for byte
    void* openedHandle;          // the last handle handed out
    char openedName[64];         // the name of its event
    uint32_t exchanges;          // every call, also those beyond kQwMaxCalls
    QwCall calls[kQwMaxCalls];
};

typedef QwDoubleState* (*KeyManagerDoubleStateFn)();
const char kKeyManagerDoubleStateName[] = "KeyManagerDoubleState";
