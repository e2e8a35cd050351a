// key_child holdmutex <path> <event>   takes the device mutex of the path, sets the named
//                                      event and holds the mutex until it is ended
#include <windows.h>

#include <cstring>

#include "checks/system/SecurityAttributes.h"

int main(int argc, char** argv)
{
    if (argc < 4 || std::strcmp(argv[1], "holdmutex") != 0)
        return 1;
    HANDLE mutex = CreateDeviceMutex(argv[2]);
    if (!mutex || WaitForSingleObject(mutex, 10000) != WAIT_OBJECT_0)
        return 2;
    HANDLE held = OpenEventA(EVENT_MODIFY_STATE, FALSE, argv[3]);
    if (!held)
        return 3;
    SetEvent(held);
    Sleep(60000);
    return 0;
}
