// Test servers for the network probes: python3 on 127.0.0.1 on a free port, started
// and stopped by the test. The server reports over a control connection to the test:
// its port, then every request it saw. Every wait here is bounded.
#pragma once

#include <winsock2.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

class CProbeServer {
  public:
    // pszScript: another server script speaking the same control protocol (the update
    // server) in place of the build's probe server.
    explicit CProbeServer(const char* pszScript = CONCIERGE_PROBE_SERVER);
    // Closing the control connection ends the server.
    ~CProbeServer();
    CProbeServer(const CProbeServer&) = delete;
    CProbeServer& operator=(const CProbeServer&) = delete;

    // "http" STATUS [LOCATION] | "https" (with pem: key and certificate) | "hang".
    testing::AssertionResult Start(const std::vector<std::string>& args,
                                   const std::string& pem = std::string());

    int Port() const { return m_nPort; }
    // "http://127.0.0.1:<port>" + path.
    std::string Url(const std::string& path = "/") const;

    // Every request seen so far, as "<method> <path> <user agent>". Asks the server to
    // catch up first, so a request that was answered is in the list.
    std::vector<std::string> Requests();

    // Closes the listener and every open connection; the port then refuses.
    testing::AssertionResult Stop();

  private:
    bool SendText(const std::string& text);
    bool ReadLine(std::string& line);
    // Reads lines until `until`, collecting the requests among them.
    bool ReadUntil(const std::string& until);

    std::string m_strScript;
    bool m_bWinsock = false;
    SOCKET m_control = INVALID_SOCKET;
    int m_nPort = 0;
    std::string m_pending;
    std::vector<std::string> m_requests;
};

// A port on 127.0.0.1 that is bound but not listening: a connection is refused.
class CRefusedPort {
  public:
    CRefusedPort();
    ~CRefusedPort();
    CRefusedPort(const CRefusedPort&) = delete;
    CRefusedPort& operator=(const CRefusedPort&) = delete;
    int Port() const { return m_nPort; }

  private:
    bool m_bWinsock = false;
    SOCKET m_socket = INVALID_SOCKET;
    int m_nPort = 0;
};
