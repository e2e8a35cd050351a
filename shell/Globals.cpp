// The shell's global objects, in their construction order (destroyed in reverse at
// exit). The checks' globals are defined in checks/state/Globals.cpp; nothing here reads
// them while it is built or destroyed.
#include "shell/QAVApp.h"
#include "shell/QAVModule.h"

CQAVModule _AtlModule;
CQAVApp theApp;
const CString g_strSysCallName("QAVSysCall");
