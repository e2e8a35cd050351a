// Programs written to the temporary folder and run from there: the folder, the held
// files, the starts, and the rewrites another process could try at each step. The
// program started is tempprog_probe, which reports how it was run.
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "checks/system/TempProgram.h"
#include "support/TestFiles.h"

using testing_support::ReadWholeFile;
using testing_support::TempFile;
using testing_support::TestProgramDir;
using testing_support::WriteWholeFile;

namespace {

// Converts with the ANSI code page, the one the probe's own "A" calls use for the paths it
// reports, so that a wide folder path can be compared with a report line.
std::string Narrow(const std::wstring& w)
{
    return NarrowFromWide(w.c_str(), CP_ACP).str();
}

// Only text closed by a newline counts: "a\nb" gives just "a". The probe ends each report with
// one, so an unfinished line is not taken for a run.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

// One report line of the probe: "<tag>|self=...|cwd=...|parent=...|args=..."
struct CProbeRun {
    std::string strTag, strSelf, strCwd, strParent, strArgs;
};

// Cuts at every bar, so the four bars of a report line give five fields. Any other number of
// fields gives a run whose strings are all empty, which then fails the caller's comparisons.
CProbeRun ParseRun(const std::string& line)
{
    CProbeRun run;
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t bar; (bar = line.find('|', start)) != std::string::npos; start = bar + 1)
        fields.push_back(line.substr(start, bar - start));
    fields.push_back(line.substr(start));
    if (fields.size() != 5)
        return run;
    run.strTag = fields[0];
    // The numbers are the lengths of the labels: 5 for "self=" and "args=", 4 for "cwd=", 7 for
    // "parent=". The labels themselves are not compared, and substr throws if a field is shorter
    // than its label.
    run.strSelf = fields[1].substr(5);
    run.strCwd = fields[2].substr(4);
    run.strParent = fields[3].substr(7);
    run.strArgs = fields[4].substr(5);
    return run;
}

// True for files and folders alike; any failure to read the attributes counts as absence.
bool Exists(const std::wstring& path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// What another process of the user would try on a held file; each must be refused.
std::vector<std::string> TryToChange(const std::wstring& path)
{
    // Lists the attempts that succeeded, so an empty list means all three were refused. A file
    // that does not exist also gives an empty list, so a caller has to know by other means that it
    // is there.
    std::vector<std::string> allowed;
    // This open shares everything, so that a refusal comes from the file's holder or its access
    // rights and not from a restriction of its own.
    HANDLE h =
        CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        allowed.push_back("opened for writing");
        CloseHandle(h);
    }
    // DELETE is the access that renaming or deleting needs. Opening and closing the handle removes
    // nothing, as no deletion is requested through it.
    h = CreateFileW(path.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, 0, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        allowed.push_back("opened for deleting");
        CloseHandle(h);
    }
    const std::wstring aside = path + L".aside";
    if (MoveFileW(path.c_str(), aside.c_str())) {
        allowed.push_back("renamed");
        // Puts the file back after a rename that worked, so that the rest of the test still finds
        // it under its name.
        MoveFileW(aside.c_str(), path.c_str());
    }
    return allowed;
}

// A "BIN" resource of this test program, as bytes.
std::string BinResourceBytes(WORD nId)
{
    // The null module is the running program itself. A resource that is not found ends as an empty
    // string, and the bytes are copied with their stated size, so zero bytes among them survive.
    HRSRC hInfo = FindResourceA(nullptr, MAKEINTRESOURCEA(nId), "BIN");
    HGLOBAL hData = hInfo ? LoadResource(nullptr, hInfo) : nullptr;
    const char* p = hData ? static_cast<const char*>(LockResource(hData)) : nullptr;
    return p ? std::string(p, SizeofResource(nullptr, hInfo)) : std::string();
}

