#pragma once
// The settings the job runner gives its stream client before each batch:
// HTTP/1.0, five relocations, a 30 s inactivity time-out, no bandwidth
// control. Shared by the job runner window and clipvane-tool http-get, so the
// tool downloads exactly as the program does.

namespace clipvane {

class THttpCli;

void ApplyJobClientSettings(THttpCli& client);

} // namespace clipvane
