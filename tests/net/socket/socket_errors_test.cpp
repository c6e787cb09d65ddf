/*
 * Table tests for the error helpers. ErrorDesc and ErrorDescEx map WinSock-numbered codes to fixed
 * English text, with ErrorDescEx appending " (#code)". WinsockErrorFromErrno turns POSIX errno
 * values into WinSock numbers. WinsockErrorFromGai does the same for getaddrinfo EAI codes. Each
 * table has one row per code and includes values that take a fallback.
 */
#include "net/socket/socket_errors.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <netdb.h>
#include <ostream>
#include <string>

namespace clipvane {
namespace {

// code is the value passed in, and text is the exact description expected from ErrorDesc.
struct DescCase {
    int code;
    const char* text;
};

// These rows have no name field, so a row is identified by its code.
void PrintTo(const DescCase& c, std::ostream* os) { *os << c.code; }

class ErrorDescriptions : public ::testing::TestWithParam<DescCase> {};

TEST_P(ErrorDescriptions, GiveTheFixedEnglishText) {
    // Codes missing from the helper's table get "Not a WinSock error". This includes 10072, which
    // sits among the known numbers, as well as -1 and 1.
    EXPECT_EQ(ErrorDesc(GetParam().code), GetParam().text);
    // For example, code 10061 must give "Connection refused (#10061)".
    EXPECT_EQ(ErrorDescEx(GetParam().code),
              std::string(GetParam().text) + " (#" + std::to_string(GetParam().code) + ")");
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Table, ErrorDescriptions,
    ::testing::Values(
        DescCase{.code = 0, .text = "No Error"},
        DescCase{.code = 10004, .text = "Interrupted system call"},
        DescCase{.code = 10009, .text = "Bad file number"},
        DescCase{.code = 10022, .text = "Invalid argument"},
        DescCase{.code = 10035, .text = "Operation would block"},
        DescCase{.code = 10038, .text = "Socket operation on non-socket"},
        DescCase{.code = 10047, .text = "Address family not supported by protocol family"},
        DescCase{.code = 10053, .text = "Connection aborted"},
        DescCase{.code = 10054, .text = "Connection reset by peer"},
        DescCase{.code = 10057, .text = "Socket is not connected"},
        DescCase{.code = 10058, .text = "Can't send after socket shutdown"},
        DescCase{.code = 10059, .text = "Too many references: can't splice"},
        DescCase{.code = 10060, .text = "Connection timed out"},
        DescCase{.code = 10061, .text = "Connection refused"},
        DescCase{.code = 10065, .text = "No route to host"},
        DescCase{.code = 10069, .text = "Disc quota exceeded"},
        DescCase{.code = 10071, .text = "Too many levels of remote in path"},
        DescCase{.code = 10091, .text = "Network sub-system is unusable"},
        DescCase{.code = 10092, .text = "WinSock DLL cannot support this application"},
        DescCase{.code = 10093, .text = "WinSock not initialized"},
        DescCase{.code = 11001, .text = "Host not found"},
        DescCase{.code = 11002, .text = "Non-authoritative host not found"},
        DescCase{.code = 11003, .text = "Non-recoverable error"},
        DescCase{.code = 11004, .text = "No Data"},
        DescCase{.code = 10072, .text = "Not a WinSock error"},
        DescCase{.code = -1, .text = "Not a WinSock error"},
        DescCase{.code = 1, .text = "Not a WinSock error"}),
    [](const ::testing::TestParamInfo<DescCase>& info) {
        // Test names may not contain '-', so -1 is named "Minus1" and non-negative codes keep
        // their digits.
        const int code = info.param.code;
        return code < 0 ? "Minus" + std::to_string(-code) : std::to_string(code);
    });
// clang-format on

struct ErrnoCase {
    // errnoValue is the POSIX code passed in, and winsock is the number it must map to.
    const char* name;
    int errnoValue;
    int winsock;
};

// Names the row in test listings instead of dumping its bytes.
void PrintTo(const ErrnoCase& c, std::ostream* os) { *os << c.name; }

class ErrnoMapping : public ::testing::TestWithParam<ErrnoCase> {};

TEST_P(ErrnoMapping, KeepsTheWinsockNumbers) {
    // Several errno values share one number: EWOULDBLOCK, EAGAIN and EINPROGRESS all give 10035;
    // EPIPE joins ECONNRESET at 10054; EBADF joins ENOTSOCK at 10038. An unmapped value such as
    // EISDIR falls back to 10022, the same as EINVAL.
    EXPECT_EQ(WinsockErrorFromErrno(GetParam().errnoValue), GetParam().winsock);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Table, ErrnoMapping,
    ::testing::Values(
        ErrnoCase{.name = "None", .errnoValue = 0, .winsock = 0},
        ErrnoCase{.name = "WouldBlock", .errnoValue = EWOULDBLOCK, .winsock = 10035},
        ErrnoCase{.name = "Again", .errnoValue = EAGAIN, .winsock = 10035},
        ErrnoCase{.name = "InProgress", .errnoValue = EINPROGRESS, .winsock = 10035},
        ErrnoCase{.name = "Refused", .errnoValue = ECONNREFUSED, .winsock = 10061},
        ErrnoCase{.name = "TimedOut", .errnoValue = ETIMEDOUT, .winsock = 10060},
        ErrnoCase{.name = "NetUnreachable", .errnoValue = ENETUNREACH, .winsock = 10051},
        ErrnoCase{.name = "HostUnreachable", .errnoValue = EHOSTUNREACH, .winsock = 10065},
        ErrnoCase{.name = "Reset", .errnoValue = ECONNRESET, .winsock = 10054},
        ErrnoCase{.name = "BrokenPipe", .errnoValue = EPIPE, .winsock = 10054},
        ErrnoCase{.name = "NotConnected", .errnoValue = ENOTCONN, .winsock = 10057},
        ErrnoCase{.name = "NotSocket", .errnoValue = ENOTSOCK, .winsock = 10038},
        ErrnoCase{.name = "BadDescriptor", .errnoValue = EBADF, .winsock = 10038},
        ErrnoCase{.name = "Aborted", .errnoValue = ECONNABORTED, .winsock = 10053},
        ErrnoCase{.name = "AddrInUse", .errnoValue = EADDRINUSE, .winsock = 10048},
        ErrnoCase{.name = "AddrNotAvail", .errnoValue = EADDRNOTAVAIL, .winsock = 10049},
        ErrnoCase{.name = "Interrupted", .errnoValue = EINTR, .winsock = 10004},
        ErrnoCase{.name = "TooManyFiles", .errnoValue = EMFILE, .winsock = 10024},
        ErrnoCase{.name = "NoBuffers", .errnoValue = ENOBUFS, .winsock = 10055},
        ErrnoCase{.name = "Invalid", .errnoValue = EINVAL, .winsock = 10022},
        ErrnoCase{.name = "Unmapped", .errnoValue = EISDIR, .winsock = 10022}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

struct GaiCase {
    // gai is the getaddrinfo result passed in, and winsock is the expected number.
    const char* name;
    int gai;
    int winsock;
};

// Names the row in test listings instead of dumping its bytes.
void PrintTo(const GaiCase& c, std::ostream* os) { *os << c.name; }

class GaiMapping : public ::testing::TestWithParam<GaiCase> {};

// Lookup failures land on 11001 to 11003, while EAI_MEMORY gives 10055, the number ENOBUFS also
// maps to, and 0 stays 0.
TEST_P(GaiMapping, GivesTheLookupNumbers) { EXPECT_EQ(WinsockErrorFromGai(GetParam().gai), GetParam().winsock); }

INSTANTIATE_TEST_SUITE_P(Table, GaiMapping,
                         ::testing::Values(GaiCase{"Ok", 0, 0}, GaiCase{"NoName", EAI_NONAME, 11001},
                                           GaiCase{"Again", EAI_AGAIN, 11002}, GaiCase{"Fail", EAI_FAIL, 11003},
                                           GaiCase{"Memory", EAI_MEMORY, 10055}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace clipvane
