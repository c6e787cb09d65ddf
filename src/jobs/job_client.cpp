#include "jobs/job_client.h"

#include "net/http/http_cli.h"
#include "net/http/parse_url.h"
#include "platform/system_proxy.h"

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

void ApplyJobProxy(THttpCli& client, const std::string& url) {
    if (!IsProxyEnabled())
        return;
    std::string proto, user, pass, host, port, path;
    ParseURL(url, proto, user, pass, host, port, path);
    if (HostBypassesProxy(host, GetNoProxySetting())) {
        client.Proxy.clear();
        return;
    }
    std::string proxyHost;
    int proxyPort = 0;
    GetProxyFor("http", proxyHost, proxyPort);
    client.Proxy = proxyHost;
    client.ProxyPort = std::to_string(proxyPort);
    const SystemProxy setting = GetSystemProxy();
    client.ProxyUsername = setting.username;
    client.ProxyPassword = setting.password;
    // Sent with the first request, so a proxy that wants it never has to ask.
    client.ProxyAuth = setting.username.empty() ? httpAuthNone : httpAuthBasic;
}

} // namespace clipvane
