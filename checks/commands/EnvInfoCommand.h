// The environment summary on page load: operating system, browser, network and key.
// It brings the key-type state in line with the key attached now, stores a confirmed
// key type, and reads the key at once when one is attached.
#pragma once

#include "checks/commands/PageCommand.h"

class CEnvInfoCommand : public CPageCommand {
  public:
    using CPageCommand::CPageCommand;
    void Run() override { GetEnvInfo(); }

    // Sends the "GetEnvInfo" answers, then those of the key information; always 0.
    int GetEnvInfo();
};

// The short operating-system label of the page, from the long description, whose
// blanks it removes. Sets g_nOSBits to 64 for a 64-bit system (never back to 32).
CString GetShortOSName(CString& strDescription);
