// A pipe file that a reader's device offers, opened for overlapped I/O so that every
// write and read has a deadline: a reader that stops answering cannot hold the caller.
// On a missed deadline the transfer is cancelled and waited for before its buffer and
// event go. PipeFileWin32.cpp is the product's; the host build has no pipes.
#pragma once

#include <cstdint>
#include <string>

namespace keydev {

class CPipeFile {
  public:
    CPipeFile() = default;
    ~CPipeFile() { Close(); }
    CPipeFile(const CPipeFile&) = delete;
    CPipeFile& operator=(const CPipeFile&) = delete;

    // An existing file, for reading and writing, shared for both. false when it does not
    // open.
    bool Open(const std::wstring& path);
    void Close();
    bool IsOpen() const { return m_handle != nullptr; }

    // true when all len bytes went out within deadlineMs.
    bool Write(const uint8_t* data, uint32_t len, uint32_t deadlineMs);
    // One read of at most capacity bytes within deadlineMs; got receives what arrived.
    bool Read(uint8_t* buffer, uint32_t capacity, uint32_t* got, uint32_t deadlineMs);

  private:
    void* m_handle = nullptr; // null while closed
};

} // namespace keydev
