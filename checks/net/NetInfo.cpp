/*
 * Sets the fixed Chinese labels for gateway, IP and DNS.
 */
#include "checks/net/NetInfo.h"

NetInfo::NetInfo() : m_strGatewayLabel("本机网关:"), m_strIpLabel("本机IP:"), m_strDnsLabel("本机DNS:") {}

NetInfo::~NetInfo() = default;
