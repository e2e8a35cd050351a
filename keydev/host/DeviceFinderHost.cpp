// The host build has no device lists: every walk fails to open one.
#include "keydev/DeviceFinder.h"

namespace keydev {

int CDeviceFinder::Enumerate()
{
    return 1;
}

} // namespace keydev
