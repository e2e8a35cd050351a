/*
 * Lists the present devices of the Ports class through SetupAPI. SystemPortsClass gives the one
 * process-wide object, whose OpenPresent takes a snapshot of the devices and wraps it in a list
 * that the caller owns. The list's readers first select a member by index, then ask the system for
 * that member's text.
 */
#include "keydev/PortsClass.h"

#include <windows.h>

#include <setupapi.h>

#include <type_traits>

namespace keydev {

namespace {

// GUID_DEVCLASS_PORTS
const GUID kPortsClassGuid = {0x4D36E978, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};

// Owns the SetupAPI list and destroys it at the end; a copy would destroy it twice, so copying is
// barred. Even the reading calls change the remembered member, so one list must not be used from
// two threads at once.
class CPortsList : public IPortsList {
  public:
    explicit CPortsList(HDEVINFO list) : m_list(list), m_index(0), m_member() {}
    ~CPortsList() override { SetupDiDestroyDeviceInfoList(m_list); }
    CPortsList(const CPortsList&) = delete;
    CPortsList& operator=(const CPortsList&) = delete;

    bool HasMember(uint32_t index) override { return Select(index); }

    bool InstanceId(uint32_t index, std::wstring* id) override
    {
        if (!Select(index))
            return false;
        wchar_t buffer[kInstanceIdMaxChars] = {};
        if (!SetupDiGetDeviceInstanceIdW(m_list, &m_member, buffer, kInstanceIdMaxChars, nullptr))
            return false;
        buffer[kInstanceIdMaxChars - 1] = L'\0';
        id->assign(buffer);
        return true;
    }

    bool FriendlyName(uint32_t index, std::wstring* name) override
    {
        if (!Select(index))
            return false;
        // One character more than the system is given, so the name always ends inside.
        wchar_t buffer[kFriendlyNameMaxChars + 1] = {};
        DWORD type = 0;
        // The size goes in as bytes: 260 characters are 520 bytes, while the buffer has 261. A
        // registry string may come without its zero, and the last, untouched character then ends
        // it.
        if (!SetupDiGetDeviceRegistryPropertyW(m_list, &m_member, SPDRP_FRIENDLYNAME, &type,
                                               reinterpret_cast<BYTE*>(buffer),
                                               kFriendlyNameMaxChars * sizeof(wchar_t), nullptr) ||
            type != REG_SZ)
            return false;
        name->assign(buffer);
        return true;
    }

  private:
    bool Select(uint32_t index)
    {
        // Asking for the id and the name of one index enumerates only once. A cbSize of 0 marks
        // that nothing has been selected yet; without that test the initial m_index of 0 would
        // pass for a selected first member.
        if (m_index == index && m_member.cbSize)
            return true;
        SP_DEVINFO_DATA member = {};
        member.cbSize = sizeof(member);
        if (!SetupDiEnumDeviceInfo(m_list, index, &member))
            return false;
        // Stored only after success, so a failed index leaves the earlier selection and its number
        // matching.
        m_member = member;
        m_index = index;
        return true;
    }

    HDEVINFO m_list;
    uint32_t m_index;
    SP_DEVINFO_DATA m_member;
};

class CSystemPortsClass : public IPortsClass {
  public:
    std::unique_ptr<IPortsList> OpenPresent() override
    {
        const HDEVINFO list = SetupDiGetClassDevsW(&kPortsClassGuid, nullptr, nullptr, DIGCF_PRESENT);
        // This call reports failure with INVALID_HANDLE_VALUE, not null.
        if (list == INVALID_HANDLE_VALUE)
            return nullptr;
        return std::unique_ptr<IPortsList>(new CPortsList(list));
    }
};

static_assert(std::is_trivially_destructible<CSystemPortsClass>::value, "nothing to tear down at exit");

} // namespace

IPortsClass& SystemPortsClass()
{
    // Built on first use; with no destructor to run at exit, the reference stays usable during
    // process shutdown.
    static CSystemPortsClass ports;
    return ports;
}

} // namespace keydev
