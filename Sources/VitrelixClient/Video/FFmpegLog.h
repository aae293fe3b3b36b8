#pragma once

// FFmpeg prints its messages to the console by default: garbage slices alone make
// libavcodec print millions of lines. Its messages go to our log instead, warnings and
// errors only and at most a few lines a second (the rest are counted and dropped); nothing
// reaches the console. Process-wide, set once; callable from any thread.
namespace FFmpegLog {

void routeToLog();

} // namespace FFmpegLog
