#include "checks/CommandHost.h"

// The commands' work lands here one by one; until then a command reports nothing.
void CCommandHost::GetEnvInfo() {}
void CCommandHost::CheckAll() {}
void CCommandHost::RepairAll() {}
void CCommandHost::UpdateDriver() {}
void CCommandHost::GetUSBKeyInfo() {}
