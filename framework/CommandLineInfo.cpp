/*
 * Turns the raw command line into settings in two steps: SplitCommandLine cuts it into arguments
 * and resolves quotes and backslashes, then ParseCommandLine strips a leading slash or dash and
 * hands each argument to ParseParam. Arguments are applied in order, so their sequence decides
 * which one wins.
 */
#include "framework/CommandLineInfo.h"

#include "framework/TextPort.h"

namespace {

struct SwitchEntry {
    const char* pszName;
    CCommandLineInfo::ShellCommand nCommand;
    bool bPerUser;
};

const SwitchEntry kRegistrationSwitches[] = {
    {"Regserver", CCommandLineInfo::AppRegister, false},
    {"Register", CCommandLineInfo::AppRegister, false},
    {"RegserverPerUser", CCommandLineInfo::AppRegister, true},
    {"RegisterPerUser", CCommandLineInfo::AppRegister, true},
    {"Unregserver", CCommandLineInfo::AppUnregister, false},
    {"Unregister", CCommandLineInfo::AppUnregister, false},
    {"UnregserverPerUser", CCommandLineInfo::AppUnregister, true},
    {"UnregisterPerUser", CCommandLineInfo::AppUnregister, true},
};

} // namespace

void CCommandLineInfo::ParseParam(const char* pszParam, bool bFlag)
{
    const CString param(pszParam);
    if (!bFlag) {
        // The first file name is kept and later ones are ignored.
        if (m_strFileName.IsEmpty()) {
            m_strFileName = param;
            // Only the normal start becomes FileOpen, so a registration switch that came earlier
            // stays in force.
            if (m_nShellCommand == FileNew)
                m_nShellCommand = FileOpen;
        }
        return;
    }
    for (const SwitchEntry& e : kRegistrationSwitches) {
        if (param.CompareNoCase(e.pszName) == 0) {
            // Replaces any earlier choice, a file name's FileOpen included; of several
            // registration switches the last one counts, together with its per-user setting.
            m_nShellCommand = e.nCommand;
            m_bRegisterPerUser = e.bPerUser;
            return;
        }
    }
    if (param.CompareNoCase("Embedding") == 0)
        m_bRunEmbedded = true;
    else if (param.CompareNoCase("Automation") == 0)
        m_bRunAutomated = true;
}

CStringArray SplitCommandLine(const char* pszCmdLine)
{
    CStringArray args;
    if (!pszCmdLine)
        return args;
    const char* p = pszCmdLine;
    for (;;) {
        while (*p == ' ' || *p == '\t')
            ++p;
        if (!*p)
            break;
        std::string arg;
        bool bQuoted = false;
        while (*p && (bQuoted || (*p != ' ' && *p != '\t'))) {
            if (*p == '\\') {
                int nSlashes = 0;
                while (*p == '\\') {
                    ++nSlashes;
                    ++p;
                }
                // Two backslashes before a quote give one backslash, and the quote is left for the
                // next round to open or close a group. Three give one backslash and a literal
                // quote.
                if (*p == '"') {
                    arg.append(static_cast<size_t>(nSlashes / 2), '\\');
                    if (nSlashes % 2) {
                        arg += '"';
                        ++p;
                    }
                } else {
                    arg.append(static_cast<size_t>(nSlashes), '\\');
                }
            } else if (*p == '"') {
                // Inside a group a doubled quote stands for one quote character and the group
                // stays open.
                if (bQuoted && p[1] == '"') {
                    arg += '"';
                    p += 2;
                } else {
                    bQuoted = !bQuoted;
                    ++p;
                }
            } else if (textport::IsLeadByte(static_cast<unsigned char>(*p)) && p[1]) {
                // the trail byte of a double-byte character may look like a backslash
                arg.append(p, 2);
                p += 2;
            } else {
                arg += *p++;
            }
        }
        // An empty argument is added too: a pair of quotes with nothing between them counts as
        // one.
        args.Add(CString(std::move(arg)));
    }
    return args;
}

void ParseCommandLine(const char* pszCmdLine, CCommandLineInfo& info)
{
    const CStringArray args = SplitCommandLine(pszCmdLine);
    for (int i = 0; i < args.GetSize(); ++i) {
        const CString& a = args[i];
        // Tested after the quotes are gone, so a quoted switch is still a switch.
        const bool bFlag = !a.IsEmpty() && (a.GetAt(0) == '/' || a.GetAt(0) == '-');
        info.ParseParam(bFlag ? a.GetString() + 1 : a.GetString(), bFlag);
    }
}
