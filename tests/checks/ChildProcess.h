// Starts checks_child.exe (built beside the test program) and collects its output.
#pragma once

#include <windows.h>

#include <string>

namespace testing_support {

std::string ChildPath();

// Runs the child to its end with the arguments; returns its standard output.
std::string RunChild(const std::string& exePath, const std::string& args, DWORD* pExitCode = nullptr);

// Starts the child and leaves it running; the caller closes the process handle.
HANDLE StartChild(const std::string& exePath, const std::string& args);

// Copies the child program to another name beside it (Wine's per-program settings
// are keyed by file name).
std::string CopyChildAs(const std::string& exeName, const std::string& from = "checks_child.exe");

} // namespace testing_support
