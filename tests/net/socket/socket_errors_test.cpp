#include "net/socket/socket_errors.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <netdb.h>
#include <ostream>
#include <string>

namespace clipvane {
namespace {

struct DescCase {
    int code;
    const char* text;
};

void PrintTo(const DescCase& c, std::ostream* os) {
    *os << c.code;
}

class ErrorDescriptions : public ::testing::TestWithParam<DescCase> {};

TEST_P(ErrorDescriptions, GiveTheFixedEnglishText) {
    EXPECT_EQ(ErrorDesc(GetParam().code), GetParam().text);
    EXPECT_EQ(ErrorDescEx(GetParam().code),
              std::string(GetParam().text) + " (#" + std::to_string(GetParam().code) + ")");
}

INSTANTIATE_TEST_SUITE_P(
    Table, ErrorDescriptions,
    ::testing::Values(
        DescCase{0, "No Error"}, DescCase{10004, "Interrupted system call"},
        DescCase{10009, "Bad file number"}, DescCase{10022, "Invalid argument"},
        DescCase{10035, "Operation would block"}, DescCase{10038, "Socket operation on non-socket"},
        DescCase{10047, "Address family not supported by protocol family"},
        DescCase{10053, "Connection aborted"}, DescCase{10054, "Connection reset by peer"},
        DescCase{10057, "Socket is not connected"},
        DescCase{10058, "Can't send after socket shutdown"},
        DescCase{10059, "Too many references: can't splice"},
        DescCase{10060, "Connection timed out"}, DescCase{10061, "Connection refused"},
        DescCase{10065, "No route to host"}, DescCase{10069, "Disc quota exceeded"},
        DescCase{10071, "Too many levels of remote in path"},
        DescCase{10091, "Network sub-system is unusable"},
        DescCase{10092, "WinSock DLL cannot support this application"},
        DescCase{10093, "WinSock not initialized"}, DescCase{11001, "Host not found"},
        DescCase{11002, "Non-authoritative host not found"},
        DescCase{11003, "Non-recoverable error"}, DescCase{11004, "No Data"},
        DescCase{10072, "Not a WinSock error"}, DescCase{-1, "Not a WinSock error"},
        DescCase{1, "Not a WinSock error"}),
    [](const ::testing::TestParamInfo<DescCase>& info) {
        const int code = info.param.code;
        return code < 0 ? "Minus" + std::to_string(-code) : std::to_string(code);
    });

struct ErrnoCase {
    const char* name;
    int errnoValue;
    int winsock;
};

// Names the row in test listings instead of dumping its bytes.
void PrintTo(const ErrnoCase& c, std::ostream* os) {
    *os << c.name;
}

class ErrnoMapping : public ::testing::TestWithParam<ErrnoCase> {};

TEST_P(ErrnoMapping, KeepsTheWinsockNumbers) {
    EXPECT_EQ(WinsockErrorFromErrno(GetParam().errnoValue), GetParam().winsock);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ErrnoMapping,
    ::testing::Values(
        ErrnoCase{"None", 0, 0}, ErrnoCase{"WouldBlock", EWOULDBLOCK, 10035},
        ErrnoCase{"Again", EAGAIN, 10035}, ErrnoCase{"InProgress", EINPROGRESS, 10035},
        ErrnoCase{"Refused", ECONNREFUSED, 10061}, ErrnoCase{"TimedOut", ETIMEDOUT, 10060},
        ErrnoCase{"NetUnreachable", ENETUNREACH, 10051},
        ErrnoCase{"HostUnreachable", EHOSTUNREACH, 10065}, ErrnoCase{"Reset", ECONNRESET, 10054},
        ErrnoCase{"BrokenPipe", EPIPE, 10054}, ErrnoCase{"NotConnected", ENOTCONN, 10057},
        ErrnoCase{"NotSocket", ENOTSOCK, 10038}, ErrnoCase{"BadDescriptor", EBADF, 10038},
        ErrnoCase{"Aborted", ECONNABORTED, 10053}, ErrnoCase{"AddrInUse", EADDRINUSE, 10048},
        ErrnoCase{"AddrNotAvail", EADDRNOTAVAIL, 10049}, ErrnoCase{"Interrupted", EINTR, 10004},
        ErrnoCase{"TooManyFiles", EMFILE, 10024}, ErrnoCase{"NoBuffers", ENOBUFS, 10055},
        ErrnoCase{"Invalid", EINVAL, 10022}, ErrnoCase{"Unmapped", EISDIR, 10022}),
    [](const auto& info) { return std::string(info.param.name); });

struct GaiCase {
    const char* name;
    int gai;
    int winsock;
};

// Names the row in test listings instead of dumping its bytes.
void PrintTo(const GaiCase& c, std::ostream* os) {
    *os << c.name;
}

class GaiMapping : public ::testing::TestWithParam<GaiCase> {};

TEST_P(GaiMapping, GivesTheLookupNumbers) {
    EXPECT_EQ(WinsockErrorFromGai(GetParam().gai), GetParam().winsock);
}

INSTANTIATE_TEST_SUITE_P(Table, GaiMapping,
                         ::testing::Values(GaiCase{"Ok", 0, 0},
                                           GaiCase{"NoName", EAI_NONAME, 11001},
                                           GaiCase{"Again", EAI_AGAIN, 11002},
                                           GaiCase{"Fail", EAI_FAIL, 11003},
                                           GaiCase{"Memory", EAI_MEMORY, 10055}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace clipvane
