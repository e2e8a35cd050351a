#include "checks/commands/CommandHost.h"

// The commands' work lands here one by one; until then a command reports nothing.
void CCommandHost::GetEnvInfo() {}
void CCommandHost::CheckAll() {}
void CCommandHost::RepairAll() {}
void CCommandHost::UpdateDriver() {}
void CCommandHost::GetUSBKeyInfo() {}

// Run-key access before, incomplete CSP registrations removed after; not wired yet.
void CCommandHost::PreCommandFixes() {}
void CCommandHost::PostCommandFixes() {}
