#include "checks/commands/DeviceChangeCommand.h"

#include "checks/key/KeyPictureTag.h"
#include "checks/state/KeyTypeState.h"
#include "framework/MutexLock.h"

const char kDeviceChangeName[] = "DeviceChange";

void CDeviceChangeCommand::Run()
{
    // The same lock as the key-information read, although the queue already keeps the
    // two apart. Never taken on the window thread.
    CMutexLock keyLock;
    keyLock.Acquire(m_context.m_hKeyMutex.Get(), INFINITE);

    const KeyTypeChange change = ApplyDetectedKeyType(m_pfnDetect());
    if (change == KEYTYPE_CHANGE_NO_KEY) {
        m_sink.SendMsgToJs(kDeviceChangeName, "UK", g_strKeyAbsentText);
        return;
    }
    m_sink.SendMsgToJs(kDeviceChangeName, "UK", ActiveKeyTypeInfo().strDisplayName);
    if (change == KEYTYPE_CHANGE_SAME_TYPE)
        return;

    // Only the second-generation key needs a read for its picture: the serial number
    // tells its two models apart. A failed read shows the plain one.
    const int nKeyType = g_nKeyType.load();
    CString serial;
    if (nKeyType == KEYTYPE_QKEY && m_context.m_CheckBase.GetKeyInfo(g_strKeyInfo) == 0)
        serial = g_strKeyInfo.Get(KEYINFO_TOKEN_SN);
    m_sink.SendMsgToJs(kDeviceChangeName, "UKType", KeyPictureTag(nKeyType, serial));
}
