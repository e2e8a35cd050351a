// A machine with the test middleware on it: the fixture that installs the test
// libraries into the system folder under their real names (syswow64 for this 32-bit
// program on a 64-bit prefix), registers the test CSP in the 32-bit registry view,
// writes the libraries' fixture file, reads their call log, and leaves the machine as
// it found it. The libraries are built into "doubles\" beside the test program, the
// test certificates into "certs\".
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "checks/state/KeyTypeState.h"

class CMiddlewareMachine : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
    // A clean machine again, for the next case of a table.
    void Reset()
    {
        TearDown();
        SetUp();
    }

    // The second-generation library (variant "mw_qkey", "mw_qkey_noaux", "mw_qkey_nop11").
    void InstallQKey(const char* pszVariant = "mw_qkey");
    // The first-generation library ("mw_auto", "mw_auto_noaux") and the registered CSP.
    void InstallAuto(const char* pszVariant = "mw_auto");
    // Copies a built library to a folder under a name; removed again at the end.
    void Place(const char* pszVariant, const std::string& folder, const char* pszName);

    void WriteFixture(const std::vector<std::string>& lines);
    // The path of a test certificate ("org", "cn_only", ...).
    static std::string Cert(const char* pszName);

    // The call log: the calls alone, and with the thread that made each one.
    std::vector<std::string> Calls() const;
    std::vector<std::pair<unsigned long, std::string>> CallsByThread() const;
    // How often the call log passes from one thread to another.
    int ThreadChanges() const;
    // How many calls begin with the text.
    int Count(const std::string& prefix) const;

    // The seven key-information texts.
    static std::vector<std::string> Texts(const CKeyInfoTexts& texts);
    static void FillTexts(CKeyInfoTexts& texts, const char* pszText);

    std::string m_scratch;

  private:
    std::vector<std::string> m_placed;
    std::string m_logPath;
    std::string m_fixturePath;
    int m_savedKeyType = KEYTYPE_NONE;
};

// The system folder as this program sees it.
std::string SystemFolder();
