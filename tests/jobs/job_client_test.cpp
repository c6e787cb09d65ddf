// The job runner's route through the system's proxy, by the address's scheme.
#include "jobs/job_client.h"

#include "net/http/http_cli.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace clipvane {
namespace {

const char* const kVariables[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "no_proxy", "NO_PROXY"};

struct RouteCase {
    const char* name;
    std::vector<std::pair<const char*, const char*>> environment;
    const char* url;
    const char* proxy; // the client's Proxy afterwards ("stale" when it was left alone)
    const char* port;
    const char* user;
};

class JobProxyTest : public ::testing::TestWithParam<RouteCase> {
protected:
    void SetUp() override {
        for (const char* name : kVariables) {
            const char* value = std::getenv(name);
            saved_.push_back(value ? std::optional<std::string>(value) : std::nullopt);
            ::unsetenv(name);
        }
    }
    void TearDown() override {
        for (std::size_t i = 0; i < saved_.size(); ++i) {
            if (saved_[i])
                ::setenv(kVariables[i], saved_[i]->c_str(), 1);
            else
                ::unsetenv(kVariables[i]);
        }
    }
    std::vector<std::optional<std::string>> saved_;
};

TEST_P(JobProxyTest, PicksTheProxyOfTheAddressesScheme) {
    const RouteCase& c = GetParam();
    for (const auto& [name, value] : c.environment)
        ::setenv(name, value, 1);
    THttpCli client;
    ApplyJobClientSettings(client);
    client.Proxy = "stale";
    client.ProxyPort = "1";
    ApplyJobProxy(client, c.url);
    EXPECT_EQ(client.Proxy, c.proxy);
    if (*c.proxy != '\0' && std::string(c.proxy) != "stale") {
        EXPECT_EQ(client.ProxyPort, c.port);
        EXPECT_EQ(client.ProxyUsername, c.user);
        EXPECT_EQ(client.ProxyAuth, *c.user ? httpAuthBasic : httpAuthNone);
    }
}

const std::vector<std::pair<const char*, const char*>> kBoth = {{"http_proxy", "http://plain.lan:3128"},
                                                                {"https_proxy", "http://u:p@secure.lan:8443/"}};

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Schemes, JobProxyTest,
    ::testing::Values(
        RouteCase{.name = "HttpsTakesHttpsProxy", .environment = kBoth, .url = "https://media.test/x.mp4",
                  .proxy = "secure.lan", .port = "8443", .user = "u"},
        RouteCase{.name = "HttpKeepsHttpProxy", .environment = kBoth, .url = "http://media.test/x.mp4",
                  .proxy = "plain.lan", .port = "3128", .user = ""},
        RouteCase{.name = "SchemeInAnyCase", .environment = kBoth, .url = "HTTPS://media.test/x.mp4",
                  .proxy = "secure.lan", .port = "8443", .user = "u"},
        RouteCase{.name = "HttpsFallsBackToHttpProxy", .environment = {{"http_proxy", "plain.lan:3128"}},
                  .url = "https://media.test/x.mp4", .proxy = "plain.lan", .port = "3128", .user = ""},
        RouteCase{.name = "UpperCaseHttpsVariable", .environment = {{"HTTPS_PROXY", "upper.lan:1080"}},
                  .url = "https://media.test/x", .proxy = "upper.lan", .port = "1080", .user = ""},
        RouteCase{.name = "OnlyAnHttpsProxyLeavesHttpDirect", .environment = {{"https_proxy", "secure.lan:8443"}},
                  .url = "http://media.test/x.mp4", .proxy = "", .port = "", .user = ""},
        RouteCase{.name = "AnUnusableHttpsProxyMeansDirect",
                  .environment = {{"http_proxy", "plain.lan:3128"}, {"https_proxy", "socks5://s.lan:1080"}},
                  .url = "https://media.test/x.mp4", .proxy = "", .port = "", .user = ""},
        RouteCase{.name = "NoProxyCoversHttps",
                  .environment = {{"http_proxy", "plain.lan:3128"}, {"https_proxy", "secure.lan:8443"},
                                  {"no_proxy", "media.test"}},
                  .url = "https://cdn.media.test/x.mp4", .proxy = "", .port = "", .user = ""},
        RouteCase{.name = "NothingSetLeavesTheClientAlone", .environment = {}, .url = "https://media.test/x.mp4",
                  .proxy = "stale", .port = "", .user = ""}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

} // namespace
} // namespace clipvane
