// The ids that widl declares for the type library: defined once, here.
#include <windows.h>
#include <ocidl.h>

#include <initguid.h>

#include "res/QAV.h"
