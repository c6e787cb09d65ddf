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

INSTANTIATE_TEST_SUITE_P(
    Schemes, JobProxyTest,
    ::testing::Values(
        RouteCase{"HttpsTakesHttpsProxy", kBoth, "https://media.test/x.mp4", "secure.lan", "8443", "u"},
        RouteCase{"HttpKeepsHttpProxy", kBoth, "http://media.test/x.mp4", "plain.lan", "3128", ""},
        RouteCase{"SchemeInAnyCase", kBoth, "HTTPS://media.test/x.mp4", "secure.lan", "8443", "u"},
        RouteCase{"HttpsFallsBackToHttpProxy", {{"http_proxy", "plain.lan:3128"}}, "https://media.test/x.mp4",
                  "plain.lan", "3128", ""},
        RouteCase{"UpperCaseHttpsVariable", {{"HTTPS_PROXY", "upper.lan:1080"}}, "https://media.test/x",
                  "upper.lan", "1080", ""},
        RouteCase{"OnlyAnHttpsProxyLeavesHttpDirect", {{"https_proxy", "secure.lan:8443"}},
                  "http://media.test/x.mp4", "", "", ""},
        RouteCase{"AnUnusableHttpsProxyMeansDirect",
                  {{"http_proxy", "plain.lan:3128"}, {"https_proxy", "socks5://s.lan:1080"}},
                  "https://media.test/x.mp4", "", "", ""},
        RouteCase{"NoProxyCoversHttps",
                  {{"http_proxy", "plain.lan:3128"}, {"https_proxy", "secure.lan:8443"}, {"no_proxy", "media.test"}},
                  "https://cdn.media.test/x.mp4", "", "", ""},
        RouteCase{"NothingSetLeavesTheClientAlone", {}, "https://media.test/x.mp4", "stale", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace clipvane
