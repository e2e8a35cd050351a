// The redirection pair of the calling thread, and the seam that stands for a system
// without it. A file only in the native system folder shows whether redirection is off.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "checks/system/FsRedirection.h"
#include "support/TestFiles.h"

namespace {

using testing_support::WriteWholeFile;

// The name is resolved afresh under the calling thread's present redirection state, so one path
// can give different answers before and after a switch.
bool Exists(const std::string& path)
{
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool IsWow64()
{
    BOOL wow = FALSE;
    return IsWow64Process(GetCurrentProcess(), &wow) && wow;
}

// As the lookup it finds no function at all, which is how a system without the redirection calls
// looks to the code under test.
FARPROC NoSuchFunction(const char*)
{
    return nullptr;
}

class CLookupOverride {
  public:
    // The setter hands back the lookup it replaces, and the destructor puts that one back when the
    // block ends, even if an assertion leaves it early.
    explicit CLookupOverride(Kernel32ProcLookup pfn) : m_pfnPrevious(SetFsRedirectionLookup(pfn)) {}
    ~CLookupOverride() { SetFsRedirectionLookup(m_pfnPrevious); }

  private:
    Kernel32ProcLookup m_pfnPrevious;
};

TEST(FsRedirection, PairTurnsRedirectionOffAndOnAndDoesNothingWhereTheSystemLacksIt)
{
    if (!IsWow64())
        GTEST_SKIP() << "not a 32-bit program on 64-bit Windows";
    char windows[MAX_PATH] = {};
    GetWindowsDirectoryA(windows, MAX_PATH);
    // The process id keeps test programs that run at the same time from sharing the file.
    const std::string native = std::string(windows) + "\\system32\\concierge-redir-" +
                               std::to_string(GetCurrentProcessId()) + ".txt";
    {
        CWow64RedirectionGuard off;
        ASSERT_TRUE(off.IsDisabled());
        ASSERT_TRUE(WriteWholeFile(native, "native"));
    }
    ASSERT_FALSE(Exists(native)) << "redirected, the name leads to the 32-bit folder";

    PVOID pOld = nullptr;
    EXPECT_EQ(1, DisableFsRedirection(&pOld));
    // Sampled while redirection is off but checked after the revert, so only the lookup itself
    // runs in between.
    const bool bSeenOff = Exists(native);
    EXPECT_EQ(1, RevertFsRedirection(pOld));
    EXPECT_TRUE(bSeenOff);
    EXPECT_FALSE(Exists(native));

    {
        CLookupOverride missing(NoSuchFunction);
        // A marker value: finding it unchanged after the call shows that the out parameter is not
        // written when the function is missing.
        PVOID pUntouched = reinterpret_cast<PVOID>(0x1234);
        EXPECT_EQ(1, DisableFsRedirection(&pUntouched));
        EXPECT_EQ(reinterpret_cast<PVOID>(0x1234), pUntouched);
        EXPECT_FALSE(Exists(native)) << "without the system function nothing changes";
        EXPECT_EQ(1, RevertFsRedirection(pUntouched));
        CWow64RedirectionGuard guard;
        EXPECT_FALSE(guard.IsDisabled());
        EXPECT_FALSE(Exists(native));
    }

    // The file lies in the native folder only, so redirection must be off once more to delete it.
    // The real lookup is back by now, as the override ended with its block.
    CWow64RedirectionGuard off;
    EXPECT_TRUE(DeleteFileA(native.c_str()));
}

} // namespace