// Gives each test a report file and a flag file, which the probe learns of through its
// environment, and the probe's bytes to write under any name. A test starts the probe through
// CTempProgram, waits for it and then reads what it reported with Runs().
class TempProgramTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // The process id keeps test programs that run at the same time apart; TearDown deletes the
        // files, so the next test starts without a report.
        const std::string unique =
            std::to_string(GetCurrentProcessId()) + "_" + std::to_string(GetTickCount());
        m_report = TempFile("tempprog_report_" + unique + ".txt");
        m_flag = TempFile("tempprog_flag_" + unique);
        // A started program gets the environment as it is at its start, so both names have to be
        // set before the test starts anything.
        SetEnvironmentVariableA("CONCIERGE_PROBE_REPORT", m_report.c_str());
        SetEnvironmentVariableA("CONCIERGE_PROBE_FLAG", m_flag.c_str());
        m_probe = ReadWholeFile(TestProgramDir() + "\\tempprog_probe.exe");
        // A fatal failure here keeps the test's body from running, but TearDown still runs.
        ASSERT_NE("<missing>", m_probe);
        s_pTest = this;
    }
    void TearDown() override
    {
        // The hook outlives a test unless it is cleared, and it goes before s_pTest becomes null
        // because a hook may use that pointer.
        SetTempProgramHook(nullptr);
        s_pTest = nullptr;
        DeleteFileA(m_report.c_str());
        DeleteFileA(m_flag.c_str());
        DeleteFileA((m_flag + ".waiting").c_str());
        SetEnvironmentVariableA("CONCIERGE_PROBE_REPORT", nullptr);
        SetEnvironmentVariableA("CONCIERGE_PROBE_FLAG", nullptr);
    }

    // Reads the file anew at each call and keeps the order in which the probes appended their
    // lines. The probe writes its line just before it ends, so a run shows up here for certain
    // only after a successful Wait.
    std::vector<CProbeRun> Runs() const
    {
        const std::string text = ReadWholeFile(m_report);
        std::vector<CProbeRun> runs;
        if (text == "<missing>")
            return runs;
        for (const std::string& line : Lines(text))
            runs.push_back(ParseRun(line));
        return runs;
    }

    bool AddProbe(CTempProgram& run, const char* pszName, const TempFileCheck& check = nullptr)
    {
        return run.AddFile(pszName, m_probe.data(), m_probe.size(), check);
    }

  public:
    // The hooks are plain functions: they reach the test through s_pTest.
    static TempProgramTest* s_pTest;
    // Public because TEST_F derives a class for each test, and a derived class may not reach
    // protected members through a pointer to the base, which is what s_pTest is.
    std::string m_report;
    std::string m_flag;
    std::string m_probe;
    // What the hooks saw.
    std::vector<std::string> m_changes;
    std::vector<TempProgramStage> m_stages;
};

TempProgramTest* TempProgramTest::s_pTest = nullptr;

} // namespace

TEST_F(TempProgramTest, RunsTheProgramFromAFolderOfItsOwnAndRemovesBoth)
{
    // Declared outside the block so that the paths are still known once both objects, and with
    // them their folders, are gone.
    std::wstring folder, otherFolder;
    {
        CTempProgram run;
        ASSERT_TRUE(run.CreateFolder());
        folder = run.Folder();
        ASSERT_TRUE(AddProbe(run, "tool.exe"));
        // The probe takes its first argument as the tag and lists the others in brackets, so the
        // quoted pair must arrive as one argument: "[two words] [exit=7]". The last one also sets
        // the exit code to 7.
        ASSERT_TRUE(run.Start("tool.exe", "one \"two words\" exit=7"));
        DWORD code = 0;
        ASSERT_TRUE(run.Wait(20000, &code));
        EXPECT_EQ(7u, code);

        // Made while the first run still has its folder, so the two names must differ.
        CTempProgram other;
        ASSERT_TRUE(other.CreateFolder());
        otherFolder = other.Folder();
    }
    // A fresh folder of a random name right under the temporary folder, for each run.
    EXPECT_EQ(TempFile(""), Narrow(folder.substr(0, folder.find_last_of(L'\\') + 1)));
    EXPECT_NE(folder, otherFolder);
    EXPECT_FALSE(Exists(folder)) << "removed after the run";
    EXPECT_FALSE(Exists(otherFolder));

    const std::vector<CProbeRun> runs = Runs();
    ASSERT_EQ(1u, runs.size());
    EXPECT_EQ(Narrow(folder) + "\\tool.exe", runs[0].strSelf);
    EXPECT_EQ(Narrow(folder), runs[0].strCwd);
    EXPECT_EQ("[two words] [exit=7]", runs[0].strArgs);
    EXPECT_EQ("one", runs[0].strTag);
}

