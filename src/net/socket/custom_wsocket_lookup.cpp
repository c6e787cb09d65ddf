#include "common/text.h"
#include "common/tick.h"
#include "net/socket/custom_wsocket.h"
#include "net/socket/custom_wsocket_parts.h"
#include "net/socket/wsocket_resolve.h"

#include <atomic>
#include <netdb.h>
#include <netinet/in.h>
#include <system_error>
#include <thread>

// Name lookups: getaddrinfo on a worker thread, the result posted back to
// the socket's window.

namespace clipvane {

using namespace wsocket_detail;

namespace {
std::atomic<std::uint64_t> gNextLookup{1};
}

// --- name lookup -----------------------------------------------------------

void TCustomWSocket::DnsLookup(const std::string& HostName) {
    const auto alive = AliveToken();
    if (HostName.empty()) {
        FLastError = WSAEINVAL;
        RaiseException("DNS lookup: invalid host name.");
        if (!*alive)
            return;
        TriggerDnsLookupDone(WSAEINVAL);
        return;
    }
    if (FDnsLookupHandle != 0)
        InternalCancelDnsLookup(false);
    FDnsResult.clear();
    FDnsResultList.clear();

    const std::string trimmed = TrimControl(HostName);
    if (IsDottedIP(trimmed) && trimmed != "255.255.255.255") {
        FDnsResult = IPv4ToString(ResolveHost(trimmed));
        FDnsResultList.push_back(FDnsResult);
        TriggerDnsLookupDone(0);
        return;
    }
    // An IPv6 literal ("::1", or "[::1]" as an address writes it) needs no lookup.
    unsigned char v6[16];
    if (ParseIPv6Literal(trimmed, v6)) {
        FDnsResult = StripIPv6Brackets(trimmed);
        FDnsResultList.push_back(FDnsResult);
        TriggerDnsLookupDone(0);
        return;
    }

    auto job = std::make_shared<LookupJob>();
    job->Owner = this;
    job->Msg = FMsg_WM_ASYNCGETHOSTBYNAME;
    job->Handle = gNextLookup++;
    job->Name = HostName;
    // The handle is known before the worker starts, so a completion can never
    // overtake the start call.
    FDnsLookupHandle = job->Handle;
    FLookupJob = job;
    try {
        std::thread([job] {
            addrinfo hints{};
            hints.ai_family = AF_INET;
            hints.ai_socktype = SOCK_STREAM;
            addrinfo* result = nullptr;
            const int r = getaddrinfo(job->Name.c_str(), nullptr, &hints, &result);
            int error = r == 0 ? 0 : WinsockErrorFromGai(r);
            std::vector<std::string> list;
            for (addrinfo* ai = result; ai; ai = ai->ai_next) {
                if (ai->ai_family != AF_INET)
                    continue;
                std::string a = IPv4ToString(reinterpret_cast<sockaddr_in*>(ai->ai_addr)->sin_addr.s_addr);
                bool seen = false;
                for (const auto& s : list)
                    seen = seen || s == a;
                if (!seen)
                    list.push_back(std::move(a));
            }
            if (result)
                freeaddrinfo(result);
            if (error == 0 && list.empty())
                error = WSANO_DATA;
            std::lock_guard guard(job->Lock);
            if (job->Cancelled)
                return;
            job->Results = std::move(list);
            job->Done = true;
            job->Error = error;
            job->Owner->PostMessage(job->Msg, static_cast<std::uintptr_t>(job->Handle), MakeSelectLParam(0, error));
        }).detach();
    } catch (const std::system_error& e) {
        FDnsLookupHandle = 0;
        FLookupJob.reset();
        FLastError = WinsockErrorFromErrno(e.code().value());
        RaiseException(HostName + ": can't start DNS lookup - " + ErrorDescEx(FLastError));
    }
}

void TCustomWSocket::InternalCancelDnsLookup(bool fireEvent) {
    if (FDnsLookupHandle == 0)
        return;
    if (FLookupJob) {
        std::lock_guard guard(FLookupJob->Lock);
        FLookupJob->Cancelled = true;
    }
    FLookupJob.reset();
    FDnsLookupHandle = 0;
    if (fireEvent && !FDestroying)
        TriggerDnsLookupDone(WSAEINTR);
}

void TCustomWSocket::CancelDnsLookup() { InternalCancelDnsLookup(true); }

void TCustomWSocket::HandleLookupDone(TNetMessage& Msg) {
    if (FDnsLookupHandle == 0 || Msg.WParam != FDnsLookupHandle || !FLookupJob)
        return;
    const auto error = static_cast<std::uint16_t>((static_cast<std::uintptr_t>(Msg.LParam) >> 16) & 0xFFFF);
    std::vector<std::string> results;
    {
        std::lock_guard guard(FLookupJob->Lock);
        results = std::move(FLookupJob->Results);
    }
    FLookupJob.reset();
    FDnsLookupHandle = 0;
    if (error == 0) {
        FDnsResultList = std::move(results);
        FDnsResult = FDnsResultList.front();
    }
    TriggerDnsLookupDone(error);
}

} // namespace clipvane
