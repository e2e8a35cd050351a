// The online update of the key's middleware (page command 4). The key type's version
// file names the middleware version it needs; when the installed one is older, the key
// type's package is downloaded, its signature checked, and it runs while the worker
// waits for it.
//
// Both files go into a folder of their own under the temporary folder (CTempProgram),
// each held read-only from the end of its download until the run is over: the package
// whose signature was checked is the one that starts, and nothing planted beside it is
// loaded. The folder goes when the update ends.
#pragma once

#include "checks/commands/PageCommand.h"
#include "framework/String.h"

class CUpdateCommand : public CPageCommand {
  public:
    using CPageCommand::CPageCommand;
    void Run() override { UpdateDriver(); }

    // Always 0; the outcome goes to the page.
    int UpdateDriver();

    // What the page is told when the command's worker could not be started: the
    // command failed (UPDATE3 "0").
    static void ReportNotStarted(IResultSink& sink);

    // Tests only: this scheme and host ("http://127.0.0.1:8080") in place of the
    // edition's update server at the start of every address.
    void UseServer(const CString& strBase) { m_strServer = strBase; }

  private:
    int Update();
    void Progress(const char* pszId);
    void Finish(const char* pszId);

    CString m_strServer;
    bool m_bFinished = false;
};

struct CUpdateAddresses {
    CString strVersionUrl;
    CString strPackageUrl;
};

// The addresses of the key type's version file and package: the profile's for 11, 12
// and 13, fixed ones for 1, the active profile's for -1 (none while no profile is
// active), none for any other type.
CUpdateAddresses UpdateAddressesFor(int nKeyType);

// The product key (below HKLM, 32-bit view) whose "Version" value holds the installed
// middleware version; null for a key type the update does not know.
const char* UpdateProductKeyFor(int nKeyType);