// The access list of a folder as "<ace type>:<SID>:<full access>" per entry, and whether
// it is protected from the parent's.
std::vector<std::string> FolderAccess(const std::wstring& folder, bool* pbProtected)
{
    // On failure the result is the single entry "unreadable" and *pbProtected is left alone, so
    // callers set it to false beforehand.
    std::vector<std::string> aces;
    PACL pDacl = nullptr;
    PSECURITY_DESCRIPTOR pSd = nullptr;
    // pDacl points into the block returned in pSd; freeing pSd releases both, so that has to wait
    // until the entries have been read.
    if (GetNamedSecurityInfoW(folder.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                              &pDacl, nullptr, &pSd) != ERROR_SUCCESS)
        return {"unreadable"};
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(pSd, &control, &revision);
    *pbProtected = (control & SE_DACL_PROTECTED) != 0;
    for (DWORD i = 0; pDacl && i < pDacl->AceCount; ++i) {
        // Plain allow and deny entries share this layout of header, mask and SID, so the cast
        // serves for both and the type is printed from the header.
        ACCESS_ALLOWED_ACE* pAce = nullptr;
        if (!GetAce(pDacl, i, reinterpret_cast<void**>(&pAce)))
            continue;
        char* pszSid = nullptr;
        ConvertSidToStringSidA(&pAce->SidStart, &pszSid);
        // An allow entry with full access for the Administrators group reads "0:S-1-5-32-544:1".
        // The mask has to equal FILE_ALL_ACCESS exactly: one bit more or less gives 0 at the end.
        aces.push_back(std::to_string(pAce->Header.AceType) + ":" + (pszSid ? pszSid : "?") + ":" +
                       std::to_string(pAce->Mask == FILE_ALL_ACCESS));
        LocalFree(pszSid);
    }
    LocalFree(pSd);
    return aces;
}

// Wine keeps no access list of its own on files: a folder made with one reads back
// with the owner's and SYSTEM's entries.
bool SystemKeepsFileAccessLists()
{
    const std::wstring probe =
        WideFromNarrow(TempFile("tempprog_acl_" + std::to_string(GetCurrentProcessId())).c_str(), CP_ACP);
    PSECURITY_DESCRIPTOR pSd = nullptr;
    // The string describes a protected list with one entry, full access for Administrators. A
    // system that keeps access lists must read back exactly that.
    ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;FA;;;BA)", SDDL_REVISION_1, &pSd, nullptr);
    SECURITY_ATTRIBUTES sa = {sizeof(sa), pSd, FALSE};
    CreateDirectoryW(probe.c_str(), &sa);
    LocalFree(pSd);
    bool bProtected = false;
    // The comparison stands first because its call to FolderAccess fills bProtected, which the
    // right side of && then reads.
    const bool bKept =
        FolderAccess(probe, &bProtected) == std::vector<std::string>{"0:S-1-5-32-544:1"} && bProtected;
    RemoveDirectoryW(probe.c_str());
    return bKept;
}

TEST_F(TempProgramTest, FolderGrantsAdministratorsAndSystemOnly)
{
    if (!SystemKeepsFileAccessLists())
        GTEST_SKIP() << "this system keeps no access lists on files";
    CTempProgram run;
    ASSERT_TRUE(run.CreateFolder());
    bool bProtected = false;
    // The lists are compared entry by entry, so the order counts too: Administrators first, then
    // SYSTEM (S-1-5-18).
    EXPECT_EQ((std::vector<std::string>{"0:S-1-5-32-544:1", "0:S-1-5-18:1"}),
              FolderAccess(run.Folder(), &bProtected));
    EXPECT_TRUE(bProtected) << "nothing inherited from the temporary folder";
}

