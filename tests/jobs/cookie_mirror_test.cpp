// The cookie list the browser profile keeps beside it: written readable by
// the user only, and a write that cannot be made is reported, never ignored.
// No engine: the mirror follows no store here and keeps the list it read.
#include "platform/web/cookie_store.h"

#include <QDateTime>
#include <QFile>
#include <QObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>

namespace clipvane {
namespace {

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

class CookieMirrorSaveTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
    std::string path(const std::string& name) const { return dir_.path().toStdString() + "/" + name; }

    QTemporaryDir dir_;
    QObject profile_; // stands in for the profile as the mirror's parent
};

TEST_F(CookieMirrorSaveTest, WritesTheListForTheUserOnly) {
    const std::string list = path(CookieMirror::kListFileName);
    StoredCookie visitor{
        "VISITOR_INFO1_LIVE", "abc", ".youtube.com", "/", false, QDateTime::currentSecsSinceEpoch() + 3600};
    writeFile(list, SerializeCookieList({visitor}, 0));
    ASSERT_EQ(::chmod(list.c_str(), 0644), 0);
    auto* mirror = new CookieMirror(&profile_, list);
    ASSERT_EQ(mirror->Cookies().size(), 1u);

    std::string error = "untouched";
    ASSERT_TRUE(mirror->Save(&error));
    EXPECT_EQ(error, "untouched") << "no error text after a good write";

    struct stat st {};
    ASSERT_EQ(::stat(list.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::vector<StoredCookie> back = ParseCookieList(readFile(list));
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].value, "abc");
    EXPECT_EQ(back[0].expires, visitor.expires);
}

TEST_F(CookieMirrorSaveTest, AListThatCannotBeWrittenIsReported) {
    // The folder the list should go in is a regular file: no write can work
    // there, for root neither.
    const std::string notAFolder = path("profile");
    writeFile(notAFolder, "a file, not a folder");
    const std::string list = notAFolder + "/" + CookieMirror::kListFileName;
    auto* mirror = new CookieMirror(&profile_, list);

    std::string error;
    EXPECT_FALSE(mirror->Save(&error));
    EXPECT_NE(error.find("cannot write " + list + ": "), std::string::npos) << error;
    EXPECT_GT(error.size(), ("cannot write " + list + ": ").size()) << "the reason follows the path";
    EXPECT_FALSE(mirror->Save()) << "without a place for the text, still false";
    EXPECT_EQ(readFile(notAFolder), "a file, not a folder");
}

} // namespace
} // namespace clipvane
