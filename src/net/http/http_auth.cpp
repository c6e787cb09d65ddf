/*
 * Builds the values of HTTP Basic and Digest Authorization headers. ParseDigestChallenge splits a
 * challenge into lower-cased parameter names and unquoted values. DigestAuthorization reads those
 * parameters to compute the MD5 response, using Md5Hex for each hash. Nothing is kept between
 * calls.
 */
#include "net/http/http_auth.h"

#include "common/text.h"

#include <QByteArray>
#include <QCryptographicHash>

#include <cstdio>

namespace clipvane {

std::string Base64Encode(const std::string& bytes) {
    return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())).toBase64().toStdString();
}

std::string BasicAuthorization(const std::string& user, const std::string& password) {
    return "Basic " + Base64Encode(user + ":" + password);
}

std::string DigestChallenge::get(const std::string& name) const {
    auto it = params.find(name);
    return it == params.end() ? std::string() : it->second;
}

// Example: `Digest realm="a b", nonce="x\"y"` gives realm "a b" and nonce `x"y`, with the
// backslash dropped. A repeated name keeps its last value, and a name without "=" is stored with
// an empty value.
DigestChallenge ParseDigestChallenge(const std::string& value) {
    DigestChallenge c;
    if (!StartsWithNoCase(value, "Digest"))
        return c;
    // Starts right after the six letters of "Digest".
    std::size_t pos = 6;
    const std::size_t n = value.size();
    while (pos < n) {
        while (pos < n && (value[pos] == ' ' || value[pos] == ',' || value[pos] == '\t'))
            ++pos;
        const std::size_t nameStart = pos;
        while (pos < n && value[pos] != '=' && value[pos] != ',')
            ++pos;
        std::string name = LowerAscii(TrimControl(value.substr(nameStart, pos - nameStart)));
        std::string val;
        if (pos < n && value[pos] == '=') {
            ++pos;
            while (pos < n && value[pos] == ' ')
                ++pos;
            if (pos < n && value[pos] == '"') {
                ++pos;
                while (pos < n && value[pos] != '"') {
                    if (value[pos] == '\\' && pos + 1 < n)
                        ++pos;
                    val += value[pos++];
                }
                ++pos; // closing quote
            } else {
                const std::size_t vs = pos;
                while (pos < n && value[pos] != ',')
                    ++pos;
                val = TrimControl(value.substr(vs, pos - vs));
            }
        }
        if (!name.empty())
            c.params[name] = val;
    }
    // A challenge without a nonce cannot be answered, so valid depends only on it.
    c.valid = !c.get("nonce").empty();
    return c;
}

std::string Md5Hex(const std::string& bytes) {
    return QCryptographicHash::hash(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())),
                                    QCryptographicHash::Md5)
        .toHex()
        .toStdString();
}

std::string DigestAuthorization(const DigestChallenge& challenge, const std::string& user, const std::string& password,
                                const std::string& method, const std::string& uri, unsigned nonceCount,
                                const std::string& cnonce) {
    const std::string realm = challenge.get("realm");
    const std::string nonce = challenge.get("nonce");
    const std::string opaque = challenge.get("opaque");
    const std::string algorithm = challenge.get("algorithm");
    // Of the offered qop values we answer "auth" (never auth-int: the body
    // is not at hand when the header is built).
    bool qopAuth = false;
    {
        const std::string qop = LowerAscii(challenge.get("qop"));
        std::size_t pos = 0;
        // Scans the comma-separated qop list, e.g. "auth-int, auth", for an exact "auth" entry.
        while (pos <= qop.size()) {
            auto comma = qop.find(',', pos);
            if (comma == std::string::npos)
                comma = qop.size();
            if (TrimControl(qop.substr(pos, comma - pos)) == "auth")
                qopAuth = true;
            pos = comma + 1;
        }
    }
    char nc[16];
    // The count as eight lower-case hex digits: 1 becomes "00000001".
    std::snprintf(nc, sizeof nc, "%08x", nonceCount);

    // HA1 = MD5(user:realm:password). For MD5-sess, HA1 is hashed again with the nonce and cnonce.
    // HA2 = MD5(method:uri). The response includes nc, cnonce and "auth" only when qop auth was
    // offered.
    std::string ha1 = Md5Hex(user + ":" + realm + ":" + password);
    if (EqualsNoCase(algorithm, "MD5-sess"))
        ha1 = Md5Hex(ha1 + ":" + nonce + ":" + cnonce);
    const std::string ha2 = Md5Hex(method + ":" + uri);
    const std::string response = qopAuth ? Md5Hex(ha1 + ":" + nonce + ":" + nc + ":" + cnonce + ":auth:" + ha2)
                                         : Md5Hex(ha1 + ":" + nonce + ":" + ha2);

    // User, realm, nonce, uri and cnonce are inserted between quotes as they are, without
    // escaping; algorithm is sent unquoted.
    std::string out =
        "Digest username=\"" + user + "\", realm=\"" + realm + "\", nonce=\"" + nonce + "\", uri=\"" + uri + "\"";
    if (!algorithm.empty())
        out += ", algorithm=" + algorithm;
    if (qopAuth)
        out += ", qop=auth, nc=" + std::string(nc) + ", cnonce=\"" + cnonce + "\"";
    out += ", response=\"" + response + "\"";
    if (!opaque.empty())
        out += ", opaque=\"" + opaque + "\"";
    return out;
}

} // namespace clipvane