TEST_F(TempProgramTest, FolderCannotBeMovedAsideWhileTheRunLasts)
{
    CTempProgram run;
    ASSERT_TRUE(run.CreateFolder());
    const std::wstring aside = run.Folder() + L".aside";
    EXPECT_FALSE(MoveFileW(run.Folder().c_str(), aside.c_str()));
    // Does nothing if the move was refused, as expected; otherwise it brings the folder back so
    // that the checks below and the cleanup still find it.
    MoveFileW(aside.c_str(), run.Folder().c_str());
    // The test has put no file into the folder, so the refusal is not owed to contents of its own
    // making.
    EXPECT_FALSE(RemoveDirectoryW(run.Folder().c_str()));
    EXPECT_TRUE(Exists(run.Folder()));
}

TEST_F(TempProgramTest, RewriteBetweenTheWriteAndTheHoldIsCaughtAndNothingStarts)
{
    // The lambda captures nothing, as it has to serve as a plain function. It acts at the Written
    // stage only, when the file has its contents but is not yet held.
    SetTempProgramHook([](TempProgramStage stage, const std::wstring& path) {
        if (stage == TempProgramStage::Written) {
            // Where the system does not enforce the folder's access list, another
            // process could still change the file before it is held.
            WriteWholeFile(Narrow(path), "MZ something else");
        }
    });
    CTempProgram run;
    ASSERT_TRUE(run.CreateFolder());
    // The 17 bytes put in place of the probe differ from what AddFile was given, so the call has
    // to fail, and the name must then be unknown to Start as well.
    EXPECT_FALSE(AddProbe(run, "tool.exe"));
    EXPECT_FALSE(Exists(run.PathOf("tool.exe"))) << "the changed file is removed";
    EXPECT_FALSE(run.Start("tool.exe"));
    EXPECT_TRUE(Runs().empty());
}

TEST_F(TempProgramTest, CallersCheckSeesTheHeldFileAndItsNoStopsTheRun)
{
    std::string seen;
    bool bHeld = false;
    const TempFileCheck refuse = [&](HANDLE hFile, const std::wstring& path) {
        char head[2] = {};
        DWORD got = 0;
        // Reads from wherever the handle stands, without seeking first; "MZ", the first two bytes
        // of a Windows program, arrives only if the position is at the start.
        ReadFile(hFile, head, 2, &got, nullptr);
        seen.assign(head, got);
        bHeld = !TryToChange(path).size();
        return false;
    };
    CTempProgram run;
    ASSERT_TRUE(run.CreateFolder());
    EXPECT_FALSE(AddProbe(run, "Require.exe", refuse));
    EXPECT_EQ("MZ", seen) << "the check reads the file from its start";
    EXPECT_TRUE(bHeld) << "the file is held while the check runs";
    EXPECT_FALSE(Exists(run.PathOf("Require.exe")));
    EXPECT_FALSE(run.Start("Require.exe"));

    // The same name can be added again because the refused file was removed.
    EXPECT_TRUE(AddProbe(run, "Require.exe", [](HANDLE, const std::wstring&) { return true; }));
    // "signed" is merely the probe's tag, by which the report shows that this run took place; no
    // signature is looked at here.
    ASSERT_TRUE(run.Start("Require.exe", "signed"));
    ASSERT_TRUE(run.Wait(20000));
    ASSERT_EQ(1u, Runs().size());
    EXPECT_EQ("signed", Runs()[0].strTag);
}

