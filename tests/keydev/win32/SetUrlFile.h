// "SetURL.ini" beside the test program, where the library reads the networked key's
// address; removed again when the test ends. The key device test programs share their
// folder, so the tests that write it hold the lock keydev-seturl.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "keydev/DeviceRegistry.h"

class CSetUrlFile {
  public:
    CSetUrlFile() : m_path(keydev::GetModuleDir() + keydev::kServerAddressFile) { Remove(); }
    ~CSetUrlFile() { Remove(); }
    CSetUrlFile(const CSetUrlFile&) = delete;
    CSetUrlFile& operator=(const CSetUrlFile&) = delete;

    void Write(const std::string& content)
    {
        FILE* f = _wfopen(m_path.c_str(), L"wb");
        ASSERT_NE(nullptr, f);
        std::fwrite(content.data(), 1, content.size(), f);
        std::fclose(f);
    }
    // [URL] IP=<address>
    void WriteAddress(const std::wstring& address)
    {
        Write("[URL]\r\nIP=" + std::string(address.begin(), address.end()) + "\r\n");
    }
    void Remove() { DeleteFileW(m_path.c_str()); }

  private:
    std::wstring m_path;
};
