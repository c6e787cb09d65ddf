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
    const ParsedUrl address = ParseURL(url);
    const std::string scheme = address.proto.empty() ? std::string("http") : address.proto;
    const SystemProxy setting = GetSystemProxyFor(scheme);
    // No proxy for this scheme (only one for the other), or a host that
    // goes around it: direct.
    if (!setting.enabled || HostBypassesProxy(address.host, GetNoProxySetting())) {
        client.Proxy.clear();
        return;
    }
    std::string proxyHost;
    int proxyPort = 0;
    GetProxyFor(scheme, proxyHost, proxyPort);
    client.Proxy = proxyHost;
    client.ProxyPort = std::to_string(proxyPort);
    client.ProxyUsername = setting.username;
    client.ProxyPassword = setting.password;
    // Sent with the first request, so a proxy that wants it never has to ask.
    client.ProxyAuth = setting.username.empty() ? httpAuthNone : httpAuthBasic;
}

} // namespace clipvane
