#pragma once

class YString;

// The log file of the service and the session agents: directory/com.tessmar.vkagentlinux/fileName
// (the directory made with its intermediates when missing; a failure there is ignored), a rotating
// file of 2 MiB with 5 kept copies, installed in the shared logger as a stream output at debug
// level with the date, time, thread, tag and object columns. Then logs, under the tag "main" at
// info level, a line of 51 asterisks and "<role> 1.0 (24671) starting". Called once at start-up,
// on the main thread; a file that cannot be opened leaves the output installed (its writes fail and
// the rotating file reports that on the debug console).
void setUpLogFile(YString* directory, YString* fileName, const char* role);
