#pragma once

// What a command that runs the engine needs: the engine on the context's ports and clock, and the
// renderer as its notification sink (progress and traces on standard error, JSON on standard
// output).

#include <iostream>

#include "app/cli.h"
#include "app/step_renderer.h"
#include "engine/download_service.h"

namespace velto::app {

class EngineSession {
 public:
  // `json_events`: with --json, one line per notification before the summary (commands whose
  // answer is a single object pass false; --verbose turns the lines on again).
  explicit EngineSession(CommandContext& ctx, bool json_events = true)
      : renderer_(std::cout, std::cerr, Options(ctx.options(), json_events)),
        engine_(ctx.ports(), ctx.clock()) {
    engine_.SetSink(&renderer_);
    if (!ctx.options().spc.empty()) {
      for (int c = 0; c < engine::kChannels; ++c) {
        engine_.packet(c).SetServiceProgrammingCode(ctx.options().spc);
      }
    }
  }
  ~EngineSession() { engine_.SetSink(nullptr); }

  engine::CDownloadService& engine() { return engine_; }
  StepRenderer& renderer() { return renderer_; }

 private:
  static RendererOptions Options(const GlobalOptions& o, bool json_events) {
    RendererOptions r;
    r.json = o.json;
    r.events = json_events || o.verbose;
    r.verbose = o.verbose;
    r.terminal = !o.json && StderrIsTerminal();
    return r;
  }

  StepRenderer renderer_;
  engine::CDownloadService engine_;
};

}  // namespace velto::app
