// One page command: its work runs on a worker thread and reports through the sink.
#pragma once

#include "checks/commands/CommandContext.h"
#include "checks/commands/ResultSink.h"

class CPageCommand {
  public:
    CPageCommand(IResultSink& sink, CCommandContext& context) : m_sink(sink), m_context(context) {}
    virtual ~CPageCommand() = default;
    CPageCommand(const CPageCommand&) = delete;
    CPageCommand& operator=(const CPageCommand&) = delete;

    virtual void Run() = 0;

  protected:
    IResultSink& m_sink;
    CCommandContext& m_context;
};
