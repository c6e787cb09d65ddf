#include "jobs/job_client.h"

#include "net/http/http_cli.h"
#include "net/http/parse_url.h"
#include "platform/system_proxy.h"

namespace clipvane {

void ApplyJobClientSettings(THttpCli& client) {
    // A new client already has the job runner's other settings (HTTP/1.0,
    // five relocations, a 30 s time-out, no bandwidth control, no
    // authentication): only what differs is set here.
    client.Name = "HttpCli1";
    client.Agent = "Mozilla/3.0 (compatible)";
}

void ApplyJobProxy(THttpCli& client, const std::string& url) {
    if (!IsProxyEnabled())
        return;
    if (HostBypassesProxy(ParseURL(url).host, GetNoProxySetting())) {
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
