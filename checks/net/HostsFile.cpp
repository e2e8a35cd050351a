#include "checks/net/HostsFile.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "checks/system/Folders.h"
#include "framework/File.h"

namespace {

// Whole lines of an open file, each with its ending ("\n" or "\r\n"); the last one may
// have none.
class CLineReader {
  public:
    explicit CLineReader(HANDLE hFile) : m_hFile(hFile), m_buffer(64 * 1024) {}

    // False at the end of the file and after a read error.
    bool Next(std::string& line)
    {
        line.clear();
        for (;;) {
            if (m_pos == m_end && !Fill())
                return !line.empty();
            const char* begin = m_buffer.data() + m_pos;
            const void* lf = std::memchr(begin, '\n', m_end - m_pos);
            const size_t n = lf ? static_cast<const char*>(lf) - begin + 1 : m_end - m_pos;
            line.append(begin, n);
            m_pos += n;
            if (lf)
                return true;
        }
    }
    bool Failed() const { return m_bFailed; }

  private:
    bool Fill()
    {
        if (m_bFailed)
            return false;
        DWORD got = 0;
        if (!ReadFile(m_hFile, m_buffer.data(), static_cast<DWORD>(m_buffer.size()), &got, nullptr)) {
            m_bFailed = true;
            return false;
        }
        m_pos = 0;
        m_end = got;
        return got != 0;
    }

    HANDLE m_hFile;
    std::vector<char> m_buffer;
    size_t m_pos = 0;
    size_t m_end = 0;
    bool m_bFailed = false;
};

// The length of a line without its ending.
size_t BodyLength(const std::string& line)
{
    size_t n = line.size();
    if (n && line[n - 1] == '\n') {
        --n;
        if (n && line[n - 1] == '\r')
            --n;
    }
    return n;
}

bool Contains(const std::string& line, size_t nBody, const char* pszText)
{
    const size_t pos = line.find(pszText);
    return pos != std::string::npos && pos < nBody;
}

bool EtcFolder(CString& strFolder)
{
    CString strSystem;
    if (!GetSystemDir(strSystem))
        return false;
    strFolder = strSystem + "\\drivers\\etc";
    return true;
}

void Report(const char* pszFormat, const CString& strPath)
{
    std::printf(pszFormat, strPath.GetString());
    std::fflush(stdout);
}

// Puts a copy of the work file in place of the hosts file in one rename, so a failure
// leaves the old file whole. The copy is made in the same folder and so gets the same
// inherited access list as the hosts file. (ReplaceFile would keep the old file's own
// list as well, but under Wine a refused ReplaceFile leaves an empty temporary file
// behind in drivers\etc.)
bool ReplaceHostsWith(const CString& strEtc, const CString& strHosts, const CString& strWork)
{
    char temp[MAX_PATH] = {};
    if (!GetTempFileNameA(strEtc, "hst", 0, temp))
        return false;
    const bool ok = CopyFileA(strWork, temp, FALSE) &&
                    MoveFileExA(temp, strHosts, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    if (!ok)
        DeleteFileA(temp);
    return ok;
}

} // namespace

int ReadHostsFile(CStringArray& lines)
{
    lines.RemoveAll();
    CString strEtc;
    if (!EtcFolder(strEtc))
        return 0;
    CFile file;
    if (!file.Open(strEtc + "\\hosts", CFile::modeRead | CFile::shareDenyNone))
        return 0;
    CLineReader reader(file.GetHandle());
    std::string line;
    while (reader.Next(line)) {
        const size_t nBody = BodyLength(line);
        // A line as the text-mode reader saw it, its CR LF one line feed: an empty line
        // is only that line feed.
        const size_t nText = nBody + (nBody < line.size() ? 1 : 0);
        if (nText < 2 || line[0] == '#')
            continue;
        lines.Add(CString(line.substr(0, nBody)));
    }
    if (reader.Failed()) {
        lines.RemoveAll();
        return 0;
    }
    return 1;
}

int IsHostsTextAbsent(CStringArray& lines, const char* pszText)
{
    if (!ReadHostsFile(lines))
        return 0;
    for (int i = 0; i < lines.GetSize(); ++i) {
        if (lines[i].str().find(pszText ? pszText : "") != std::string::npos)
            return 0;
    }
    return 1;
}

int RemoveHostsEntries(CStringArray& lines, const char* pszText)
{
    lines.RemoveAll();
    // An empty text is in every line.
    if (!pszText || !*pszText)
        return 0;
    CString strEtc;
    if (!EtcFolder(strEtc))
        return 0;
    const CString strHosts = strEtc + "\\hosts";
    const CString strWork = strEtc + "\\hosts_bak";

    CFile source;
    if (!source.Open(strHosts, CFile::modeRead | CFile::shareDenyNone)) {
        Report("Open source file: %s failed\n", strHosts);
        return -1;
    }
    CFile work;
    if (!work.Open(strWork, CFile::modeCreate | CFile::modeWrite | CFile::shareExclusive)) {
        Report("Create source file: %s failed\n", strWork);
        return -1;
    }
    CLineReader reader(source.GetHandle());
    std::string line;
    int nRemoved = 0;
    bool bWritten = true;
    while (bWritten && reader.Next(line)) {
        if (Contains(line, BodyLength(line), pszText))
            ++nRemoved;
        else
            bWritten = work.Write(line.data(), static_cast<DWORD>(line.size())) != FALSE;
    }
    bWritten = bWritten && !reader.Failed() && work.Flush();
    source.Close();
    work.Close();

    if (!bWritten || nRemoved == 0) {
        DeleteFileA(strWork);
        return bWritten ? 1 : -1;
    }
    return ReplaceHostsWith(strEtc, strHosts, strWork) ? 1 : -1;
}