TEST_F(TempProgramTest, HeldProgramCannotBeChangedAsItStartsNorWhileItRuns)
{
    SetTempProgramHook([](TempProgramStage stage, const std::wstring& path) {
        // Recorded before the early return, so that the Written stage appears in the list compared
        // below.
        s_pTest->m_stages.push_back(stage);
        if (stage == TempProgramStage::Written)
            return; // not held yet (see RewriteBetweenTheWriteAndTheHold...)
        for (const std::string& what : TryToChange(path))
            s_pTest->m_changes.push_back((stage == TempProgramStage::Held ? "held: " : "running: ") + what);
    });
    CTempProgram run;
    ASSERT_TRUE(run.CreateFolder());
    ASSERT_TRUE(AddProbe(run, "tool.exe"));
    // "wait" keeps the probe running until the flag file exists, which makes sure that it is still
    // alive for the Wait(0) below.
    ASSERT_TRUE(run.Start("tool.exe", "tool wait"));
    EXPECT_EQ((std::vector<TempProgramStage>{TempProgramStage::Written, TempProgramStage::Held,
                                             TempProgramStage::Started}),
              m_stages);
    // The message is evaluated only if the check fails, so front() is never called on an empty
    // list.
    EXPECT_TRUE(m_changes.empty()) << m_changes.front();
    EXPECT_FALSE(run.Wait(0)) << "still waiting for the flag";
    // An empty file is enough: the probe looks only at whether it exists.
    ASSERT_TRUE(WriteWholeFile(m_flag, ""));
    ASSERT_TRUE(run.Wait(20000));
    ASSERT_EQ(1u, Runs().size());
    EXPECT_EQ("tool", Runs()[0].strTag);
}

// The batch runs through cmd.exe; it and the program it runs stay held until cmd ends,
// so a swapped line never runs.
TEST_F(TempProgramTest, BatchAndTheProgramItRunsStayHeldUntilCmdEnds)
{
    const std::string batch = BinResourceBytes(210); // killie-test.bat
    ASSERT_FALSE(batch.empty());
    CTempProgram run;
    ASSERT_TRUE(run.CreateFolder());
    ASSERT_TRUE(AddProbe(run, "taskkill.exe"));
    ASSERT_TRUE(run.AddFile("killie.bat", batch.data(), batch.size()));
    ASSERT_TRUE(run.Start("killie.bat", nullptr, SW_HIDE));

    // The batch's first program is waiting for the flag: the batch is running now.
    for (int i = 0; i < 2000 && GetFileAttributesA((m_flag + ".waiting").c_str()) == INVALID_FILE_ATTRIBUTES;
         ++i)
        Sleep(10);
    // The loop above also ends after its 2000 rounds of 10 ms, about 20 s. Without the waiting
    // file the batch may not be running, and the checks that follow would prove nothing.
    ASSERT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesA((m_flag + ".waiting").c_str()));
    EXPECT_EQ(std::vector<std::string>{}, TryToChange(run.PathOf("killie.bat")));
    EXPECT_EQ(std::vector<std::string>{}, TryToChange(run.PathOf("taskkill.exe")));
    ASSERT_TRUE(WriteWholeFile(m_flag, ""));
    // Starts at 1 so that the 0 expected below must have come from Wait.
    DWORD code = 1;
    ASSERT_TRUE(run.Wait(20000, &code));
    EXPECT_EQ(0u, code);

    const std::vector<CProbeRun> runs = Runs();
    ASSERT_EQ(2u, runs.size());
    EXPECT_EQ("batch", runs[0].strTag);
    EXPECT_EQ("batch-after", runs[1].strTag);
    // The full path shows that the batch ran the probe's copy and not the system's program of the
    // same name; the parent shows that cmd.exe ran the batch.
    for (const CProbeRun& r : runs) {
        EXPECT_EQ(Narrow(run.Folder()) + "\\taskkill.exe", r.strSelf) << "the copy beside the batch";
        EXPECT_EQ("cmd.exe", r.strParent);
    }
}

