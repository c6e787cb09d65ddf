// http-get: one blocking Get with the job runner's client settings, for
// trying the HTTP client against real servers and proxies.
#include "command_registry.h"

#include "jobs/job_client.h"
#include "net/http/file_stream.h"
#include "net/http/http_cli.h"

#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <memory>

namespace clipvane::tool {
namespace {

bool ParseNumber(const std::string& text, std::int64_t& value) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size() && value >= 0;
}

int HttpGet(const std::vector<std::string>& args) {
    std::string proxy, version = "1.0";
    std::int64_t limit = -1, timeout = 30;
    std::vector<std::string> rest;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool hasValue = i + 1 < args.size();
        if (a == "--proxy" && hasValue) {
            proxy = args[++i];
        } else if (a == "--version" && hasValue) {
            version = args[++i];
            if (version != "1.0" && version != "1.1")
                return kUsage;
        } else if (a == "--limit" && hasValue) {
            if (!ParseNumber(args[++i], limit) || limit == 0)
                return kUsage;
        } else if (a == "--timeout" && hasValue) {
            if (!ParseNumber(args[++i], timeout) || timeout == 0 || timeout > 86400)
                return kUsage;
        } else if (a.size() > 1 && a[0] == '-' && a != "-") {
            return kUsage;
        } else {
            rest.push_back(a);
        }
    }
    if (rest.size() != 2)
        return kUsage;
    const std::string& url = rest[0];
    const std::string& file = rest[1];

    THttpCli client;
    ApplyJobClientSettings(client);
    client.SetRequestVer(version);
    client.Timeout = static_cast<int>(timeout);
    if (limit > 0) {
        client.SetOptions({httpoBandwidthControl});
        client.BandwidthLimit = limit;
        // Short samples keep the rate even over a few seconds; with one-second
        // samples the first burst alone is a tenth of a ten-second transfer.
        client.BandwidthSampling = 100;
    }
    // Without --proxy the system's proxy setting applies, as in the program.
    if (proxy.empty()) {
        ApplyJobProxy(client, url);
    } else {
        // The client reads a port written in Proxy itself, an IPv6 literal
        // with or without brackets included.
        client.Proxy = proxy;
    }
    client.URL = url;
    // The relocations followed: the client's own count also takes in the one
    // it refused when the limit was reached.
    int relocations = 0;
    client.OnLocationChange = [&relocations](THttpCli*) { ++relocations; };

    std::unique_ptr<FileStream> stream;
    if (file != "-") {
        stream = std::make_unique<FileStream>();
        if (!stream->Open(file)) {
            std::printf("error 0 %s\n", stream->ErrorText().c_str());
            return 1;
        }
        client.ReceiveStream = stream.get();
    }

    int rc = 0;
    std::string error;
    try {
        client.Get();
    } catch (const EHttpException& e) {
        rc = 1;
        error = std::to_string(e.ErrorNumber) + " " + e.what();
    }
    client.ReceiveStream = nullptr;
    std::printf("status %d\n", client.StatusCode());
    std::printf("received %" PRId64 "\n", client.ReceivedCount());
    std::printf("content-length %" PRId64 "\n", client.ContentLength());
    std::printf("relocations %d\n", relocations);
    if (rc != 0)
        std::printf("error %s\n", error.c_str());
    std::fflush(stdout);
    return rc;
}

const Registration httpGet("http-get",
                           "[--proxy HOST[:PORT]] [--version 1.0|1.1] [--limit BYTES_PER_SECOND] "
                           "[--timeout SECONDS] URL FILE",
                           HttpGet);

} // namespace
} // namespace clipvane::tool
