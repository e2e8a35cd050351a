// The full check: every probe and table-driven check in one fixed order, one result
// triple per item with the page's progress value, and one check-log line per item.
// Each triple is taken by the page before the next item is computed.
#pragma once

#include "checks/commands/PageCommand.h"

class CFullCheckCommand : public CPageCommand {
  public:
    using CPageCommand::CPageCommand;
    void Run() override { CheckAll(); }

    // Runs the check to its final triple; always 0.
    int CheckAll();

  private:
    void Send(const char* pszId, const CString& strValue);
    // The triple, then its log line.
    void Item(const char* pszId, const CString& strValue, const CString& strLog);
    void CheckDisk();
    void CheckCdromFilters();
    void CheckKeyDriver();
    void CheckKey();
};

// True when no kept line of the hosts file contains the text (case-sensitive); false
// when one does or the file cannot be read.
bool CheckHostsEntry(const char* pszText);

// One line of the check log.
void WriteLog(const CString& strText);
