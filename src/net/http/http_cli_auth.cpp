// THttpCli: authentication. The Basic answer sent up front, the answers to
// Digest and Basic challenges after a 401 or 407, and the state per scheme
// and side that keeps a refused answer from being repeated.
#include "net/http/http_cli.h"

#include "common/text.h"

#include <cstdio>
#include <random>

namespace clipvane {

// Resets both sides' Basic and Digest steps to None and both nonce counts to 0, so a new request
// starts with no refused answer remembered. Only Basic is then armed before any challenge, and
// only when the Basic scheme is chosen, both user and password are non-empty and httpoNoBasicAuth
// is not set.
void THttpCli::PrepareAuth() {
    FAuthBasicState = FProxyAuthBasicState = AuthStep::None;
    FAuthDigestState = FProxyAuthDigestState = AuthStep::None;
    FDigestNonceCount = FProxyDigestNonceCount = 0;
    // Basic can answer before any challenge; Digest needs the server's nonce.
    if (ServerAuth == httpAuthBasic && !FCurrUsername.empty() && !FCurrPassword.empty() &&
        !FOptions.Contains(httpoNoBasicAuth))
        FAuthBasicState = AuthStep::Answering;
    // The proxy side follows the same rule with the proxy's own credentials and state.
    if (ProxyAuth == httpAuthBasic && !ProxyUsername.empty() && !ProxyPassword.empty() &&
        !FOptions.Contains(httpoNoBasicAuth))
        FProxyAuthBasicState = AuthStep::Answering;
}

// Only the server side is cleared; the proxy's credentials and steps stay. The stored Digest
// challenge is also dropped, so its nonce cannot be answered for another origin.
void THttpCli::ForgetServerCredentials() {
    FCurrUsername.clear();
    FCurrPassword.clear();
    FAuthBasicState = FAuthDigestState = AuthStep::None;
    FDigestChallenge = DigestChallenge{};
    FDigestNonceCount = 0;
}

// Adds at most one Authorization line and one Proxy-Authorization line. On each side a Digest
// answer takes precedence over Basic.
void THttpCli::AppendAuthorizationLines(const std::string& method, std::vector<std::string>& lines) {
    // A single generator, seeded once, serves every call. Each cnonce is 16 hex digits from two
    // 32-bit draws; buf holds 17 bytes to leave room for the terminating NUL.
    static std::mt19937 rng{std::random_device{}()};
    auto cnonce = [] {
        char buf[17];
        std::snprintf(buf, sizeof buf, "%08x%08x", static_cast<unsigned>(rng()), static_cast<unsigned>(rng()));
        return std::string(buf);
    };
    // A CONNECT is for the proxy alone; what goes into a tunnel is for the
    // server alone.
    const bool connect = method == "CONNECT";
    // The proxy is addressed by a CONNECT, or by a plain request sent through a proxy while
    // FProxyConnected is false.
    const bool toProxy = connect || (!Proxy.empty() && !FProxyConnected);
    // The Digest uri of a CONNECT is host:port, for example "example.org:443".
    const std::string uri = connect ? FTargetHost + ":" + FTargetPort : WireTarget();
    if (connect)
        ; // the server's credentials wait for the tunnel
    else if (FAuthDigestState == AuthStep::Answering)
        lines.push_back("Authorization: " + DigestAuthorization(FDigestChallenge, FCurrUsername, FCurrPassword, method,
                                                                uri, ++FDigestNonceCount, cnonce()));
    else if (FAuthBasicState == AuthStep::Answering)
        lines.push_back("Authorization: " + BasicAuthorization(FCurrUsername, FCurrPassword));
    if (!toProxy)
        ; // the proxy's credentials never reach the server
    else if (FProxyAuthDigestState == AuthStep::Answering)
        lines.push_back("Proxy-Authorization: " + DigestAuthorization(FProxyDigestChallenge, ProxyUsername,
                                                                      ProxyPassword, method, uri,
                                                                      ++FProxyDigestNonceCount, cnonce()));
    else if (FProxyAuthBasicState == AuthStep::Answering)
        lines.push_back("Proxy-Authorization: " + BasicAuthorization(ProxyUsername, ProxyPassword));
}

// Moves None to Answering and Answering to Done. A call made in Done throws with code 6, so a side
// answered and refused is never answered again.
void THttpCli::ElaborateBasicAuth(bool proxy) {
    AuthStep& state = proxy ? FProxyAuthBasicState : FAuthBasicState;
    switch (state) {
    case AuthStep::None: state = AuthStep::Answering; break;
    case AuthStep::Answering: state = AuthStep::Done; break; // answered and still refused
    default: throw EHttpException(proxy ? "Unexpected ProxyAuthBasicState" : "Unexpected AuthBasicState", 6);
    }
}

void THttpCli::ElaborateDigestAuth(bool proxy) {
    AuthStep& state = proxy ? FProxyAuthDigestState : FAuthDigestState;
    switch (state) {
    case AuthStep::None: state = AuthStep::Answering; break;
    case AuthStep::Answering: state = AuthStep::Done; break;
    default: throw EHttpException(proxy ? "Unexpected ProxyAuthDigestState" : "Unexpected AuthDigestState", 6);
    }
}

// Returns true only when a resend has been scheduled. A side already Answering is marked Done and
// the challenge response stands. Otherwise Digest challenges are tried before any Basic one.
bool THttpCli::AuthFollowUp() {
    if (!IsAuthChallengeStatus(FStatusCode))
        return false;
    if (FState == httpAborting)
        return false;
    // A 407 concerns the proxy; any other challenge status concerns the server.
    const bool proxy = FStatusCode == 407;
    const std::string& user = proxy ? ProxyUsername : FCurrUsername;
    const std::string& pass = proxy ? ProxyPassword : FCurrPassword;
    // Without both a user and a password, no answer is tried and the response stands.
    if (user.empty() || pass.empty())
        return false;
    AuthStep& digest = proxy ? FProxyAuthDigestState : FAuthDigestState;
    AuthStep& basic = proxy ? FProxyAuthBasicState : FAuthBasicState;

    auto allowed = [&](THttpAuthType type, const std::string& challenge) {
        bool allow = true;
        if (OnBeforeAuth)
            OnBeforeAuth(this, type, proxy, challenge, allow);
        return allow;
    };

    // An answer that was refused is not repeated: the 401 stands.
    if (digest == AuthStep::Answering) {
        ElaborateDigestAuth(proxy);
        return false;
    }
    if (basic == AuthStep::Answering) {
        ElaborateBasicAuth(proxy);
        return false;
    }

    // NTLM is not spoken here: its challenges are passed over.
    for (auto it = FAuthChallenges.rbegin(); it != FAuthChallenges.rend(); ++it) {
        if (!StartsWithNoCase(*it, "Digest") || FOptions.Contains(httpoNoDigestAuth) || digest != AuthStep::None)
            continue;
        const DigestChallenge c = ParseDigestChallenge(*it);
        if (!c.valid || !allowed(httpAuthDigest, *it))
            continue;
        (proxy ? FProxyDigestChallenge : FDigestChallenge) = c;
        ElaborateDigestAuth(proxy);
        goto restart;
    }
    for (auto it = FAuthChallenges.rbegin(); it != FAuthChallenges.rend(); ++it) {
        if (!StartsWithNoCase(*it, "Basic") || FOptions.Contains(httpoNoBasicAuth) || basic != AuthStep::None)
            continue;
        if (!allowed(httpAuthBasic, *it))
            continue;
        ElaborateBasicAuth(proxy);
        goto restart;
    }
    return false;

restart:
    Trace("Answering the authentication challenge");
    // The streams are rewound and FRequestSerial is raised, so the resend starts clean. Work still
    // queued for the old serial is then ignored.
    RestoreStreams();
    ResetForResend();
    ++FRequestSerial;
    PostMessage(FMsg_WM_HTTP_LOGIN, FRequestSerial);
    return true;
}

} // namespace clipvane
