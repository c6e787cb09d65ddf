#pragma once
// Helpers shared by the HTTP client tests: a client with the job runner's
// settings and a recorder of its events.

#include "net/http/http_cli.h"
#include "net/http/memory_stream.h"

#include <memory>
#include <string>
#include <vector>

namespace clipvane::test {

// `data` compressed as a server sends it: "gzip" (RFC 1952), "deflate" (a
// zlib stream, RFC 1950) or "raw-deflate" (RFC 1951 without a wrapper).
std::string Compress(const std::string& data, const std::string& format);

// A client set up as the job runner sets up its own (User-Agent, Accept,
// version 1.0, five relocations, 30 s time-out) and named "HttpCli1".
std::unique_ptr<THttpCli> MakeWindowClient();

// Records the client's events as short texts, in order. Consecutive body
// blocks are merged into one "DocData" entry so that results do not depend
// on how the bytes were split; the byte count is summed separately.
struct EventRecorder {
    explicit EventRecorder(THttpCli& client);

    std::vector<std::string> events;
    std::int64_t docBytes = 0;
    // Set when OnDocData saw ReceivedCount or the stream lag behind the block.
    bool docDataInconsistent = false;
    std::vector<std::string> states;

private:
    void Add(const std::string& e);
};

} // namespace clipvane::test
