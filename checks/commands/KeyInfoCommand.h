// The key information: token and certificate details of the attached key, read through
// the key middleware into the key-information texts and sent to the certificate page.
#pragma once

#include "checks/commands/PageCommand.h"

class CKeyInfoCommand : public CPageCommand {
  public:
    using CPageCommand::CPageCommand;
    void Run() override { GetUSBKeyInfo(); }

    // Reads the key of the current key type and sends what it found; always 0.
    int GetUSBKeyInfo();
};

// The validity of the certificate in the key-information texts, by local calendar
// days: 0 valid, 1 valid but expiring within the key type's warning period, 2 expired
// or not yet valid, -1 certificate data missing. Stores the whole days left in the
// context unless it returns -1.
int CheckCertValidity(CCommandContext& context);

// "YYYY-MM-DD" as the key reads write it: 1 with year, month and day (each read as
// decimal digits up to the first other character), 0 for the empty text, which leaves
// the three as they were.
int ParseCertificateDate(const CString& strDate, int& nYear, int& nMonth, int& nDay);
