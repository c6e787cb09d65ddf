// The proxy setting from the environment: any http_proxy value, any no_proxy
// list and any host asked about. Input: SETTING NUL NO_PROXY NUL HOST.
#include "fuzz_check.h"
#include "platform/system_proxy.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    clipvane::fuzz::InputReader input(data, size);
    const std::string_view setting = input.Part();
    const std::string_view noProxy = input.Part();
    const std::string_view host = input.Rest();

    const clipvane::SystemProxy proxy = clipvane::ParseProxySetting(setting);
    if (proxy.enabled) {
        FUZZ_CHECK(!proxy.host.empty());
        FUZZ_CHECK(proxy.port >= 1 && proxy.port <= 65535);
        // The host goes into a request line and a name lookup: no blank, no
        // control byte, no bracket left around an IPv6 literal.
        for (unsigned char c : proxy.host)
            FUZZ_CHECK(c > 32 && c != 127);
        FUZZ_CHECK(proxy.host.front() != '[' && proxy.host.back() != ']');
    } else {
        FUZZ_CHECK(proxy.host.empty() && proxy.port == 0);
    }

    (void)clipvane::HostBypassesProxy(host, noProxy);
    for (const clipvane::NoProxyEntry& entry : clipvane::NoProxyEntries(noProxy)) {
        if (!entry.everything)
            FUZZ_CHECK(!entry.host.empty());
    }

    // The transfer reads the setting back out of its "host:port" list form:
    // it must come back as it went in.
    if (proxy.enabled) {
        std::string listHost;
        int listPort = 0;
        clipvane::ProxyForScheme(clipvane::ProxyListOf(proxy), "http", listHost, listPort);
        FUZZ_CHECK(listHost == proxy.host && listPort == proxy.port);
    }
    // Any list at all, as a scheme's entry is looked up in it.
    std::string anyHost;
    int anyPort = 0;
    clipvane::ProxyForScheme(setting, host, anyHost, anyPort);
    return 0;
}
