/*
 * Makes a page host with the factory set beforehand, or a CBrowserPageHost when none is set; the
 * factory pointer has no lock.
 */
#include "shell/PageHost.h"

#include <new>

#include "shell/BrowserPageHost.h"
#include "shell/QAVImpIDispatch.h"

namespace {
PageHostFactory g_pfnPageHostFactory = nullptr;
}

void SetPageHostFactory(PageHostFactory pfnFactory)
{
    g_pfnPageHostFactory = pfnFactory;
}

std::unique_ptr<IPageHost> CreatePageHost()
{
    if (g_pfnPageHostFactory)
        return g_pfnPageHostFactory();
    return std::make_unique<CBrowserPageHost>();
}
