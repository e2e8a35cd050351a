#include "shell/PageHost.h"

#include <new>

#include "shell/BrowserPageHost.h"
#include "shell/QAVImpIDispatch.h"

std::unique_ptr<IPageHost> CreatePageHost()
{
    return std::make_unique<CBrowserPageHost>();
}
