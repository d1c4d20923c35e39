#pragma once

// A test's change to the engine's configuration: the engine takes a configuration only as a
// whole, so the test copies it, changes what it needs and hands it back.
//
//   EditConfig(engine(), [](auto& cfg) { cfg.nv_option = 1; });

#include <utility>

#include "config/download_config.h"
#include "engine/download_service.h"

namespace velto::testing {

template <typename Edit>
void EditConfig(engine::CDownloadService& engine, Edit&& edit) {
  config::DownloadServiceConfig config = engine.config();
  std::forward<Edit>(edit)(config);
  engine.UseConfig(std::move(config));
}

}  // namespace velto::testing
