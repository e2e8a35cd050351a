// The exception record of an IDispatch::Invoke: the callee may fill its three texts,
// which the caller frees whether it reads them or not.
#pragma once

#include <windows.h>
#include <oaidl.h>

class CExcepInfo {
  public:
    CExcepInfo() = default;
    ~CExcepInfo()
    {
        SysFreeString(m_info.bstrSource);
        SysFreeString(m_info.bstrDescription);
        SysFreeString(m_info.bstrHelpFile);
    }
    CExcepInfo(const CExcepInfo&) = delete;
    CExcepInfo& operator=(const CExcepInfo&) = delete;

    EXCEPINFO* Get() { return &m_info; }

  private:
    EXCEPINFO m_info = {};
};
