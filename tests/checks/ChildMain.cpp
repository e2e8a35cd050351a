// checks_child osinfo                 prints what the OS identification sees, one field a line
// checks_child sleep                  stays alive (a stand-in for another program)
// checks_child holdmutex <path> <ev>  takes the device mutex, sets event <ev>, holds it until killed
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "checks/system/OSVersion.h"
#include "checks/system/SecurityAttributes.h"

int main(int argc, char** argv)
{
    if (argc >= 2 && std::strcmp(argv[1], "osinfo") == 0) {
        char display[260] = {};
        const int hasDisplay = GetOSDisplayString(display);
        std::printf("id=%d\nname=%s\nversion=%s\ndisplay=%d:%s\nosname=%s\nnamespace=%s\nsecattr=%lu\n",
                    g_osVersion.m_nOSId, g_osVersion.m_strName.GetString(),
                    g_osVersion.m_strVersion.GetString(), hasDisplay, display, GetOSNameString().GetString(),
                    GetMutexNamespace().GetString(),
                    static_cast<unsigned long>(g_securityAttributes.Length()));
        return 0;
    }
    if (argc >= 4 && std::strcmp(argv[1], "holdmutex") == 0) {
        HANDLE h = CreateDeviceMutex(argv[2]);
        if (!h || WaitForSingleObject(h, 10000) != WAIT_OBJECT_0)
            return 2;
        HANDLE ev = OpenEventA(EVENT_MODIFY_STATE, FALSE, argv[3]);
        if (!ev)
            return 3;
        SetEvent(ev);
        Sleep(30000);
        return 0;
    }
    if (argc >= 2 && std::strcmp(argv[1], "sleep") == 0) {
        Sleep(30000);
        return 0;
    }
    return 1;
}
