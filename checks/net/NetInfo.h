// The local network-information record of the full check: its labels and three texts
// for gateway, address and name servers. The full check creates it and lets it go;
// nothing fills or reads the texts.
#pragma once

#include "framework/String.h"

class NetInfo {
  public:
    NetInfo();
    ~NetInfo();
    NetInfo(const NetInfo&) = delete;
    NetInfo& operator=(const NetInfo&) = delete;

    CString m_strGatewayLabel;
    CString m_strIpLabel;
    CString m_strDnsLabel;
    CString m_strGateway;
    CString m_strIp;
    CString m_strDns;
};
