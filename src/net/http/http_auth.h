#pragma once
// The answers to Basic and Digest challenges: pure text work, no state. The
// client's per-scheme state machines decide when to use them.

#include <map>
#include <string>

namespace clipvane {

std::string Base64Encode(const std::string& bytes);
// "Basic " + Base64 of user ":" password.
std::string BasicAuthorization(const std::string& user, const std::string& password);

// The parameters of a "Digest ..." challenge, names lower-cased, quotes removed.
struct DigestChallenge {
    std::map<std::string, std::string> params;
    bool valid = false; // the value began with "Digest" and carried a nonce
    std::string get(const std::string& name) const;
};
DigestChallenge ParseDigestChallenge(const std::string& value);

std::string Md5Hex(const std::string& bytes);

// The value after "Authorization: " (or "Proxy-Authorization: "): "Digest "
// with the response of the standard MD5 scheme (RFC 2617; qop "auth" when the
// server offers it, MD5-sess when it asks for it).
std::string DigestAuthorization(const DigestChallenge& challenge, const std::string& user, const std::string& password,
                                const std::string& method, const std::string& uri, unsigned nonceCount,
                                const std::string& cnonce);

} // namespace clipvane
