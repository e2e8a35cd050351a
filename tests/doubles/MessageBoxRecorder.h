// Answers every message box of the program while it lives and records what was shown.
#pragma once

#include <windows.h>

#include <mutex>
#include <string>
#include <vector>

#include "framework/MessageBox.h"

// Keeps copies of the texts, so a record stays valid after the caller's buffers are gone.
struct CShownMessageBox {
    HWND hOwner;
    std::string strText;
    std::string strCaption;
    UINT nType;
    DWORD dwThreadId;
};

class CMessageBoxRecorder {
  public:
    // The answer, the list and the callback are shared by all recorders, so making a new one wipes
    // what an earlier one had recorded.
    explicit CMessageBoxRecorder(int nAnswer = IDOK)
    {
        std::lock_guard<std::mutex> hold(Lock());
        State().answer = nAnswer;
        State().shown.clear();
        State().onShow = nullptr;
        m_previous = SetMessageBoxHook(&Hook);
    }
    // Puts back the hook found at construction, so nested recorders must end in the reverse order
    // of their making.
    ~CMessageBoxRecorder() { SetMessageBoxHook(m_previous); }
    CMessageBoxRecorder(const CMessageBoxRecorder&) = delete;
    CMessageBoxRecorder& operator=(const CMessageBoxRecorder&) = delete;

    std::vector<CShownMessageBox> Shown() const
    {
        std::lock_guard<std::mutex> hold(Lock());
        return State().shown;
    }
    // Called (on the showing thread) for every box, before it is answered.
    void OnShow(void (*fn)(const CShownMessageBox&))
    {
        std::lock_guard<std::mutex> hold(Lock());
        State().onShow = fn;
    }

  private:
    struct CState {
        int answer = IDOK;
        std::vector<CShownMessageBox> shown;
        void (*onShow)(const CShownMessageBox&) = nullptr;
    };
    // A static inside a function gives one lock for the whole program from a header alone, made on
    // first use.
    static std::mutex& Lock()
    {
        static std::mutex m;
        return m;
    }
    static CState& State()
    {
        static CState s;
        return s;
    }
    static int Hook(HWND hOwner, const char* pszText, const char* pszCaption, UINT nType)
    {
        // A null text or caption is recorded as empty, because a std::string cannot be built from
        // null.
        CShownMessageBox box{hOwner, pszText ? pszText : "", pszCaption ? pszCaption : "", nType,
                             GetCurrentThreadId()};
        void (*onShow)(const CShownMessageBox&) = nullptr;
        int answer;
        {
            // The lock is held only while recording and copying. The callback runs after it is
            // released, so it may call Shown, which already includes this box, or raise another
            // box; with this non-recursive mutex still held, either would deadlock.
            std::lock_guard<std::mutex> hold(Lock());
            State().shown.push_back(box);
            onShow = State().onShow;
            answer = State().answer;
        }
        if (onShow)
            onShow(box);
        return answer;
    }

    MessageBoxHook m_previous = nullptr;
};
