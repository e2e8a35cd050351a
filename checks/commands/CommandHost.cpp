/*
 * Builds the page commands and the device-change command on this host's own sink and context, and
 * runs a page command by its number.
 */
#include "checks/commands/CommandHost.h"

#include "checks/commands/DeviceChangeCommand.h"
#include "checks/commands/EnvInfoCommand.h"
#include "checks/commands/FullCheckCommand.h"
#include "checks/commands/KeyInfoCommand.h"
#include "checks/commands/RepairCommand.h"
#include "checks/commands/UpdateCommand.h"

// The order must follow SysCallCommand: CKeyInfoCommand stands fifth because GetUSBKeyInfo is 5.
CCommandHost::CCommandHost()
    : m_commands{std::make_unique<CEnvInfoCommand>(*this, m_context),
                 std::make_unique<CFullCheckCommand>(*this, m_context),
                 std::make_unique<CRepairCommand>(*this, m_context),
                 std::make_unique<CUpdateCommand>(*this, m_context),
                 std::make_unique<CKeyInfoCommand>(*this, m_context)},
      m_pDeviceChange(std::make_unique<CDeviceChangeCommand>(*this, m_context)),
      m_pFixes(std::make_unique<CMachineFixes>())
{
}

CCommandHost::~CCommandHost() = default;

void CCommandHost::ReplaceCommand(int nCommand, std::unique_ptr<CPageCommand> pCommand)
{
    // Null is refused as well, so no slot becomes empty and RunPageCommand can call through it
    // untested.
    if (nCommand >= 1 && nCommand <= kCommandCount && pCommand)
        m_commands[nCommand - 1] = std::move(pCommand);
}

void CCommandHost::ReplaceDeviceChangeCommand(std::unique_ptr<CPageCommand> pCommand)
{
    if (pCommand)
        m_pDeviceChange = std::move(pCommand);
}

void CCommandHost::ReplaceMachineFixes(std::unique_ptr<CMachineFixes> pFixes)
{
    if (pFixes)
        m_pFixes = std::move(pFixes);
}

// nCommand must be 1 to 5, as the public methods' constants are; 3 runs m_commands[2], the repair
// command.
void CCommandHost::RunPageCommand(int nCommand)
{
    m_commands[nCommand - 1]->Run();
}
