// The preset table and the label rule, then every preset run through the
// real converter on a short generated clip and read back with ffprobe.
#include "convert/presets.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <ostream>

#include <set>
#include <sstream>

namespace clipvane {
namespace {

// Several checks pin each preset's arguments string. The last character must be a blank and the
// one before it must not be, so there is exactly one trailing blank. The string may contain no
// doubled blanks and no "kbit/s" unit text. The extension must begin with a dot. Labels must be
// unique across the table.
TEST(PresetTable, EveryArgumentStringEndsWithOneBlankAndUsesConverterUnits) {
    std::set<std::string> labels;
    for (const ConversionPreset& p : ConversionPresets()) {
        const std::string args = p.arguments;
        // ASSERT, not EXPECT, so a string shorter than two characters ends the test before
        // args[args.size() - 2] is read.
        ASSERT_GE(args.size(), 2u) << p.label;
        EXPECT_EQ(args.back(), ' ') << p.label;
        EXPECT_NE(args[args.size() - 2], ' ') << p.label;
        EXPECT_EQ(args.find("kbit/s"), std::string::npos) << p.label;
        EXPECT_EQ(args.find("  "), std::string::npos) << p.label;
        EXPECT_EQ(p.extension[0], '.') << p.label;
        // std::set::insert reports false in .second when the label is already present, so a
        // repeated label fails here and is named in the message.
        EXPECT_TRUE(labels.insert(p.label).second) << "duplicate label " << p.label;
    }
}

TEST(PresetTable, EachPresetIsFoundByItsShortNameFromWhatABatchIsGiven) {
    // A batch gets the arguments and the extension; the pair finds the one
    // preset, whose short name can stand in a file name as it is.
    std::set<std::string> names;
    for (const ConversionPreset& p : ConversionPresets()) {
        const std::string name = p.shortName;
        // The lookup must round-trip: a row's own arguments and extension give back that row's
        // short name.
        EXPECT_EQ(PresetShortName(p.arguments, p.extension), name) << p.label;
        ASSERT_FALSE(name.empty()) << p.label;
        // None of these characters may appear, and the loop below also rejects control bytes under
        // 32.
        EXPECT_EQ(name.find_first_of("*/:<>?\\|[]"), std::string::npos) << p.label;
        // Iterating as unsigned char makes UTF-8 bytes above 127 compare as large values rather
        // than negative ones, so non-ASCII names pass the check against 32.
        for (unsigned char c : name)
            EXPECT_GE(c, 32) << p.label;
        // Short names must be unique as well, or two rows would be indistinguishable in file
        // names.
        EXPECT_TRUE(names.insert(name).second) << "duplicate short name " << name;
    }
    // MP3 and WAV share their arguments: the extension tells them apart.
    EXPECT_EQ(PresetShortName(PresetArguments(8), ".wav"), "WAV");
    // A pair that matches no row gives an empty name. Index 1's arguments with ".mov" is such a
    // pair, since index 1 is the MP4 row.
    EXPECT_EQ(PresetShortName(PresetArguments(1), ".mov"), "");
    // Empty arguments and an empty extension also match nothing and give an empty name.
    EXPECT_EQ(PresetShortName("", ""), "");
}

TEST(PresetTable, FixedPropertiesOfTheTable) {
    // MP3 and WAV share their arguments; only the PSP preset names a container;
    // only the WMA preset drops the video; the 3GP preset names its audio codec
    // and keeps its fractional audio bit rate.
    EXPECT_EQ(PresetArguments(7), PresetArguments(8));
    for (int i = 0; i < kPresetCount; ++i) {
        const std::string args = PresetArguments(i);
        // Comparing presence with a bool demands the token on the named row and its absence on
        // every other row. Index 2 is the PSP row and index 10 the WMA row.
        EXPECT_EQ(args.find("-f ") != std::string::npos, i == 2) << i;
        EXPECT_EQ(args.find("-vn") != std::string::npos, i == 10) << i;
    }
    // The blank after "12.2k" makes the value a whole word, so a longer value such as "12.25k"
    // would not match.
    EXPECT_NE(PresetArguments(3).find("-ab 12.2k "), std::string::npos);
    // " -acodec aac " is 13 characters long, so this checks that the arguments end with exactly
    // those words.
    EXPECT_EQ(PresetArguments(3).substr(PresetArguments(3).size() - 13), " -acodec aac ");
    // Rows 0 and 6 are pinned in full, so any change to their words, order or spacing fails.
    EXPECT_EQ(PresetArguments(0), "-s 320x240 -qscale 15 -r 20 -b 500k -ar 22050 -ab 64k -ac 1 ");
    EXPECT_EQ(PresetArguments(6), "-vcodec mpeg4 -qscale 15 -s 320x240 -ac 2 ");
}

TEST(PresetTable, IndexOutsideTheTableGivesNoArguments) {
    // Out-of-range indexes on both sides are tried, including very large and very negative ones,
    // and every one must give an empty string.
    for (int index : {-1, -2, kPresetCount, kPresetCount + 1, 1 << 30, -(1 << 30)})
        EXPECT_EQ(PresetArguments(index), "") << index;
}

// One row of the label table. The name field is used only to name the test instance, and extension
// is the expected result, with "" meaning no match.
struct LabelCase {
    const char* name;
    const char* label;
    const char* extension;
};

// Names the row in test listings instead of dumping its bytes.
void PrintTo(const LabelCase& row, std::ostream* os) { *os << row.name; }

class LabelRule : public ::testing::TestWithParam<LabelCase> {};

TEST_P(LabelRule, GivesTheExtension) { EXPECT_EQ(ExtensionFromLabel(GetParam().label), GetParam().extension); }

// These rows describe the label rule. Markers match without regard to case, and the closing
// parenthesis is needed but the opening one is not ("MPG)" works, "(MOV" does not). When several
// markers occur, their order in the text does not decide: WMA beats MOV either way round, and AVI
// beats MP4. The lambda names each instance by its row's name field.
INSTANTIATE_TEST_SUITE_P(Labels, LabelRule,
                         ::testing::Values(LabelCase{"LowerCaseClosingPart", "ipod video (apple quicktime mov)",
                                                     ".mov"},
                                           LabelCase{"MixedCase", "Cell Phone (h.263 3Gp)", ".3gp"},
                                           LabelCase{"MovAndWmaLastInOrderWins", "x (MOV) y (WMA)", ".wma"},
                                           LabelCase{"WmaBeforeMovInTextStillWma", "(WMA) (MOV)", ".wma"},
                                           LabelCase{"Mp4AndAviGivesAvi", "(MP4)(AVI)", ".avi"},
                                           LabelCase{"NoClosingParenthesis", "Ipod Video (MOV", ""},
                                           LabelCase{"NothingKnown", "Something else (OGG)", ""},
                                           LabelCase{"Empty", "", ""}, LabelCase{"MarkerAlone", "MPG)", ".mpg"},
                                           LabelCase{"NonAsciiAround", "\xc3\xa9t\xc3\xa9 (wav)", ".wav"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LabelRule, EveryTableLabelHitsExactlyItsOwnExtension) {
    // These are the markers as matched, uppercase and ending in the closing parenthesis. Every
    // table label must contain exactly one of them.
    const char* markers[] = {"MOV)", "MP4)", "3GP)", "WMV)", "AVI)", "MP3)", "WAV)", "MPG)", "WMA)"};
    for (const ConversionPreset& p : ConversionPresets()) {
        EXPECT_EQ(ExtensionFromLabel(p.label), p.extension) << p.label;
        std::string upper = p.label;
        for (char& c : upper)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        int hits = 0;
        for (const char* m : markers)
            hits += upper.find(m) != std::string::npos;
        EXPECT_EQ(hits, 1) << p.label;
    }
}

// --- Real conversions ---------------------------------------------------------

struct ConversionCase {
    const char* name;
    int index;
    const char* formatToken; // one of ffprobe's format names
    const char* majorBrand;  // ISO family only, else ""
    // Whether the output must contain a video stream; the audio-only presets set this to false.
    bool video;
    // The exact ffprobe codec name expected for the audio stream.
    const char* audioCodec;
};

// Names the row in test listings instead of dumping its bytes.
void PrintTo(const ConversionCase& row, std::ostream* os) { *os << row.name; }

class PresetConversion : public ::testing::TestWithParam<ConversionCase> {
protected:
    // This runs once before the suite's first test and writes a 2-second, 320x240, 25 fps test
    // pattern with a 440 Hz tone as FLV (flv1 video, mp3 audio). The result is recorded instead of
    // asserted, so each preset test then reports the missing clip on its own.
    static void SetUpTestSuite() {
        dir_ = new QTemporaryDir();
        input_ = dir_->filePath("clip.flv");
        const int rc = QProcess::execute("ffmpeg", {"-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                                                    "testsrc=duration=2:size=320x240:rate=25", "-f", "lavfi", "-i",
                                                    "sine=frequency=440:duration=2:sample_rate=44100", "-shortest",
                                                    "-c:v", "flv1", "-c:a", "libmp3lame", input_});
        // Only exit status 0 counts. A run that cannot start or that crashes gives a non-zero
        // result, so clipReady_ stays false.
        clipReady_ = rc == 0;
    }
    static void TearDownTestSuite() {
        // Deleting the QTemporaryDir removes the directory along with the clip and every output
        // written into it.
        delete dir_;
        dir_ = nullptr;
    }

    // Runs ffprobe and returns its bare values, one per line, with no section wrappers or keys.
    // The extra arguments go before -show_entries, for example to pick stream kinds. Output is
    // returned whatever the exit status, so a failed probe shows up as a mismatch.
    static QString Probe(const QString& file, const QString& entries, const QStringList& extra = {}) {
        QProcess p;
        p.start("ffprobe", QStringList{"-v", "error"} + extra +
                               QStringList{"-show_entries", entries, "-of", "default=nw=1:nk=1", file});
        p.waitForFinished(60000);
        return QString::fromUtf8(p.readAllStandardOutput());
    }

    static QTemporaryDir* dir_;
    static QString input_;
    static bool clipReady_;
};

QTemporaryDir* PresetConversion::dir_ = nullptr;
QString PresetConversion::input_;
bool PresetConversion::clipReady_ = false;

TEST_P(PresetConversion, ConverterWritesTheExpectedContainer) {
    ASSERT_TRUE(clipReady_) << "ffmpeg could not make the input clip";
    const ConversionCase& c = GetParam();
    // The row's index must lie within the table, because it is used directly as a subscript.
    const ConversionPreset& preset = ConversionPresets()[static_cast<std::size_t>(c.index)];
    // The label decides the extension, the row the arguments: as at launch.
    const QString output =
        dir_->filePath(QString("out%1").arg(c.index) + QString::fromStdString(ExtensionFromLabel(preset.label)));
    QStringList args{"-v", "error", "-nostdin", "-y", "-i", input_};
    std::istringstream words(PresetArguments(c.index));
    // Reading word by word splits the arguments on blanks, and the trailing blank yields no empty
    // word. For example, "-ab 12.2k " becomes the two arguments "-ab" and "12.2k".
    for (std::string w; words >> w;)
        args << QString::fromStdString(w);
    // The output path goes last so that every preset option before it applies to this output.
    args << output;
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg", args);
    ASSERT_TRUE(ffmpeg.waitForFinished(120000));
    ASSERT_EQ(ffmpeg.exitCode(), 0) << ffmpeg.readAllStandardError().toStdString();

    // format_name can be a comma-separated list such as "mov,mp4,m4a,3gp,3g2,mj2", and that one
    // list satisfies "mov", "mp4" and "3gp" alike. The major brand check below is what tells those
    // containers apart.
    const QStringList formats = Probe(output, "format=format_name").trimmed().split(',');
    EXPECT_TRUE(formats.contains(c.formatToken)) << formats.join(',').toStdString();
    if (*c.majorBrand) {
        EXPECT_EQ(Probe(output, "format_tags=major_brand").trimmed().toStdString(), c.majorBrand);
    }
    // There is one codec_type per stream, one per line, and SkipEmptyParts drops the empty piece
    // after the final newline.
    const QStringList types = Probe(output, "stream=codec_type").split('\n', Qt::SkipEmptyParts);
    EXPECT_EQ(types.contains("video"), c.video);
    EXPECT_TRUE(types.contains("audio"));
    // Only audio streams are listed, so a second audio stream would add a line and fail the
    // comparison.
    EXPECT_EQ(Probe(output, "stream=codec_name", {"-select_streams", "a"}).trimmed().toStdString(), c.audioCodec);
    // An unparsable duration converts to 0 and fails the lower bound. The bounds allow for padding
    // around the 2-second input.
    const double seconds = Probe(output, "format=duration").trimmed().toDouble();
    EXPECT_GT(seconds, 1.5);
    EXPECT_LT(seconds, 2.6);
}

// There is one row for each table index from 0 to 10.
INSTANTIATE_TEST_SUITE_P(EveryPreset, PresetConversion,
                         ::testing::Values(ConversionCase{"IpodMov", 0, "mov", "qt", true, "aac"},
                                           ConversionCase{"IphoneMp4", 1, "mp4", "isom", true, "aac"},
                                           ConversionCase{"PspMp4", 2, "mp4", "MSNV", true, "aac"},
                                           ConversionCase{"CellPhone3gp", 3, "3gp", "3gp4", true, "aac"},
                                           ConversionCase{"Wmv", 4, "asf", "", true, "wmav2"},
                                           ConversionCase{"XvidAvi", 5, "avi", "", true, "mp3"},
                                           ConversionCase{"Mpeg4Avi", 6, "avi", "", true, "mp3"},
                                           ConversionCase{"Mp3", 7, "mp3", "", false, "mp3"},
                                           ConversionCase{"Wav", 8, "wav", "", false, "pcm_s16le"},
                                           ConversionCase{"Mpg", 9, "mpeg", "", true, "mp2"},
                                           ConversionCase{"Wma", 10, "asf", "", false, "wmav2"}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace clipvane
