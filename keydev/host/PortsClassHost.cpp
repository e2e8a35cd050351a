// The host build has no device lists: the Ports class cannot be opened.
#include "keydev/PortsClass.h"

#include <type_traits>

namespace keydev {

namespace {

class CHostPortsClass : public IPortsClass {
  public:
    std::unique_ptr<IPortsList> OpenPresent() override { return nullptr; }
};

static_assert(std::is_trivially_destructible<CHostPortsClass>::value, "nothing to tear down at exit");

} // namespace

IPortsClass& SystemPortsClass()
{
    static CHostPortsClass ports;
    return ports;
}

} // namespace keydev
