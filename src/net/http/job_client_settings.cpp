/*
 * Fills a THttpCli with the job runner's fixed values: identity strings, form-encoded posts, HTTP
 * 1.0 requests, up to five followed relocations and no server or proxy authentication. Options is
 * set to the empty set, which leaves the bandwidth fields inactive. Each call overwrites these
 * fields, so it can be applied again to reset a client.
 */
#include "net/http/job_client_settings.h"

#include "net/http/http_cli.h"

namespace clipvane {

void ApplyJobClientSettings(THttpCli& client) {
    client.Name = "HttpCli1";
    client.LocalAddr = "0.0.0.0";
    client.ProxyPort = "80";
    client.Agent = "Mozilla/3.0 (compatible)";
    client.Accept = "image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*";
    client.NoCache = false;
    client.ContentTypePost = "application/x-www-form-urlencoded";
    client.SetMultiThreaded(false);
    client.SetRequestVer("1.0");
    client.FollowRelocation = true;
    client.LocationChangeMaxCount = 5;
    client.ServerAuth = httpAuthNone;
    client.ProxyAuth = httpAuthNone;
    // Kept for a switch to bandwidth control; inactive while Options is empty.
    client.BandwidthLimit = 10000;
    client.BandwidthSampling = 1000;
    client.SetOptions(THttpCliOptions{});
    client.Timeout = 30;
    client.SocksAuthentication = socksNoAuthentication;
}

} // namespace clipvane
