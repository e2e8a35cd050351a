// Running the environment summary and the full check on a prepared machine: the
// triples the page would get ("name|id|value") and the lines of the check log, and a
// key attached the way detection finds one (a present CD-ROM interface made through
// SetupAPI, the simulated key behind the CD-ROM channel).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "PreparedMachine.h"
#include "checkengines/EngineFixtures.h"
#include "checks/commands/CommandContext.h"
#include "checks/commands/EnvInfoCommand.h"
#include "checks/commands/FullCheckCommand.h"
#include "checks/key/KeyChannel.h"
#include "checks/state/KeyTypeState.h"
#include "doubles/RecordingSink.h"
#include "doubles/SimulatedQKey.h"
#include "key/CdromDevices.h"

using Strings = std::vector<std::string>;

struct CCommandRun {
    Strings triples;
    Strings log;
};

template <class Command> CCommandRun RunCommand(CCommandContext& context)
{
    testing_support::CLogCapture log;
    CRecordingSink sink;
    Command command(sink, context);
    command.Run();
    return {sink.Triples(), log.Lines()};
}

inline Strings Concat(Strings a, const Strings& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The triples whose id begins with the text.
inline Strings ItemsWith(const Strings& triples, const std::string& strIdPrefix)
{
    Strings found;
    for (const std::string& t : triples) {
        const size_t bar = t.find('|');
        if (bar != std::string::npos && t.compare(bar + 1, strIdPrefix.size(), strIdPrefix) == 0)
            found.push_back(t);
    }
    return found;
}

// A key of type 11 or 12 attached for as long as it lives.
class CAttachedKey {
  public:
    explicit CAttachedKey(int nKeyType)
        : m_previousKey(SetSessionPublicKey(&CSimulatedQKey::PublicKey())),
          m_path(m_devices.Add(nKeyType == KEYTYPE_480AUTO ? kFirstGenerationHardware
                                                           : kSecondGenerationHardware,
                               "fullcheck"))
    {
    }
    ~CAttachedKey()
    {
        SetSessionPublicKey(m_previousKey);
        EXPECT_TRUE(m_key.Faults().empty());
    }
    CAttachedKey(const CAttachedKey&) = delete;
    CAttachedKey& operator=(const CAttachedKey&) = delete;

    CSimulatedQKey& Key() { return m_key; }

  private:
    CSimulatedQKey m_key;
    const CSessionPublicKey* m_previousKey;
    CTestCdromDevices m_devices;
    std::string m_path;
};

// The key type, the active profile, the stored text and the key-information texts as
// a test found them, put back afterwards.
class CKeyStateScope {
  public:
    CKeyStateScope()
        : m_nKeyType(g_nKeyType.load()), m_bDefaulted(g_bKeyTypeDefaulted.load()),
          m_pProfile(g_pActiveKeyTypeInfo.load()), m_strStored(g_strKeyTypeChecked.Get())
    {
        g_strKeyInfo.Clear();
    }
    ~CKeyStateScope()
    {
        g_nKeyType = m_nKeyType;
        g_bKeyTypeDefaulted = m_bDefaulted;
        g_pActiveKeyTypeInfo = m_pProfile;
        g_strKeyTypeChecked.Set(m_strStored);
        g_strKeyInfo.Clear();
    }
    CKeyStateScope(const CKeyStateScope&) = delete;
    CKeyStateScope& operator=(const CKeyStateScope&) = delete;

  private:
    int m_nKeyType;
    bool m_bDefaulted;
    const KeyTypeInfo* m_pProfile;
    CString m_strStored;
};

// Certificate texts as the last key read left them.
inline void SetCertificateTexts(const char* pszNotBefore, const char* pszNotAfter)
{
    g_strKeyInfo.Set(KEYINFO_CERT_ISSUER, "Morvale Test CA");
    g_strKeyInfo.Set(KEYINFO_CERT_SN, "0A1B2C");
    g_strKeyInfo.Set(KEYINFO_CERT_NOT_BEFORE, pszNotBefore);
    g_strKeyInfo.Set(KEYINFO_CERT_NOT_AFTER, pszNotAfter);
}
