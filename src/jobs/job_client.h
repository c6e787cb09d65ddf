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
// setting for the address's scheme (https_proxy for https, else http_proxy):
// through that proxy when one is set (with its credentials answered by Basic
// proxy authentication), direct when there is none for the scheme or
// no_proxy names the address's host. Without any proxy setting the client's
// proxy is left as it is.
void ApplyJobProxy(THttpCli& client, const std::string& url);

} // namespace clipvane
