// A networked key on 127.0.0.1 for the tests, over real Winsock: a thread that runs a
// script of steps over the connections a device makes to it and records what it reads.
// Steps may be added while it runs; each of its waits is bounded and ends when the peer
// goes, so the thread never outlives the test.
#pragma once

#include <winsock2.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The test's own share of Winsock, for as long as its sockets live.
struct CWinsockShare {
    CWinsockShare();
    ~CWinsockShare();
};

class CNetPeer {
  public:
    CNetPeer();
    ~CNetPeer();
    CNetPeer(const CNetPeer&) = delete;
    CNetPeer& operator=(const CNetPeer&) = delete;

    uint16_t Port() const { return m_port; }
    // "127.0.0.1:<port>:Tonmark7700".
    std::wstring Address() const;

    // Takes the next connection; the later steps use it.
    void Accept();
    // Reads exactly this many characters and records them.
    void Read(size_t chars);
    void Send(const std::string& text);
    // Waits for Release().
    void Hold();
    // Expects the peer of connection k (0 the first) to close it, with no byte before.
    void ExpectEnd(size_t connection);
    // Closes the current connection.
    void Close();

    void Release();
    // Waits until the first n steps have run; false when they did not within the bound.
    bool WaitDone(size_t n);
    size_t Steps();
    // The texts read, in order.
    std::vector<std::string> Requests();
    // What went wrong in the steps run so far.
    std::vector<std::string> Failures();

  private:
    enum class Op { Accept, Read, Send, Hold, ExpectEnd, Close };
    struct Step {
        Op op = Op::Hold;
        std::string text;
        size_t count = 0;
    };

    void Add(const Step& step);
    void Run();
    bool RunStep(const Step& step, std::string* failure);
    // Readable within the bound (checking for the end in between).
    bool WaitReadable(SOCKET s);
    SOCKET Current();

    CWinsockShare m_winsock;
    SOCKET m_listener = INVALID_SOCKET;
    uint16_t m_port = 0;
    std::vector<SOCKET> m_connections; // only the thread touches them

    std::mutex m_lock;
    std::vector<Step> m_steps;
    size_t m_done = 0;
    int m_permits = 0;
    bool m_stop = false;
    std::vector<std::string> m_requests;
    std::vector<std::string> m_failures;
    std::thread m_thread;
};

// A port on 127.0.0.1 that is bound but not listening: a connection is refused.
class CRefusedNetPort {
  public:
    CRefusedNetPort();
    ~CRefusedNetPort();
    CRefusedNetPort(const CRefusedNetPort&) = delete;
    CRefusedNetPort& operator=(const CRefusedNetPort&) = delete;
    std::wstring Address() const;

  private:
    CWinsockShare m_winsock;
    SOCKET m_socket = INVALID_SOCKET;
    uint16_t m_port = 0;
};

// The text of an F5 reply around these bytes: "5F", four header bytes, the bytes, a check
// byte.
std::string FramedReplyText(const std::vector<uint8_t>& reply);
// Upper-case hex of the bytes.
std::string HexText(const std::vector<uint8_t>& bytes);
