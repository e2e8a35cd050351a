// A result sink that keeps every triple it is given, in order, as "name|id|value"; it
// stands in for the page when a command runs without a dialog.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "checks/commands/ResultSink.h"

class CRecordingSink : public IResultSink {
  public:
    void SendMsgToJs(const CString& strName, const CString& strId, const CString& strValue) override
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_triples.push_back(strName.str() + "|" + strId.str() + "|" + strValue.str());
    }
    std::vector<std::string> Triples() const
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_triples;
    }

  private:
    mutable std::mutex m_lock;
    std::vector<std::string> m_triples;
};
