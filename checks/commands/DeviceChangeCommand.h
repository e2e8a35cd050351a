// The work after a key arrival or removal: the key is detected again, the key type and
// the stored setting follow, and the page hears of it through "DeviceChange" triples.
//
// It is no page command, but it runs like one: the window's device notification only
// queues it, and it waits its turn behind the commands on a worker of its own. So it
// never reads the key while a command does, its triples never mix with a command's,
// and a device mutex that another process holds stalls the queue, never the window.
#pragma once

#include "checks/commands/PageCommand.h"
#include "checks/key/KeyDetect.h"

extern const char kDeviceChangeName[]; // "DeviceChange"

class CDeviceChangeCommand : public CPageCommand {
  public:
    // The key detection: 11, 12 or 13 for an attached key, -1 for none.
    using DetectFn = int (*)();

    CDeviceChangeCommand(IResultSink& sink, CCommandContext& context, DetectFn pfnDetect = DetectKeyType)
        : CPageCommand(sink, context), m_pfnDetect(pfnDetect)
    {
    }
    void Run() override;

  private:
    DetectFn m_pfnDetect;
};
