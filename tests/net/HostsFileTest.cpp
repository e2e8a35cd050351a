// The hosts file of the test prefix itself: each test writes its fixture there and
// puts the original back. The tests hold a ctest lock on it.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "checks/net/HostsFile.h"
#include "checks/state/KeyTypeState.h"
#include "checks/system/FsRedirection.h"
#include "support/TestFiles.h"

namespace {

using testing_support::ReadWholeFile;
using testing_support::WriteWholeFile;

// Asked from the system rather than spelled out, so the path follows wherever the prefix or
// Windows is installed.
std::string EtcDir()
{
    char dir[MAX_PATH] = {};
    GetSystemDirectoryA(dir, MAX_PATH);
    return std::string(dir) + "\\drivers\\etc";
}

// Stands in place of a file's content for a file that is not there. TearDown and Restore compare
// against it, because an empty string could not be told from an empty file.
const std::string kMissing = "<missing>";

bool Exists(const std::string& path)
{
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The names in drivers\etc, but the work copy: a rewrite leaves nothing else behind.
std::vector<std::string> EtcListing()
{
    std::vector<std::string> names;
    WIN32_FIND_DATAA data;
    HANDLE h = FindFirstFileA((EtcDir() + "\\*").c_str(), &data);
    // A failed search gives no handle to close, so the function leaves with an empty list before
    // FindClose.
    if (h == INVALID_HANDLE_VALUE)
        return names;
    do {
        const std::string name = data.cFileName;
        if (name != "." && name != ".." && name != "hosts_bak")
            names.push_back(name);
    } while (FindNextFileA(h, &data));
    FindClose(h);
    // The order in which a folder search returns names depends on the file system. Sorted lists
    // can be compared with == before and after a rewrite.
    std::sort(names.begin(), names.end());
    return names;
}

// Turns the array into a type that gtest can compare as a whole and print when it differs.
std::vector<std::string> ToVector(const CStringArray& lines)
{
    std::vector<std::string> v;
    for (int i = 0; i < lines.GetSize(); ++i)
        v.push_back(lines[i].str());
    return v;
}

class HostsFile : public testing::Test {
  protected:
    HostsFile() : m_hosts(EtcDir() + "\\hosts"), m_work(EtcDir() + "\\hosts_bak") {}

    void SetUp() override
    {
        // Both files are read before anything is changed. The work copy is then cleared, so each
        // test starts without one, and the listing is taken as the baseline for the later
        // comparisons.
        m_savedHosts = ReadWholeFile(m_hosts);
        m_savedWork = ReadWholeFile(m_work);
        RemoveWork();
        m_listing = EtcListing();
    }
    void TearDown() override
    {
        Restore(m_hosts, m_savedHosts);
        // The path may hold a directory left by a test, and the saved work copy could not be
        // written while that stands, so the clearing comes before the write.
        RemoveWork();
        if (m_savedWork != kMissing)
            WriteWholeFile(m_work, m_savedWork);
    }

    void SetHosts(const std::string& content) { ASSERT_TRUE(WriteWholeFile(m_hosts, content)); }
    std::string Hosts() const { return ReadWholeFile(m_hosts); }
    std::string Work() const { return ReadWholeFile(m_work); }
    void RemoveWork()
    {
        // The path can be a file or, in one test, a directory. The call that does not fit fails
        // without effect, as do both when nothing is there.
        DeleteFileA(m_work.c_str());
        RemoveDirectoryA(m_work.c_str());
    }

    const std::string m_hosts;
    const std::string m_work;
    // Taken from the program's own setting, so the fixtures follow the host name that the checks
    // look for.
    const std::string m_host = g_strEbankHost.str();
    std::vector<std::string> m_listing;

  private:
    static void Restore(const std::string& path, const std::string& content)
    {
        if (content == kMissing)
            DeleteFileA(path.c_str());
        else
            WriteWholeFile(path, content);
    }

    std::string m_savedHosts;
    std::string m_savedWork;
};

TEST_F(HostsFile, ReadingKeepsMappingsAndDropsCommentsAndShortLines)
{
    // Four of the nine lines are expected back. A # drops a line only in the first column, so the
    // one after two blanks stays. The single character x stays because a line feed follows it,
    // while the final y, with none, is dropped. Both kinds of empty line go as well.
    SetHosts("# comment\r\n"
             "127.0.0.1 localhost\r\n"
             "\r\n"
             "\n"
             "x\n"
             "  # a blank before the mark\n"
             "::1 localhost\n"
             "#\n"
             "y");
    CStringArray lines;
    // An entry from before the call must not show up in the result: the reader empties the array
    // first.
    lines.Add("left over from before");
    EXPECT_EQ(1, ReadHostsFile(lines));
    EXPECT_EQ((std::vector<std::string>{"127.0.0.1 localhost", "x", "  # a blank before the mark",
                                        "::1 localhost"}),
              ToVector(lines));
}

TEST_F(HostsFile, SearchFindsTheHostNameWhereverTheResolverWouldSeeIt)
{
    struct Case {
        const char* pszWhat;
        std::string content;
        int nExpected;
    };
    // Here 0 means the name was found and 1 that it is absent. The long line begins with 250
    // blanks, so the name lies far beyond a short read buffer. Ctrl-Z ends a file read in text
    // mode, and the name must be found behind it. The comparison is by exact case, so capital
    // letters count as absent. In the fifth case the literal ends right after \x1a, since a hex
    // escape would otherwise take in following hex digits.
    const Case cases[] = {
        {"a mapping", "127.0.0.1 localhost\r\n10.0.0.1 " + m_host + "\r\n", 0},
        {"the last line without line feed", "127.0.0.1 localhost\n10.0.0.1 " + m_host, 0},
        {"a line of 300 characters",
         std::string(250, ' ') + "10.0.0.1 " + m_host + std::string(20, ' ') + "\n", 0},
        {"a line after a Ctrl-Z", "127.0.0.1 localhost\r\n\x1a\r\n10.0.0.1 " + m_host + "\r\n", 0},
        {"the same line after a Ctrl-Z", "10.0.0.1 \x1a" + m_host + "\r\n", 0},
        {"a commented mapping", "#10.0.0.1 " + m_host + "\r\n127.0.0.1 localhost\r\n", 1},
        {"capital letters", "10.0.0.1 " + CString(m_host.c_str()).MakeUpper().str() + "\r\n", 1},
        {"other hosts only", "127.0.0.1 localhost\r\n10.0.0.1 www.other.example\r\n", 1},
        {"an empty file", "", 1},
    };
    for (const Case& c : cases) {
        SetHosts(c.content);
        CStringArray lines;
        EXPECT_EQ(c.nExpected, IsHostsTextAbsent(lines, m_host.c_str())) << c.pszWhat;
    }
}

TEST_F(HostsFile, MissingFileCannotBeReadAndCountsAsFinding)
{
    ASSERT_TRUE(DeleteFileA(m_hosts.c_str()));
    CStringArray lines;
    // The array is emptied even when the file cannot be opened, so a caller does not see lines of
    // an earlier read.
    lines.Add("left over");
    EXPECT_EQ(0, ReadHostsFile(lines));
    EXPECT_EQ(0, lines.GetSize());
    // The same 0 as for a name that was found: 1 is kept for a file that was read and does not
    // hold the name.
    EXPECT_EQ(0, IsHostsTextAbsent(lines, m_host.c_str()));
}

TEST_F(HostsFile, RemovalTakesExactlyTheMatchingLinesAndKeepsEveryOtherByte)
{
    const std::string longMatch = std::string(240, ' ') + "10.0.0.2 " + m_host;
    // Pads the line to 300 characters. The blanks and the address take 240 + 9 = 249, which leaves
    // room for a host name of up to 51; a longer one would make the unsigned subtraction wrap.
    const std::string longLine = longMatch + std::string(300 - longMatch.size(), ' ');
    ASSERT_EQ(300u, longLine.size());
    struct Case {
        const char* pszWhat;
        std::string before;
        std::string after;
    };
    const Case cases[] = {
        {"CR LF and LF lines, comments, a long line and a Ctrl-Z",
         "# hosts\r\n"
         "127.0.0.1 localhost\r\n"
         "10.0.0.1 " +
             m_host + "\r\n" + longLine +
             "\n"
             "10.0.0.3 www.other.example\n"
             "#10.0.0.4 " +
             m_host +
             "\r\n"
             "  # kept comment\n"
             "\x1a\r\n"
             "10.0.0.5 after-ctrl-z.example\r\n"
             "10.0.0.6 " +
             m_host,
         "# hosts\r\n"
         "127.0.0.1 localhost\r\n"
         "10.0.0.3 www.other.example\n"
         "  # kept comment\n"
         "\x1a\r\n"
         "10.0.0.5 after-ctrl-z.example\r\n"},
        {"a kept last line without line feed", "10.0.0.1 " + m_host + "\n\r\n\n10.0.0.7 last.example",
         "\r\n\n10.0.0.7 last.example"},
        {"a mapping after a Ctrl-Z on its line",
         "127.0.0.1 localhost\r\n\x1a 10.0.0.1 " + m_host + "\r\n\x1a", "127.0.0.1 localhost\r\n\x1a"},
        {"every line", "10.0.0.1 " + m_host + "\r\n", ""},
    };
    for (const Case& c : cases) {
        SetHosts(c.before);
        CStringArray lines;
        lines.Add("left over");
        EXPECT_EQ(1, RemoveHostsEntries(lines, m_host.c_str())) << c.pszWhat;
        // The caller's array comes back empty, not filled with the kept lines.
        EXPECT_EQ(0, lines.GetSize()) << c.pszWhat;
        EXPECT_EQ(c.after, Hosts()) << c.pszWhat;
        EXPECT_EQ(c.after, Work()) << "the work copy stays after a removal: " << c.pszWhat;
        // The work copy is left out of the listing, so this shows that no other temporary file
        // remains and that the hosts file is still there.
        EXPECT_EQ(m_listing, EtcListing()) << c.pszWhat;
    }
}

TEST_F(HostsFile, NothingToRemoveLeavesTheFileAsItWas)
{
    // The only mention of the host is in capitals, and the Ctrl-Z tail has no line feed. Any
    // rewrite that changed case, endings or the tail would show in the comparison.
    const std::string content = "# hosts\r\n127.0.0.1 localhost\n10.0.0.1 " +
                                CString(m_host.c_str()).MakeUpper().str() + "\r\n\x1a tail";
    struct Case {
        const char* pszText;
        int nExpected;
    };
    // A search without a hit still counts as success and gives 1. An empty or null text gives 0,
    // which sets a refusal apart from the -1 of a file error.
    const Case cases[] = {
        {m_host.c_str(), 1}, // only in capital letters
        {"", 0},             // refused: it is in every line
        {nullptr, 0},
    };
    for (const Case& c : cases) {
        SetHosts(content);
        // A work copy from an earlier repair is emptied by a search without a hit.
        ASSERT_TRUE(WriteWholeFile(m_work, "from the last repair"));
        CStringArray lines;
        EXPECT_EQ(c.nExpected, RemoveHostsEntries(lines, c.pszText)) << (c.pszText ? c.pszText : "(null)");
        EXPECT_EQ(content, Hosts());
        EXPECT_EQ(m_listing, EtcListing());
        // Checked only for the search that really ran; for the refused texts the test makes no
        // claim about the work copy.
        if (c.nExpected == 1) {
            EXPECT_FALSE(Exists(m_work)) << "no work copy is left after a search without a hit";
        }
        RemoveWork();
    }
}

TEST_F(HostsFile, RemovalWithoutHostsFileFailsAndSaysSo)
{
    ASSERT_TRUE(DeleteFileA(m_hosts.c_str()));
    CStringArray lines;
    // The capture spans only the call, because gtest writes its own failure messages to stdout too
    // and they would be swallowed or mixed into the compared text.
    testing::internal::CaptureStdout();
    const int n = RemoveHostsEntries(lines, m_host.c_str());
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(-1, n);
    EXPECT_EQ("Open source file: " + m_hosts + " failed\n", out);
    EXPECT_FALSE(Exists(m_hosts));
    EXPECT_FALSE(Exists(m_work));
}

TEST_F(HostsFile, RemovalThatCannotCreateTheWorkCopyChangesNothing)
{
    const std::string content = "10.0.0.1 " + m_host + "\r\n";
    SetHosts(content);
    // A directory under the work copy's name makes creating a file there fail. TearDown removes it
    // through RemoveWork.
    ASSERT_TRUE(CreateDirectoryA(m_work.c_str(), nullptr));
    CStringArray lines;
    testing::internal::CaptureStdout();
    const int n = RemoveHostsEntries(lines, m_host.c_str());
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(-1, n);
    EXPECT_EQ("Create source file: " + m_work + " failed\n", out);
    EXPECT_EQ(content, Hosts());
    EXPECT_EQ(m_listing, EtcListing());
}

// Another program holds the hosts file open without delete sharing: Windows, and Wine,
// refuse to replace it, and the old file stays whole.
TEST_F(HostsFile, ReplaceThatFailsLeavesTheOldFile)
{
    const std::string content = "127.0.0.1 localhost\r\n10.0.0.1 " + m_host + "\r\n";
    SetHosts(content);
    // Read and write sharing are granted, so the removal can still open and read the file, and the
    // missing delete sharing stops it only at the replacement.
    HANDLE hHeld = CreateFileA(m_hosts.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, hHeld);
    CStringArray lines;
    const int n = RemoveHostsEntries(lines, m_host.c_str());
    // Read while the handle is still open, to show the content at the moment of failure; the
    // second read after the close shows that nothing was replaced late.
    const std::string held = Hosts();
    CloseHandle(hHeld);
    EXPECT_EQ(-1, n);
    EXPECT_EQ(content, held);
    EXPECT_EQ(content, Hosts());
    EXPECT_EQ(m_listing, EtcListing()) << "nothing is left behind";

    // Once it is let go, the next repair goes through.
    EXPECT_EQ(1, RemoveHostsEntries(lines, m_host.c_str()));
    EXPECT_EQ("127.0.0.1 localhost\r\n", Hosts());
}

// The system exempts drivers\etc from redirection: with it off the same file is read
// and rewritten.
TEST_F(HostsFile, RedirectionOffAndOnSeesTheSameFile)
{
    SetHosts("127.0.0.1 localhost\r\n10.0.0.1 " + m_host + "\r\n");
    CStringArray redirected;
    ASSERT_EQ(1, ReadHostsFile(redirected));
    {
        // The guard covers the reading and the removal. Its block ends before the next check, so
        // the rewritten file is then looked at with redirection on again.
        CWow64RedirectionGuard off;
        CStringArray direct;
        EXPECT_EQ(1, ReadHostsFile(direct));
        EXPECT_EQ(ToVector(redirected), ToVector(direct));
        EXPECT_EQ(1, RemoveHostsEntries(direct, m_host.c_str()));
    }
    EXPECT_EQ("127.0.0.1 localhost\r\n", Hosts());
    CStringArray lines;
    EXPECT_EQ(1, IsHostsTextAbsent(lines, m_host.c_str()));
}

} // namespace
