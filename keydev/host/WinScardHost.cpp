// The host build has no smart-card service; tests give the PC/SC objects a simulated one.
#include "keydev/WinScard.h"

namespace keydev {

const WinScardApi& SystemWinScard()
{
    return AbsentWinScard();
}

} // namespace keydev
