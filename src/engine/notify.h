#pragma once

// The engine reports through the platform's notification sink; these names are the engine's
// vocabulary for it.

#include "platform/notify.h"

namespace velto::engine {

using platform::Notification;
using platform::NotifyKind;
using platform::NotifySink;
using platform::NullSink;

}  // namespace velto::engine
