/*
 * Checks the free resolving functions: IsDottedIP, ResolveHost together with IPv4ToString,
 * ResolvePort and ResolveProto. Table tests pin which texts count as a dotted IPv4 address, and
 * the fixed messages ESocketException carries for each kind of failure. Plain tests pin the values
 * returned for good input.
 */
#include "net/socket/socket_errors.h"
#include "net/socket/wsocket_resolve.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ostream>
#include <string>

namespace clipvane {
namespace {

struct DottedCase {
    const char* name;
    const char* text;
    bool dotted;
};

// Unlike the other tables, these rows are printed as their quoted text.
void PrintTo(const DottedCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class DottedIP : public ::testing::TestWithParam<DottedCase> {};

// The rows pin the rules: blanks around the text are ignored, and there must be exactly four
// groups of decimal digits, each 0 to 255. Empty groups, signs and letters are refused. A
// twenty-digit group is refused rather than accepted after overflowing.
TEST_P(DottedIP, RecognisesFourDecimalGroups) { EXPECT_EQ(IsDottedIP(GetParam().text), GetParam().dotted); }

INSTANTIATE_TEST_SUITE_P(
    Table, DottedIP,
    ::testing::Values(DottedCase{"Loopback", "127.0.0.1", true}, DottedCase{"SurroundingBlanks", "  10.1.2.3  ", true},
                      DottedCase{"Broadcast", "255.255.255.255", true}, DottedCase{"AllZero", "0.0.0.0", true},
                      DottedCase{"GroupAbove255", "256.1.1.1", false}, DottedCase{"ThreeGroups", "1.2.3", false},
                      DottedCase{"FiveGroups", "1.2.3.4.5", false}, DottedCase{"LeadingDot", ".1.2.3", false},
                      DottedCase{"EmptyGroup", "1..2.3", false}, DottedCase{"TrailingDot", "1.2.3.", false},
                      DottedCase{"LetterInGroup", "1.2.3.4a", false}, DottedCase{"Empty", "", false},
                      DottedCase{"HostName", "localhost", false}, DottedCase{"NegativeGroup", "1.2.-3.4", false},
                      DottedCase{"HugeGroup", "99999999999999999999.1.1.1", false}),
    [](const ::testing::TestParamInfo<DottedCase>& info) { return std::string(info.param.name); });

TEST(ResolveHost, ConvertsDottedAddressesAndNames) {
    // ResolveHost returns the address in network byte order, hence the comparison with htonl.
    EXPECT_EQ(ResolveHost("127.0.0.1"), htonl(0x7F000001));
    EXPECT_EQ(ResolveHost(" 192.168.010.001 "), htonl(0xC0A80A01)); // groups are decimal
    // All ones read the same in either byte order, so no htonl is needed.
    EXPECT_EQ(ResolveHost("255.255.255.255"), 0xFFFFFFFFu);
    EXPECT_EQ(ResolveHost("localhost"), htonl(0x7F000001));
    // IPv4ToString turns a ResolveHost result back into the same dotted text.
    EXPECT_EQ(IPv4ToString(ResolveHost("10.20.30.40")), "10.20.30.40");
}

struct FailureCase {
    const char* name;
    // Each row holds a std::function so it can call a different resolver with its own arguments.
    std::function<void()> call;
    std::string message;
};

// Names the row in test listings instead of dumping its bytes.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class ResolveFailures : public ::testing::TestWithParam<FailureCase> {};

TEST_P(ResolveFailures, CarryTheirFixedMessages) {
    try {
        GetParam().call();
        FAIL() << "no error";
    } catch (const ESocketException& e) {
        // Only the start of the message is compared, because a system description can follow the
        // fixed part. Rows ending in " - " check up to that point.
        EXPECT_EQ(std::string(e.what()).substr(0, GetParam().message.size()), GetParam().message);
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Table, ResolveFailures,
    ::testing::Values(
        FailureCase{.name = "EmptyHost", .call = [] { ResolveHost(""); },
                    .message = "Winsock Resolve Host: '' Invalid Hostname."},
        FailureCase{.name = "BadDotted", .call = [] { ResolveHost("1.2.3"); },
                    .message = "Winsock Resolve Host: '1.2.3' Invalid IP address."},
        FailureCase{.name = "GroupTooBig", .call = [] { ResolveHost("300.1.1.1"); },
                    .message = "Winsock Resolve Host: '300.1.1.1' Invalid IP address."},
        FailureCase{.name = "UnknownName", .call = [] { ResolveHost("no-such-host.invalid"); },
                    .message = "Winsock Resolve Host: Cannot convert host address 'no-such-host.invalid' - "},
        FailureCase{.name = "EmptyPort", .call = [] { ResolvePort("", "tcp"); },
                    .message = "Winsock Resolve Port: Invalid Port."},
        FailureCase{.name = "EmptyPortProto", .call = [] { ResolvePort("80", ""); },
                    .message = "Winsock Resolve Port: Invalid Proto."},
        FailureCase{.name = "PortTooBig", .call = [] { ResolvePort("70000", "tcp"); },
                    .message = "Winsock Resolve Port: Invalid Port."},
        FailureCase{.name = "UnknownService", .call = [] { ResolvePort("no-such-service", "tcp"); },
                    .message = "Winsock Resolve Port: Cannot convert port 'no-such-service' - No Data (#11004)"},
        FailureCase{.name = "EmptyProto", .call = [] { ResolveProto(" "); },
                    .message = "Winsock Resolve Proto: Invalid Protocol."},
        FailureCase{.name = "UnknownProto", .call = [] { ResolveProto("nosuchproto"); },
                    .message = "Winsock Resolve Proto: Cannot convert protocol 'nosuchproto' - No Data (#11004)"}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST(ResolvePort, ReadsNumbersAndServiceNames) {
    // Surrounding blanks are trimmed, and both ends of the 0..65535 range are accepted, while
    // 70000 is refused in the table above.
    EXPECT_EQ(ResolvePort("80", "tcp"), 80);
    EXPECT_EQ(ResolvePort(" 8080 ", "tcp"), 8080);
    EXPECT_EQ(ResolvePort("0", "tcp"), 0);
    EXPECT_EQ(ResolvePort("65535", "tcp"), 65535);
}

TEST(ResolveProto, KnowsTheCommonNamesAndNumbers) {
    EXPECT_EQ(ResolveProto("tcp"), 6);
    // Protocol names are matched after trimming and regardless of case.
    EXPECT_EQ(ResolveProto(" TCP "), 6);
    EXPECT_EQ(ResolveProto("udp"), 17);
    EXPECT_EQ(ResolveProto("raw"), 255);
    // A number is accepted and returned as that protocol number.
    EXPECT_EQ(ResolveProto("6"), 6);
    EXPECT_EQ(ResolveProto("17"), 17);
}

} // namespace
} // namespace clipvane
