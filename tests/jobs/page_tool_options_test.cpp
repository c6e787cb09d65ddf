/*
 * Checks the page tool's argument reader and its result formatter. ParsePageToolOptions takes a
 * flat argument list, fills PageToolOptions.work from the options it knows, and passes every other
 * word through to `rest` in its original order. FormatPageResult writes one "key value" line for
 * the outcome and for each work field. The cases cover options mixed with plain words, malformed
 * input, and output with and without values.
 */
#include "jobs/page_tool_options.h"

#include <gtest/gtest.h>

namespace clipvane {
namespace {

TEST(PageToolOptionsTest, ReadsOptionsAnywhereAndKeepsOtherArguments) {
    PageToolOptions options;
    std::vector<std::string> rest;
    ASSERT_TRUE(ParsePageToolOptions({"--quality", "3", "http://a", "--file-name", "x.flv", "--download-url",
                                      "http://s", "--job-mode", "2", "page.html"},
                                     options, rest));
    EXPECT_EQ(rest, (std::vector<std::string>{"http://a", "page.html"}));
    EXPECT_EQ(options.work.quality, VideoQuality::HD1080p);
    EXPECT_EQ(options.work.eFileName, "x.flv");
    EXPECT_EQ(options.work.eDownloadUrl, "http://s");
    EXPECT_EQ(options.work.FJobMode, JobMode::Convert);
}

TEST(PageToolOptionsTest, RefusesBadOptions) {
    // Each row fails for a different reason: a missing value, an out-of-range number, a negative
    // number, trailing characters, an empty value, an unknown option, and an option at the very
    // end with no value.
    const std::vector<std::vector<std::string>> bad = {
        {"--quality"},       {"--quality", "5"},  {"--quality", "-1"},  {"--quality", "2x"},  {"--quality", ""},
        {"--job-mode", "3"}, {"--colour", "red"}, {"a", "--file-name"}, {"--job-mode", "-1"},
    };
    for (const auto& args : bad) {
        PageToolOptions options;
        std::vector<std::string> rest;
        // Printing the first argument and the argument count identifies the failing row, because
        // no two rows share both.
        EXPECT_FALSE(ParsePageToolOptions(args, options, rest)) << args[0] << " " << args.size();
    }
}

TEST(PageToolOptionsTest, FormatsOneLinePerValue) {
    WatchPageWork work;
    work.eFileName = "A.flv";
    work.eDownloadUrl = "http://s/v";
    work.FJobMode = JobMode::Download;
    // The job mode is written as its number, so Download appears as 0 and Convert as 2.
    EXPECT_EQ(FormatPageResult(PageOutcome::Found, work),
              "outcome found\nfile-name A.flv\ndownload-url http://s/v\njob-mode 0\n");
    work.FJobMode = JobMode::Convert;
    EXPECT_EQ(FormatPageResult(PageOutcome::KeepPolling, work),
              "outcome keep-polling\nfile-name A.flv\ndownload-url http://s/v\njob-mode 2\n");
    // A default WatchPageWork still produces every key, each followed by an empty value or 0.
    EXPECT_EQ(FormatPageResult(PageOutcome::GiveUp, WatchPageWork{}),
              "outcome give-up\nfile-name \ndownload-url \njob-mode 0\n");
}

} // namespace
} // namespace clipvane
