// The present devices of the Ports setup class {4D36E978-E325-11CE-BFC1-08002BE10318}, as the serial-port
// finder reads them: a device's instance id and friendly name. PortsClassWin32.cpp walks SetupAPI's list; the
// host build has none (keydev/host/PortsClassHost.cpp); tests give the finder a table.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace keydev {

// What the system is asked for at most, in characters with the terminating zero.
const uint32_t kInstanceIdMaxChars = 260;
const uint32_t kFriendlyNameMaxChars = 260;

class IPortsList {
  public:
    virtual ~IPortsList() = default;
    // False past the last member.
    virtual bool HasMember(uint32_t index) = 0;
    // False when the member's instance id or friendly name cannot be read.
    virtual bool InstanceId(uint32_t index, std::wstring* id) = 0;
    virtual bool FriendlyName(uint32_t index, std::wstring* name) = 0;
};

class IPortsClass {
  public:
    // Null when the list of present devices cannot be had.
    virtual std::unique_ptr<IPortsList> OpenPresent() = 0;

  protected:
    ~IPortsClass() = default;
};

// The system's; stateless, alive for the whole process.
IPortsClass& SystemPortsClass();

} // namespace keydev
