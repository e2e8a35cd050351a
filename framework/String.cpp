/*
 * Searches, cuts, edits and formats text held as bytes in one std::string, so positions and
 * lengths count bytes and a double-byte character counts as two. Searches answer -1 when nothing
 * is found, cuts return a new string, and edits change the object itself. Comparison and case
 * mapping ask textport which bytes are lead bytes. Formatting goes through FormatV, and code that
 * writes straight into the text calls GetBuffer first and ReleaseBuffer afterwards.
 */
#include "framework/String.h"

#include <cstdio>

#include "framework/TextPort.h"

namespace {

bool IsLead(unsigned char ch)
{
    return textport::IsLeadByte(ch);
}

char AsciiUpper(char ch)
{
    return (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 'a' + 'A') : ch;
}
char AsciiLower(char ch)
{
    return (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch;
}

// A fixed list, so the locale has no say. All six lie below 0x40, where trail bytes of code page
// 936 begin, so trimming cannot split a character.
bool IsSpace(char ch)
{
    return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n' || ch == '\v' || ch == '\f';
}

} // namespace

int CString::CompareNoCase(const char* psz) const
{
    const std::string other = psz ? psz : "";
    const size_t n = m_s.size() < other.size() ? m_s.size() : other.size();
    for (size_t i = 0; i < n; ++i) {
        // Folding to lower case also sets the order: '_' (95) sorts before 'A', which counts as
        // 'a' (97).
        const unsigned char a = static_cast<unsigned char>(AsciiLower(m_s[i]));
        const unsigned char b = static_cast<unsigned char>(AsciiLower(other[i]));
        if (a != b)
            return a < b ? -1 : 1;
        // A trail byte can have the value of an ASCII letter, and folding it would make two
        // different characters equal.
        if (IsLead(static_cast<unsigned char>(m_s[i])) && i + 1 < n) {
            ++i; // the trail byte is compared exactly
            if (m_s[i] != other[i])
                return static_cast<unsigned char>(m_s[i]) < static_cast<unsigned char>(other[i]) ? -1 : 1;
        }
    }
    if (m_s.size() == other.size())
        return 0;
    return m_s.size() < other.size() ? -1 : 1;
}

int CString::Find(const char* pszSub, int nStart) const
{
    // A start equal to the length is allowed; an empty pszSub is then found there.
    if (!pszSub || nStart < 0 || nStart > GetLength())
        return -1;
    const size_t pos = m_s.find(pszSub, static_cast<size_t>(nStart));
    return pos == std::string::npos ? -1 : static_cast<int>(pos);
}

int CString::Find(char ch, int nStart) const
{
    if (nStart < 0 || nStart > GetLength())
        return -1;
    const size_t pos = m_s.find(ch, static_cast<size_t>(nStart));
    return pos == std::string::npos ? -1 : static_cast<int>(pos);
}

int CString::ReverseFind(char ch) const
{
    const size_t pos = m_s.rfind(ch);
    return pos == std::string::npos ? -1 : static_cast<int>(pos);
}

CString CString::Left(int nCount) const
{
    if (nCount <= 0)
        return CString();
    // substr stops at the end, so a count beyond the length gives the whole text.
    return CString(m_s.substr(0, static_cast<size_t>(nCount)));
}

CString CString::Right(int nCount) const
{
    if (nCount <= 0)
        return CString();
    if (nCount >= GetLength())
        return *this;
    return CString(m_s.substr(m_s.size() - static_cast<size_t>(nCount)));
}

CString CString::Mid(int nFirst) const
{
    return Mid(nFirst, GetLength());
}

CString CString::Mid(int nFirst, int nCount) const
{
    // The count is not shortened to match: Mid(-2, 3) of "abcdef" gives "abc".
    if (nFirst < 0)
        nFirst = 0;
    if (nFirst >= GetLength() || nCount <= 0)
        return CString();
    return CString(m_s.substr(static_cast<size_t>(nFirst), static_cast<size_t>(nCount)));
}

int CString::Replace(const char* pszOld, const char* pszNew)
{
    // An empty search text would match at the same position forever.
    if (!pszOld || !*pszOld)
        return 0;
    const std::string from = pszOld;
    const std::string to = pszNew ? pszNew : "";
    int count = 0;
    std::string out;
    size_t pos = 0;
    for (;;) {
        const size_t hit = m_s.find(from, pos);
        if (hit == std::string::npos)
            break;
        out.append(m_s, pos, hit - pos);
        out += to;
        // Resumes behind the hit in the old text, so inserted text is not searched again: "a" to
        // "aa" turns "aa" into "aaaa" and returns 2.
        pos = hit + from.size();
        ++count;
    }
    if (count) {
        out.append(m_s, pos, std::string::npos);
        m_s.swap(out);
    }
    return count;
}

int CString::Replace(char chOld, char chNew)
{
    int count = 0;
    for (char& ch : m_s) {
        if (ch == chOld) {
            ch = chNew;
            ++count;
        }
    }
    return count;
}

CString& CString::MakeUpper()
{
    for (size_t i = 0; i < m_s.size(); ++i) {
        if (IsLead(static_cast<unsigned char>(m_s[i]))) {
            // If the lead byte is the last byte, this moves past the end and the loop stops.
            ++i;
            continue;
        }
        m_s[i] = AsciiUpper(m_s[i]);
    }
    return *this;
}

CString& CString::MakeLower()
{
    for (size_t i = 0; i < m_s.size(); ++i) {
        if (IsLead(static_cast<unsigned char>(m_s[i]))) {
            ++i;
            continue;
        }
        m_s[i] = AsciiLower(m_s[i]);
    }
    return *this;
}

CString& CString::TrimLeft()
{
    size_t i = 0;
    while (i < m_s.size() && IsSpace(m_s[i]))
        ++i;
    m_s.erase(0, i);
    return *this;
}

CString& CString::TrimRight()
{
    size_t n = m_s.size();
    while (n > 0 && IsSpace(m_s[n - 1]))
        --n;
    m_s.resize(n);
    return *this;
}

CString& CString::Trim()
{
    // Cutting the end first leaves fewer bytes for TrimLeft to move.
    TrimRight();
    return TrimLeft();
}

void CString::FormatV(const char* pszFormat, va_list args)
{
    va_list copy;
    // The measuring pass uses up its argument list, so it gets a copy and args stays fresh for the
    // second pass.
    va_copy(copy, args);
    const int n = vsnprintf(nullptr, 0, pszFormat, copy);
    va_end(copy);
    if (n < 0) {
        m_s.clear();
        return;
    }
    // vsnprintf also writes a zero: 5 characters need 6 bytes, cut back to 5 below. Since m_s is
    // replaced last, an argument may point into this same text.
    std::string out(static_cast<size_t>(n) + 1, '\0');
    vsnprintf(&out[0], out.size(), pszFormat, args);
    out.resize(static_cast<size_t>(n));
    m_s.swap(out);
}

void CString::Format(const char* pszFormat, ...)
{
    va_list args;
    va_start(args, pszFormat);
    FormatV(pszFormat, args);
    va_end(args);
}

void CString::AppendFormat(const char* pszFormat, ...)
{
    // Formatted apart, so a failed format appends nothing.
    CString tail;
    va_list args;
    va_start(args, pszFormat);
    tail.FormatV(pszFormat, args);
    va_end(args);
    m_s += tail.m_s;
}

char* CString::GetBuffer(int nMinLength)
{
    const size_t want = nMinLength > 0 ? static_cast<size_t>(nMinLength) : 0;
    if (m_s.size() < want)
        m_s.resize(want, '\0');
    // One more byte for a zero the caller may write at the end.
    m_s.reserve(m_s.size() + 1);
    // Taken after resize and reserve, since either may move the text.
    return &m_s[0];
}

void CString::ReleaseBuffer(int nNewLength)
{
    if (nNewLength < 0) {
        // After GetBuffer(260) and a write of "abc" with its zero, the length drops from 260 to 3.
        // Without a zero the full length stays.
        const size_t zero = m_s.find('\0');
        if (zero != std::string::npos)
            m_s.resize(zero);
    } else if (static_cast<size_t>(nNewLength) <= m_s.size()) {
        m_s.resize(static_cast<size_t>(nNewLength));
    }
}

CString TextUpToZero(const void* pData, size_t nLength)
{
    const char* p = static_cast<const char*>(pData);
    size_t n = 0;
    // The bound is tested before the byte is read; a null pData gives the empty text.
    while (p && n < nLength && p[n] != 0)
        ++n;
    return CString(p, static_cast<int>(n));
}
