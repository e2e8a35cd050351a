// The one-key repair (page command 3): three services of other software are set to
// start on demand and stopped, the hosts-file lines naming the bank's hosts go, the
// CD-ROM class filter values that a full check found are deleted, and the embedded
// installer packages run silently, one after the other, while the worker waits.
//
// Each package is written from its resource into a folder of its own under the
// temporary folder (CTempProgram), held read-only until its process has started and
// started by its quoted path; the folder goes when the package has ended. So no file of
// an earlier run is ever picked up, and nothing planted beside it is loaded.
#pragma once

#include <windows.h>

#include "checks/commands/PageCommand.h"

// The resource ids of the embedded packages ("BIN").
enum RepairPackage : WORD {
    REPAIR_PACKAGE_NONE = 0,
    REPAIR_PACKAGE_QKEY = 181,    // the second key generation's middleware
    REPAIR_PACKAGE_ZKEY = 196,    // the third key family's: not among the resources
    REPAIR_PACKAGE_480AUTO = 198, // the first key generation's middleware
    REPAIR_PACKAGE_WEBENV = 212,  // the bank's security controls
};

// The services that the repair sets to start on demand and stops, in this order.
extern const char* const g_repairServiceNames[3];

class CRepairCommand : public CPageCommand {
  public:
    using CPageCommand::CPageCommand;
    void Run() override { RepairAll(); }

    // Always 0; the outcome goes to the page.
    int RepairAll();

    // Writes, runs and waits for one package. True when it ran to its end (whatever
    // its exit code); false after the failure triple has been sent.
    bool RunRepairTool(WORD nPackage);

    // What the page is told when the command's worker could not be started: the
    // command failed (REPAIR2 "0").
    static void ReportNotStarted(IResultSink& sink);

    // Tests only: the packages come from this module's resources instead of the
    // program's own (null: the program's).
    void UseResourceModule(HMODULE hModule) { m_hResources = hModule; }

  private:
    void Progress();
    void Finish(const char* pszId);
    void RepairServices();
    void RepairHostsFile();
    void RepairCdromFilters();
    bool RunInstallers();

    HMODULE m_hResources = nullptr;
    bool m_bFinished = false;
};

// The package of the key type's middleware: 181 for 12, 198 for 11, 196 for 13, none
// for any other type.
WORD RepairPackageFor(int nKeyType);

// The file name under which a package runs; null for an id without one (196, 0, ...).
const char* RepairPackageFileName(WORD nPackage);

// Sets the service to start on demand, through the service manager and in its
// registry key, unless it is disabled, and asks it to stop. The outcome is not judged.
void SetServiceToDemandStartAndStop(const char* pszName);
