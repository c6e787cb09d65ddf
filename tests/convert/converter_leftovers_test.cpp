// The converter's half-made outputs: marked while written, removed at the
// next start once nobody holds them, and never a finished file.
#include "convert/converter_leftovers.h"

#include "common/file_probe.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fstream>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace clipvane {
namespace {

class ConverterLeftoversTest : public ::testing::Test {
protected:
    std::string Make(const std::string& name) const {
        const std::string path = dir_.path().toStdString() + "/" + name;
        std::ofstream(path) << "half a video";
        return path;
    }
    std::string Folder() const { return dir_.path().toStdString(); }
    QTemporaryDir dir_;
};

TEST_F(ConverterLeftoversTest, WhatAKilledProgramLeftGoesAtTheNextStart) {
    const std::string left = Make("Clip.part-k3x9q2.mp3");
    // A program that is killed while its converter runs: the mark stays,
    // the lock goes with the process.
    const pid_t child = ::fork();
    if (child == 0) {
        MarkConverterTemporary(left);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_EQ(RemoveConverterLeftovers(Folder()), 1);
    EXPECT_FALSE(FileExists(left));
}

TEST_F(ConverterLeftoversTest, AConversionThatRunsIsLeftAlone) {
    const std::string running = Make("Clip.part-k3x9q2.mp3");
    const int fd = MarkConverterTemporary(running);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(RemoveConverterLeftovers(Folder()), 0);
    EXPECT_TRUE(FileExists(running));
    ReleaseConverterTemporary(fd);
    char value[8];
    EXPECT_LT(::getxattr(running.c_str(), "user.clipvane.converting", value, sizeof value), 0)
        << "a released file carries no mark, so its final name never looks left over";
    EXPECT_EQ(RemoveConverterLeftovers(Folder()), 0);
    EXPECT_TRUE(FileExists(running));
}

TEST_F(ConverterLeftoversTest, UnmarkedFilesStay) {
    const std::string download = Make("Clip.part-abcdef.mp4"); // a download's partial file, kept for resuming
    const std::string finished = Make("Clip.mp3");
    EXPECT_EQ(RemoveConverterLeftovers(Folder()), 0);
    EXPECT_TRUE(FileExists(download));
    EXPECT_TRUE(FileExists(finished));
    EXPECT_EQ(RemoveConverterLeftovers(Folder() + "/missing"), 0);
}

} // namespace
} // namespace clipvane
