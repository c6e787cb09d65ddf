#pragma once
// How the job runner sets up its stream client: the fixed settings of
// every batch (HTTP/1.0, five relocations, a 30 s inactivity time-out, no
// bandwidth control) and the route of each transfer through the system's
// proxy. Shared by the job runner window and `clipvane-tool http-get`, so the
// tool downloads exactly as the program does. User-interface thread (the
// client's own).

#include <string>

namespace clipvane {

class THttpCli;

// Gives a newly created client the job runner's settings.
void ApplyJobClientSettings(THttpCli& client);

// Routes the next request of `client`, for `url`, by the system's proxy
// setting: through the proxy when one is set (with its credentials answered
// by Basic proxy authentication), direct when no_proxy names the address's
// host. Without a proxy setting the client's proxy is left as it is.
void ApplyJobProxy(THttpCli& client, const std::string& url);

} // namespace clipvane
