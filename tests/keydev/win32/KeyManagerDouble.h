// The test key-manager library as a test drives it: loaded from a path for the life of
// the object (so the device's load of that path reaches the same state), its script and
// record emptied first.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "doubles/keymanager/KeyManagerDouble.h"

typedef std::vector<uint8_t> Bytes;

// The test library in a folder beside the test programs: keymanager, or
// keymanager-dependency for the variant that imports a library of that folder.
inline std::wstring KeyManagerDoublePath(const wchar_t* subfolder = L"keymanager")
{
    wchar_t module[MAX_PATH * 4] = {};
    const DWORD n = GetModuleFileNameW(nullptr, module, MAX_PATH * 4);
    std::wstring folder(module, n);
    folder.resize(folder.rfind(L'\\') + 1);
    return folder + subfolder + L"\\qwkmgr.dll";
}

class CKeyManagerDouble {
  public:
    explicit CKeyManagerDouble(const std::wstring& path = KeyManagerDoublePath())
        : m_module(LoadLibraryW(path.c_str()))
    {
        if (!m_module)
            return;
        const auto state = reinterpret_cast<KeyManagerDoubleStateFn>(
            reinterpret_cast<void*>(GetProcAddress(m_module, kKeyManagerDoubleStateName)));
        m_state = state ? state() : nullptr;
        if (m_state)
            std::memset(m_state, 0, sizeof(*m_state));
    }
    ~CKeyManagerDouble()
    {
        if (m_module)
            FreeLibrary(m_module);
    }
    CKeyManagerDouble(const CKeyManagerDouble&) = delete;
    CKeyManagerDouble& operator=(const CKeyManagerDouble&) = delete;

    bool Loaded() const { return m_state != nullptr; }
    QwDoubleState& State() { return *m_state; }

    // The next exchange writes these bytes and returns value.
    void Answer(const Bytes& data, uint32_t value) { Add(QwAnswerKind::Data, value, data, 0); }
    // The next exchange writes nothing, sets length and returns value.
    void Claim(uint32_t length, uint32_t value) { Add(QwAnswerKind::Claim, value, Bytes(), length); }
    // The next exchange writes nothing, sets the room offered + extra and returns value.
    void ClaimBeyondOffered(uint32_t extra, uint32_t value)
    {
        Add(QwAnswerKind::ClaimBeyondOffered, value, Bytes(), extra);
    }

    uint32_t Exchanges() const { return m_state->exchanges; }
    const QwCall& Call(uint32_t i) const { return m_state->calls[i]; }
    Bytes Command(uint32_t i) const
    {
        const QwCall& c = m_state->calls[i];
        return Bytes(c.cmd, c.cmd + (c.cmdLen < kQwMaxCommand ? c.cmdLen : kQwMaxCommand));
    }
    std::string OpenedPath() const { return m_state->openedPath; }

  private:
    void Add(QwAnswerKind kind, uint32_t value, const Bytes& data, uint32_t length)
    {
        ASSERT_LT(m_state->answerCount, kQwMaxAnswers);
        ASSERT_LE(data.size(), kQwMaxData);
        QwAnswer& a = m_state->answers[m_state->answerCount++];
        a.kind = kind;
        a.value = value;
        a.length = data.empty() ? length : static_cast<uint32_t>(data.size());
        if (!data.empty())
            std::memcpy(a.data, data.data(), data.size());
    }

    HMODULE m_module;
    QwDoubleState* m_state = nullptr;
};

// Whether a handle the test library handed out still stands for its event: it names each
// one, and a named event goes when its last handle is closed.
inline bool KeyManagerHandleOpen(const QwDoubleState& state)
{
    HANDLE h = OpenEventA(SYNCHRONIZE, FALSE, state.openedName);
    if (!h)
        return false;
    CloseHandle(h);
    return true;
}
