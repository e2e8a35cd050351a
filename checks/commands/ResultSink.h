// Where a page command's results go: one result triple [name, result id, value] at a
// time. The shell's main dialog implements it; tests record the triples.
#pragma once

#include "framework/String.h"

class IResultSink {
  public:
    // Returns when the page has handled the triple (or at once when there is no page).
    virtual void SendMsgToJs(const CString& strName, const CString& strId, const CString& strValue) = 0;

  protected:
    ~IResultSink() = default;
};
