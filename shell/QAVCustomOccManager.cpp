/*
 * Makes the site for each hosted control, passing on the current external object.
 */
#include "shell/QAVCustomOccManager.h"

#include <new>

#include "shell/QAVCustomControlSite.h"

COleControlSite* CQAVCustomOccManager::CreateSite(COleControlContainer* pCtrlCont)
{
    return new (std::nothrow) CQAVCustomControlSite(pCtrlCont, m_pExternal);
}