// A blank in the temporary folder's path must not start another program: the path is
// quoted, and its head ("...\c.exe") is never tried.
TEST_F(TempProgramTest, BlankInTheTemporaryPathRunsTheRightProgram)
{
    const std::string base = TempFile("tempprog blank " + std::to_string(GetCurrentProcessId()));
    ASSERT_TRUE(CreateDirectoryA(base.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    // Given "...\tempprog blank 1234\..." without quotes, Windows would try "...\tempprog.exe"
    // first. A working copy of the probe is planted there, so a wrong start would show in the
    // report by its own path.
    const std::string planted = base.substr(0, base.find(' ')) + ".exe"; // "...\tempprog.exe"
    ASSERT_TRUE(WriteWholeFile(planted, m_probe));
    char savedTmp[MAX_PATH] = {}, savedTemp[MAX_PATH] = {};
    GetEnvironmentVariableA("TMP", savedTmp, MAX_PATH);
    GetEnvironmentVariableA("TEMP", savedTemp, MAX_PATH);
    // GetTempPath looks at TMP before TEMP, so both are redirected. The report's path was fixed in
    // SetUp and stays outside this folder.
    SetEnvironmentVariableA("TMP", (base + "\\").c_str());
    SetEnvironmentVariableA("TEMP", (base + "\\").c_str());

    std::wstring folder;
    {
        // Both runs end with this block, before the variables are restored and the base folder is
        // removed: RemoveDirectory fails on a folder that still has contents.
        CTempProgram run;
        ASSERT_TRUE(run.CreateFolder());
        folder = run.Folder();
        ASSERT_TRUE(AddProbe(run, "tool.exe"));
        // The batch names tool.exe without a path, so cmd has to find it through the current
        // folder, which must therefore be the run's own. The batch's own name has a blank as well.
        const std::string batch = "@echo off\r\ntool.exe from-batch\r\n";
        ASSERT_TRUE(run.AddFile("run me.bat", batch.data(), batch.size()));
        ASSERT_TRUE(run.Start("tool.exe", "direct"));
        ASSERT_TRUE(run.Wait(20000));
        CTempProgram second;
        ASSERT_TRUE(second.CreateFolder());
        ASSERT_TRUE(AddProbe(second, "tool.exe"));
        ASSERT_TRUE(second.AddFile("run me.bat", batch.data(), batch.size()));
        ASSERT_TRUE(second.Start("run me.bat"));
        ASSERT_TRUE(second.Wait(20000));
    }
    SetEnvironmentVariableA("TMP", savedTmp);
    SetEnvironmentVariableA("TEMP", savedTemp);
    DeleteFileA(planted.c_str());
    RemoveDirectoryA(base.c_str());

    // Makes sure that the run really used the path with the blanks; otherwise the checks below
    // would pass without testing them.
    EXPECT_EQ(base, Narrow(folder).substr(0, base.size()));
    const std::vector<CProbeRun> runs = Runs();
    ASSERT_EQ(2u, runs.size());
    EXPECT_EQ("direct", runs[0].strTag);
    EXPECT_EQ("from-batch", runs[1].strTag);
    for (const CProbeRun& r : runs)
        EXPECT_NE(planted, r.strSelf);
}

TEST_F(TempProgramTest, WhatIsNotThereOrNotHeldDoesNotStart)
{
    CTempProgram run;
    // Adding a file needs the folder, so CreateFolder has to come first.
    EXPECT_FALSE(AddProbe(run, "tool.exe")) << "no folder yet";
    ASSERT_TRUE(run.CreateFolder());
    EXPECT_FALSE(run.AddResource("missing.exe", 212)) << "this test program carries no BIN 212";
    EXPECT_FALSE(Exists(run.PathOf("missing.exe")));
    EXPECT_FALSE(run.Start("missing.exe"));
    // Names that would not give a file directly in the run's folder: an empty one, one in the
    // parent, one in a subfolder, and "c:tool.exe", which means the current folder of drive C.
    for (const char* name : {"", "..\\tool.exe", "sub\\tool.exe", "c:tool.exe"})
        EXPECT_FALSE(AddProbe(run, name)) << name;
    EXPECT_TRUE(run.AddResource("package.dat", 9001));
    // The length is given because the data ends in a zero byte: 12 characters and the zero make
    // 13, while a plain literal would stop before it.
    EXPECT_EQ(std::string("test package\0", 13), ReadWholeFile(Narrow(run.PathOf("package.dat"))))
        << "others may read it";
    EXPECT_FALSE(run.Wait(0)) << "nothing started";
}

// A download arrives piece by piece: it is held and compared like a file written at
// once, and what is never held leaves nothing behind.
TEST_F(TempProgramTest, FileWrittenInPiecesIsHeldAndRunsLikeOneWrittenAtOnce)
{
    CTempProgram run;
    ASSERT_TRUE(run.CreateFolder());
    CTempFileWriter writer;
    ASSERT_TRUE(run.BeginFile("tool.exe", writer));
    EXPECT_FALSE(run.Start("tool.exe")) << "not held yet";
    // The last piece is whatever is left: 10000 bytes would go as 4096, 4096 and 1808.
    for (size_t done = 0; done < m_probe.size(); done += 4096)
        ASSERT_TRUE(writer.Write(m_probe.data() + done, std::min<size_t>(4096, m_probe.size() - done)));
    EXPECT_EQ(m_probe.size(), writer.Size());
    ASSERT_TRUE(run.HoldFile(writer));
    EXPECT_EQ(std::vector<std::string>{}, TryToChange(run.PathOf("tool.exe")));
    ASSERT_TRUE(run.Start("tool.exe", "pieces"));
    ASSERT_TRUE(run.Wait(20000));
    ASSERT_EQ(1u, Runs().size());
    EXPECT_EQ("pieces", Runs()[0].strTag);

    {
        CTempFileWriter dropped;
        ASSERT_TRUE(run.BeginFile("dropped.exe", dropped));
        ASSERT_TRUE(dropped.Write("MZ", 2));
        // The writer is free again after HoldFile and takes nothing on from this refused call,
        // which is why HoldFile on it fails further down.
        EXPECT_FALSE(run.BeginFile("dropped.exe", writer)) << "a name is made once";
    }
    EXPECT_FALSE(Exists(run.PathOf("dropped.exe"))) << "a writer that goes unheld removes its file";
    EXPECT_FALSE(run.HoldFile(writer)) << "nothing begun";
}

TEST_F(TempProgramTest, PieceChangedOnDiskBeforeTheHoldIsCaught)
{
    SetTempProgramHook([](TempProgramStage stage, const std::wstring& path) {
        if (stage != TempProgramStage::Written)
            return;
        // The same size, one byte different.
        std::string bytes = ReadWholeFile(Narrow(path));
        // Flipping one bit always changes the byte while the size stays the same, so only a
        // comparison of the contents can notice it.
        bytes[bytes.size() / 2] ^= 1;
        WriteWholeFile(Narrow(path), bytes);
    });
    CTempProgram run;
    ASSERT_TRUE(run.CreateFolder());
    CTempFileWriter writer;
    ASSERT_TRUE(run.BeginFile("tool.exe", writer));
    ASSERT_TRUE(writer.Write(m_probe.data(), m_probe.size()));
    EXPECT_FALSE(run.HoldFile(writer));
    EXPECT_FALSE(Exists(run.PathOf("tool.exe")));
    EXPECT_FALSE(run.Start("tool.exe"));
}

TEST(TempProgramCommandLine, QuotesThePathAndRunsBatchesThroughCmd)
{
    // The system folder is passed in, so the expected text does not depend on the machine. Empty
    // arguments leave no blank at the end, and ".CMD" shows that the extension's case does not
    // matter. For a batch, cmd /c drops the outermost pair of quotes, which leaves "C:\T\x.CMD" a
    // b with the path still quoted; /d keeps cmd from running its AutoRun commands.
    const struct {
        const wchar_t* path;
        const wchar_t* args;
        const wchar_t* expected;
    } cases[] = {
        {L"C:\\T mp\\cg1\\repair.exe", L"/S", L"\"C:\\T mp\\cg1\\repair.exe\" /S"},
        {L"C:\\T mp\\cg1\\repair.exe", L"", L"\"C:\\T mp\\cg1\\repair.exe\""},
        {L"C:\\T mp\\cg1\\killie.bat", L"",
         L"\"C:\\Windows\\system32\\cmd.exe\" /d /c \"\"C:\\T mp\\cg1\\killie.bat\"\""},
        {L"C:\\T\\x.CMD", L"a b", L"\"C:\\Windows\\system32\\cmd.exe\" /d /c \"\"C:\\T\\x.CMD\" a b\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(std::wstring(c.expected), TempProgramCommandLine(c.path, c.args, L"C:\\Windows\\system32"));
}
