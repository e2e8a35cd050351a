// Another process holding the device mutex of a key path until it is ended: the
// helper program key_child.exe, built beside the test program.
#pragma once

#include <windows.h>

#include <string>

class CMutexHolder {
  public:
    // Returns once the child holds the mutex; throws std::runtime_error when it cannot.
    explicit CMutexHolder(const std::string& path);
    ~CMutexHolder();
    CMutexHolder(const CMutexHolder&) = delete;
    CMutexHolder& operator=(const CMutexHolder&) = delete;

    // Ends the holder without a release: the mutex is abandoned.
    void End();

  private:
    HANDLE m_held = nullptr;
    HANDLE m_child = nullptr;
};
