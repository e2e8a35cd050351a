// Python3 peers of the tests that run on the host beside Wine: each is started with the
// port of a control listener on 127.0.0.1 and reports over that connection. Wine gives
// a started host program no usable process handle or stdio, so the connection is the
// only way to know it runs, and closing it ends the peer.
#pragma once

#include <winsock2.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace hostpeer {

inline std::string Quoted(const std::string& s)
{
    return "\"" + s + "\"";
}

// A host path as Wine names it; arguments reach the program unchanged.
inline std::string WindowsPath(std::string path)
{
    std::replace(path.begin(), path.end(), '/', '\\');
    return "Z:" + path;
}

// A socket bound to 127.0.0.1 on a free port, its port in nPort; INVALID_SOCKET on
// failure.
inline SOCKET BoundLoopbackSocket(int& nPort)
{
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET)
        return s;
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof(addr);
    if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        closesocket(s);
        return INVALID_SOCKET;
    }
    nPort = ntohs(addr.sin_port);
    return s;
}

// Starts "python3 script <control port> args..." and takes its control connection into
// control, whose receives then wait at most waitMs.
inline testing::AssertionResult Start(const std::string& python3, const std::string& script,
                                      const std::vector<std::string>& args, DWORD waitMs, SOCKET& control)
{
    int nControlPort = 0;
    SOCKET listener = BoundLoopbackSocket(nControlPort);
    if (listener == INVALID_SOCKET || listen(listener, 1) != 0) {
        if (listener != INVALID_SOCKET)
            closesocket(listener);
        return testing::AssertionFailure() << "no control listener";
    }
    std::string command =
        Quoted(WindowsPath(python3)) + " " + Quoted(script) + " " + std::to_string(nControlPort);
    for (const std::string& arg : args)
        command += " " + Quoted(arg);
    STARTUPINFOA si = {};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi = {};
    const BOOL started = CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                                        nullptr, nullptr, &si, &pi);
    // Without a process handle Wine leaves whatever it likes in the thread handle:
    // closing that could close one of ours (the listener).
    if (pi.hProcess) {
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
    }
    if (!started) {
        closesocket(listener);
        return testing::AssertionFailure() << "cannot start " << command << ": error " << GetLastError();
    }
    fd_set ready;
    FD_ZERO(&ready);
    FD_SET(listener, &ready);
    timeval wait = {static_cast<long>(waitMs / 1000), 0};
    if (select(0, &ready, nullptr, nullptr, &wait) == 1)
        control = accept(listener, nullptr, nullptr);
    closesocket(listener);
    if (control == INVALID_SOCKET)
        return testing::AssertionFailure() << "the peer did not connect: " << command;
    setsockopt(control, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&waitMs), sizeof(waitMs));
    return testing::AssertionSuccess();
}

} // namespace hostpeer
