// The serial key of the tests: python3 on the host (serial_peer.py) behind a
// pseudo-terminal that the Wine prefix names as a COM port, driven over a control
// connection on 127.0.0.1. Every wait here is bounded.
#pragma once

#include "NetPeer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

class CSerialPeer {
  public:
    // comName: "COM41"; the port is then "\\.\COM41".
    explicit CSerialPeer(const std::string& comName);
    // Closing the control connection ends the peer, which removes the port's name.
    ~CSerialPeer();
    CSerialPeer(const CSerialPeer&) = delete;
    CSerialPeer& operator=(const CSerialPeer&) = delete;

    testing::AssertionResult Start();
    std::wstring DevicePath() const;

    // The next request has this many bytes; then the pieces are written, gapMs apart.
    testing::AssertionResult Expect(size_t requestBytes, const std::vector<std::vector<uint8_t>>& pieces,
                                    unsigned gapMs = 0);
    // The request the peer took, upper-case hex; "" when none came.
    std::string Request();
    testing::AssertionResult Write(const std::vector<uint8_t>& bytes);
    testing::AssertionResult Xoff();
    testing::AssertionResult Xon();
    testing::AssertionResult Reset();

  private:
    testing::AssertionResult Command(const std::string& line, std::string* answer);
    // A command answered with "OK".
    testing::AssertionResult Ok(const std::string& line);

    std::string m_comName;
    CWinsockShare m_winsock;
    SOCKET m_control = INVALID_SOCKET;
    std::string m_pending;
};
