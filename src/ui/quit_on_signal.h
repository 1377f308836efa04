#pragma once

namespace parlenza::ui {

/**
 * Ends the event loop cleanly on SIGTERM, SIGINT or SIGHUP (a logout, a kill, a
 * Ctrl+C in the terminal), so that pending history writes are finished and the
 * log is closed instead of the process dying mid-write. Call after the
 * application object exists.
 */
void quitEventLoopOnTerminationSignals();

}  // namespace parlenza::ui
