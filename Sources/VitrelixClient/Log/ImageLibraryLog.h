#pragma once

// Qt's PNG writer reports libpng's complaints ("libpng error: Write Error" on a full disk)
// as warnings on the console. Those go to our log instead, at most a few lines a second;
// every other Qt message goes where it went before. Process-wide, set once; callable from
// any thread.
namespace ImageLibraryLog {

void routeToLog();

} // namespace ImageLibraryLog
