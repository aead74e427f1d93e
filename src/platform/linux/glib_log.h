// GLib's messages (GTK's, WebKit's, GIO's) go into our log, with the log
// domain as the target ("glib" without one).
#pragma once

#include <glib.h>

#include "log/log.h"

namespace platform {

void install_glib_log_writer();

logging::Level level_of(GLogLevelFlags flags);
// The writer itself. It never logs through GLib, so it cannot recurse.
GLogWriterOutput glib_log_writer(GLogLevelFlags flags, const GLogField* fields, gsize count, gpointer);

}  // namespace platform
