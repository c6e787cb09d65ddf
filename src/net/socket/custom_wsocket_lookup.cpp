/*
 * Resolves a host name into address strings: literals are answered at once, and other names go to
 * getaddrinfo on a detached thread. The thread and the socket share a LookupJob. The worker posts
 * a message carrying the job's handle, and HandleLookupDone takes it only while that handle still
 * matches FDnsLookupHandle. A cancel marks the job under its lock and forgets it, so a worker that
 * finishes later posts nothing, and a message already posted is ignored.
 */
#include "common/text.h"
#include "common/tick.h"
#include "net/socket/custom_wsocket.h"
#include "net/socket/custom_wsocket_parts.h"
#include "net/socket/wsocket_resolve.h"

#include <algorithm>
#include <atomic>
#include <netdb.h>
#include <netinet/in.h>
#include <system_error>
#include <thread>

// Name lookups: getaddrinfo on a worker thread, the result posted back to
// the socket's window.

namespace clipvane {

namespace {
// Starts at 1 because a FDnsLookupHandle of 0 means that no lookup is pending; being atomic keeps
// handles unique across threads.
std::atomic<std::uint64_t> gNextLookup{1};
}

// --- name lookup -----------------------------------------------------------

void TCustomWSocket::DnsLookup(const std::string& HostName) {
    if (HostName.empty()) {
        const auto alive = AliveToken();
        FLastError = WSAEINVAL;
        RaiseException("DNS lookup: invalid host name.");
        // The done event follows the exception only if the object still exists afterwards.
        if (*alive)
            TriggerDnsLookupDone(WSAEINVAL);
        return;
    }
    // A new lookup cancels the pending one without an event, so the owner hears only of the
    // latest.
    if (FDnsLookupHandle != 0)
        InternalCancelDnsLookup(false);
    FDnsResult.clear();
    FDnsResultList.clear();
    if (LookupWithoutResolver(TrimControl(HostName)))
        return;
    StartLookupWorker(HostName);
}

bool TCustomWSocket::LookupWithoutResolver(const std::string& name) {
    // A dotted IPv4 address, or an IPv6 literal ("::1", or "[::1]" as an
    // address writes it), needs no lookup.
    unsigned char v6[16];
    if (IsDottedIP(name) && name != "255.255.255.255")
        FDnsResult = IPv4ToString(ResolveHost(name));
    else if (ParseIPv6Literal(name, v6))
        FDnsResult = StripIPv6Brackets(name);
    else
        return false;
    FDnsResultList.push_back(FDnsResult);
    // A literal fires the done event before DnsLookup returns, while a worker's result arrives
    // later through the message loop.
    TriggerDnsLookupDone(0);
    return true;
}

namespace {

// The addresses of `name` in the order the resolver gives them, IPv4 and
// IPv6 alike, each once; a Winsock number in `error` when there are none.
std::vector<std::string> resolveName(const std::string& name, int& error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    const int r = getaddrinfo(name.c_str(), nullptr, &hints, &result);
    error = r == 0 ? 0 : WinsockErrorFromGai(r);
    std::vector<std::string> list;
    for (addrinfo* ai = result; ai; ai = ai->ai_next) {
        std::string address = AddressToString(ai->ai_addr);
        if (!address.empty() && std::find(list.begin(), list.end(), address) == list.end())
            list.push_back(std::move(address));
    }
    if (result)
        freeaddrinfo(result);
    // A successful call that yields no usable address is reported as WSANO_DATA.
    if (error == 0 && list.empty())
        error = WSANO_DATA;
    return list;
}

} // namespace

void TCustomWSocket::StartLookupWorker(const std::string& name) {
    auto job = std::make_shared<LookupJob>();
    job->Owner = this;
    job->Msg = FMsg_WM_ASYNCGETHOSTBYNAME;
    job->Handle = gNextLookup++;
    job->Name = name;
    // The handle is known before the worker starts, so a completion can never
    // overtake the start call.
    FDnsLookupHandle = job->Handle;
    FLookupJob = job;
    try {
        // The lambda holds its own share of the job, so the record outlives a cancel; Owner is
        // used only after Cancelled has been checked under the lock.
        std::thread([job] {
            int error = 0;
            std::vector<std::string> list = resolveName(job->Name, error);
            std::lock_guard guard(job->Lock);
            if (job->Cancelled)
                return;
            job->Results = std::move(list);
            job->Done = true;
            job->Error = error;
            job->Owner->PostMessage(job->Msg, static_cast<std::uintptr_t>(job->Handle));
        }).detach();
    } catch (const std::system_error& e) {
        // If the thread cannot start, the pending handle and job are cleared before the exception,
        // so no lookup is left pending.
        FDnsLookupHandle = 0;
        FLookupJob.reset();
        FLastError = WinsockErrorFromErrno(e.code().value());
        RaiseException(name + ": can't start DNS lookup - " + ErrorDescEx(FLastError));
    }
}

void TCustomWSocket::InternalCancelDnsLookup(bool fireEvent) {
    if (FDnsLookupHandle == 0)
        return;
    if (FLookupJob) {
        // Taking the lock waits for a worker that is posting at this moment; after it, no post
        // follows.
        std::lock_guard guard(FLookupJob->Lock);
        FLookupJob->Cancelled = true;
    }
    FLookupJob.reset();
    FDnsLookupHandle = 0;
    // No event is fired while the object is being destroyed.
    if (fireEvent && !FDestroying)
        TriggerDnsLookupDone(WSAEINTR);
}

void TCustomWSocket::CancelDnsLookup() { InternalCancelDnsLookup(true); }

void TCustomWSocket::HandleLookupDone(TNetMessage& Msg) {
    // A message from a cancelled or superseded lookup carries an old handle and is dropped.
    if (FDnsLookupHandle == 0 || Msg.WParam != FDnsLookupHandle || !FLookupJob)
        return;
    std::vector<std::string> results;
    std::uint16_t error = 0;
    {
        std::lock_guard guard(FLookupJob->Lock);
        results = std::move(FLookupJob->Results);
        error = static_cast<std::uint16_t>(FLookupJob->Error);
    }
    FLookupJob.reset();
    FDnsLookupHandle = 0;
    if (error == 0) {
        FDnsResultList = std::move(results);
        // Error 0 implies a non-empty list, since resolveName turns an empty result into
        // WSANO_DATA; on error, FDnsResult stays as DnsLookup cleared it.
        FDnsResult = FDnsResultList.front();
    }
    TriggerDnsLookupDone(error);
}

} // namespace clipvane
