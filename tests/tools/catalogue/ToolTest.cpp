// check on a resource folder, and the program's commands, messages and exit statuses.
#include "CatalogueFixture.h"
#include "PictureFiles.h"

#include <QImage>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>

namespace calmora::testing {
namespace {

// Fixture for the resource-folder checks: each test lays out files under dir_ with Touch and
// Photo, then Build is given a manifest and the catalogue's place under dir_, and
// CheckResources(dir_) is compared with the exact list of messages, so both their order and their
// count matter.
class ResourceFolder : public CatalogueTest {
protected:
    // A folder made on a case-insensitive file system: the letter case of names differs from the
    // catalogue's, which the player (and so check) does not mind.
    void Touch(const std::string& relative) {
        // Parent folders are made first, so that a nested name such as sound/MP2/A.mp2 takes a
        // single call.
        const auto p = dir_ / relative;
        std::filesystem::create_directories(p.parent_path());
        // The content is one character, so a touched .jpg is not a picture;
        // ReportsPhotosThatDoNotLoadAndWhy relies on this for notes.jpg.
        WriteFile(p, "x");
    }
    // A real picture: check loads every photo.
    void Photo(const std::string& relative) {
        const auto p = dir_ / relative;
        std::filesystem::create_directories(p.parent_path());
        // An 8 by 8 picture of one colour is enough for the loader; if writing it fails,
        // ASSERT_TRUE ends the test here rather than letting later messages mislead.
        QImage image(8, 8, QImage::Format_RGB32);
        image.fill(Qt::darkGreen);
        ASSERT_TRUE(calmora::testing::WriteFile(p.string(), JpegBytes(image)));
    }
    // Every row resolves here: the catalogue's names differ from the files only in letter case
    // (tree.mpg and Tree.MPG, P1.JPG and p1.jpg, b and b.MP2), the cue values stored as the
    // strings "20" and "2.5" still count as numbers, and StartPos 10.4 is above the first cue's 0.
    void MakeClean() {
        Touch("Video/Tree.MPG");
        Photo("Video/p1.jpg");
        Touch("sound/MP2/A.mp2");
        Touch("sound/MP2/b.MP2");
        Build(R"({"asanas": [
          {"name": "Tree", "AsanaID": 1, "Disp_Type": "Video", "VideoName": "tree.mpg",
           "cues": [{"Filename": "a", "Action": "in", "StartPos": 0, "EndPos": 5, "Filelen": 1},
                    {"Filename": "mt", "Action": "on", "StartPos": 10.4, "EndPos": "20", "Filelen": "2.5"}]},
          {"name": "Sun", "AsanaID": 2, "Disp_Type": "photo",
           "photos": [{"Mp2name": "b", "ImageName": "P1.JPG"}]}]})",
              "Video/REZozi.mdb");
    }
};

TEST_F(ResourceFolder, FindsNothingInAGoodFolder) {
    MakeClean();
    // A folder that MakeClean lays out yields an empty list, not a list holding an empty message.
    EXPECT_EQ(catalogue::CheckResources(dir_.string()), std::vector<std::string>{});
}

// Row 5 has a video that is there and one cue, so it draws nothing; row 1's cue 1, whose StartPos
// 30 is above its EndPos 5, draws nothing either, and cue 3's null StartPos gives a Null message
// rather than an order message.
TEST_F(ResourceFolder, ReportsWhatWouldMakeALessonMisbehave) {
    Touch("video/tree.mpg");
    Touch("sound/mp2/a.mp2");
    Build(R"({"asanas": [
      {"name": "Tree", "AsanaID": 1, "Disp_Type": "Video", "VideoName": "gone.mpg",
       "cues": [{"Filename": "a", "Action": "in", "StartPos": 30, "EndPos": 5, "Filelen": 1},
                {"Filename": "a", "Action": null, "StartPos": 20, "EndPos": 40000, "Filelen": "long"},
                {"Filename": null, "Action": "x", "StartPos": null, "EndPos": 1, "Filelen": 1}]},
      {"name": "TREE", "AsanaID": 2, "Disp_Type": "video", "photos": [{"Mp2name": "lost", "ImageName": "p.jpg"}]},
      {"name": "Sun", "AsanaID": 3, "Disp_Type": "PHOTO", "photos": []},
      {"name": "Moon", "AsanaID": 4, "Disp_Type": "Video", "VideoName": "tree.mpg"},
      {"name": "One", "AsanaID": 5, "Disp_Type": "Video", "VideoName": "tree.mpg",
       "cues": [{"Filename": "a", "Action": "in", "StartPos": 0, "EndPos": 5, "Filelen": 1}]},
      {"name": null, "AsanaID": null, "Disp_Type": null}]})",
          "video/REZozi.mdb");
    // Messages follow row order, then cue or photo order. Within a cue they run Action, StartPos
    // order, EndPos range, Filelen. The order check compares cue 2's StartPos 20 with cue 1's
    // StartPos 30, not with its EndPos 5. Photos are sought in the video folder and sounds in
    // sound\mp2, with .mp2 added to Mp2name, and names keep the catalogue's spelling.
    const std::vector<std::string> want = {
        R"(Asana "Tree" (row 1): video file video\gone.mpg is missing)",
        R"(Asana "Tree" (row 1): Audio_Asana1 cue 2: Action is Null)",
        R"(Asana "Tree" (row 1): Audio_Asana1 cue 2: StartPos 20 is not above the previous cue's 30 (cues play in stored order))",
        R"(Asana "Tree" (row 1): Audio_Asana1 cue 2: EndPos 40000 is outside -32768 to 32767)",
        R"(Asana "Tree" (row 1): Audio_Asana1 cue 2: Filelen "long" is not a number)",
        R"(Asana "Tree" (row 1): Audio_Asana1 cue 3: Filename is Null)",
        R"(Asana "Tree" (row 1): Audio_Asana1 cue 3: StartPos is Null)",
        R"(Asana "TREE" (row 2): has the name of the asana in row 1 (names match ignoring letter case): only the first of them is ever played)",
        R"(Asana "TREE" (row 2): Disp_Type "video" is neither "Video" nor "PHOTO" in any letter case: it plays as a photo asana but previews as a video asana)",
        R"(Asana "TREE" (row 2): Photo_Asana2 photo 1: photo file video\p.jpg is missing)",
        R"(Asana "TREE" (row 2): Photo_Asana2 photo 1: sound file sound\mp2\lost.mp2 is missing)",
        R"(Asana "Sun" (row 3): photo table Photo_Asana3 is empty: nothing plays)",
        R"(Asana "Moon" (row 4): has no cue table Audio_Asana4)",
        R"(Asana in row 6: name is Null: no query selects it)",
        R"(Asana in row 6: Disp_Type is Null: fileOpen plays it as a photo asana and Preview fails)",
        R"(Asana in row 6: AsanaID is Null: its cue or photo table cannot be found)",
    };
    EXPECT_EQ(catalogue::CheckResources(dir_.string()), want);
}

// Two ways a catalogue stalls or misleads a lesson that only the files show: a cue frame the video
// never reaches (the video is held until it gets there), and names that lead out of the folder.
TEST_F(ResourceFolder, ReportsCuesPastTheVideosEndAndNamesLeavingTheFolder) {
    // An MPEG-1 video of 50 pictures, as its headers tell (frames 0 to 49).
    std::string video = {0x00, 0x00, 0x01, '\xB3', 0x16, 0x01, 0x20, 0x13, '\xFF', '\xFF', '\xE0', 0x18};
    // Each pass adds one picture, so the video holds 50, numbered 0 to 49; cue 2's StartPos 49 is
    // then the last frame and draws no message, while 50 and 900 lie past it.
    for (int i = 0; i < 50; ++i) video += std::string{0x00, 0x00, 0x01, 0x00, 0x00, 0x0F, '\xFF', '\xF8'};
    video += std::string{0x00, 0x00, 0x01, '\xB7'};
    std::filesystem::create_directories(dir_ / "video");
    WriteFile(dir_ / "video" / "tree.mpg", video);
    Touch("sound/mp2/a.mp2");
    Touch("outside.mp2");
    Build(R"({"asanas": [
      {"name": "Tree", "AsanaID": 1, "Disp_Type": "Video", "VideoName": "tree.mpg",
       "cues": [{"Filename": "a", "Action": "in", "StartPos": 0, "EndPos": 5, "Filelen": 1},
                {"Filename": "a", "Action": "up", "StartPos": 49, "EndPos": 5, "Filelen": 1},
                {"Filename": "a", "Action": "on", "StartPos": 50, "EndPos": 5, "Filelen": 1},
                {"Filename": "..\\..\\..\\outside", "Action": "out", "StartPos": 900, "EndPos": 5, "Filelen": 1}]},
      {"name": "Away", "AsanaID": 2, "Disp_Type": "Video", "VideoName": "..\\..\\etc\\video.mpg",
       "cues": [{"Filename": "sub\\..\\a", "Action": "in", "StartPos": 0, "EndPos": 5, "Filelen": 1}]},
      {"name": "Sun", "AsanaID": 3, "Disp_Type": "PHOTO",
       "photos": [{"Mp2name": "a", "ImageName": "../p.jpg"}, {"Mp2name": "a", "ImageName": "x/./../../../p.jpg"}]}]})",
          "video/REZozi.mdb");
    // Tracing the names: from video, "..\..\etc" climbs to the folder and then above it, and so
    // does "x/./../../../p.jpg" (video\x, video, the folder, above). "../p.jpg" stops at the
    // folder itself, so it is only missing. A name that leaves the folder gets that message
    // instead of a missing one.
    const std::vector<std::string> want = {
        R"(Asana "Tree" (row 1): Audio_Asana1 cue 3: StartPos 50 lies past the last frame of video\tree.mpg (50 frames, 0 to 49): the lesson holds there only when the video has ended, on frame 49)",
        R"(Asana "Tree" (row 1): Audio_Asana1 cue 4: StartPos 900 lies past the last frame of video\tree.mpg (50 frames, 0 to 49): the lesson holds there for ever)",
        R"(Asana "Tree" (row 1): Audio_Asana1 cue 4: sound file name "..\..\..\outside" leads out of the resource folder)",
        R"(Asana "Away" (row 2): video file name "..\..\etc\video.mpg" leads out of the resource folder)",
        R"(Asana "Away" (row 2): Audio_Asana2 cue 1: sound file sound\mp2\sub\..\a.mp2 is missing)",  // no folder sub
        R"(Asana "Sun" (row 3): Photo_Asana3 photo 1: photo file video\../p.jpg is missing)",  // inside, not there
        R"(Asana "Sun" (row 3): Photo_Asana3 photo 2: photo file name "x/./../../../p.jpg" leads out of the resource folder)",
    };
    EXPECT_EQ(catalogue::CheckResources(dir_.string()), want);
}

// A photo the control cannot show stops the photo lesson: check loads each one as the control does.
TEST_F(ResourceFolder, ReportsPhotosThatDoNotLoadAndWhy) {
    Touch("sound/mp2/a.mp2");
    // One text character under a .jpg name: the loader goes by content, so the extension does not
    // help.
    Touch("video/notes.jpg");
    Photo("video/fine.jpg");
    std::filesystem::create_directories(dir_ / "video");
    // The bytes are passed with an explicit length of 24, so the embedded NUL bytes are kept
    // rather than ending the string.
    ASSERT_TRUE(
        calmora::testing::WriteFile((dir_ / "video" / "IMG_0001.HEIC").string(), QByteArray("\0\0\0\x18"
                                                                                            "ftypheic\0\0\0\0mif1heic",
                                                                                            24)));
    // 12000 by 9000 is 108,000,000 pixels; the file is named 108mp.jpg while the catalogue says
    // 108MP.jpg.
    ASSERT_TRUE(WriteGreyJpeg((dir_ / "video" / "108mp.jpg").string(), {12000, 9000}, 6));
    Build(R"({"asanas": [{"name": "Sun", "AsanaID": 1, "Disp_Type": "PHOTO",
       "photos": [{"Mp2name": "a", "ImageName": "notes.jpg"}, {"Mp2name": "a", "ImageName": "img_0001.heic"},
                  {"Mp2name": "a", "ImageName": "108MP.jpg"}, {"Mp2name": "a", "ImageName": "fine.jpg"}]}]})",
          "video/REZozi.mdb");
    // fine.jpg and the 108-megapixel picture draw no message. The two failures get different
    // reasons: content in no supported format, and a format that is recognised but not supported.
    const std::vector<std::string> want = {
        R"(Asana "Sun" (row 1): Photo_Asana1 photo 1: photo file video\notes.jpg does not load: not a picture: its content is in none of the supported formats (JPEG, PNG, BMP, GIF, TIFF and WebP))",
        R"(Asana "Sun" (row 1): Photo_Asana1 photo 2: photo file video\img_0001.heic does not load: HEIF pictures are not supported (JPEG, PNG, BMP, GIF, TIFF and WebP are))",
    };
    EXPECT_EQ(catalogue::CheckResources(dir_.string()), want);
}

TEST_F(ResourceFolder, ReportsACatalogueThatDoesNotOpen) {
    // A catalogue that does not open gives a single message rather than throwing; only part of it
    // is matched, since the rest names the path.
    const auto found = catalogue::CheckResources((dir_ / "nowhere").string());
    ASSERT_EQ(found.size(), 1u);
    EXPECT_NE(found[0].find("does not open: Could not find file"), std::string::npos) << found[0];
}

// A folder copied from an 8.3 medium lacks every long name; check says which file is there instead.
TEST_F(ResourceFolder, MissingFilesNameTheirShortenedCopies) {
    Touch("video/surya_na.mpg");  // ISO 9660 level 1, as Linux shows it
    Touch("video/PHOTOO~1.JPG");  // a FAT short name
    Touch("sound/mp2/BREATH_1.MP2;1");
    Touch("sound/mp2/other.mp2");
    // gone_for_good has no look-alike on disk, so its message carries no hint. other.mp2 is there
    // under its full name, so photo 1's sound draws nothing.
    Build(R"({"asanas": [
      {"name": "Surya", "AsanaID": 1, "Disp_Type": "Video", "VideoName": "surya_namaskar.mpg",
       "cues": [{"Filename": "breath-1 in", "Action": "in", "StartPos": 0, "EndPos": 5, "Filelen": 1},
                {"Filename": "gone_for_good", "Action": "out", "StartPos": 5, "EndPos": 9, "Filelen": 1}]},
      {"name": "Sun", "AsanaID": 2, "Disp_Type": "Photo",
       "photos": [{"Mp2name": "other", "ImageName": "Photo of pose.jpg"}]}]})",
          "video/REZozi.mdb");
    // Each hint names the file found and the kind of shortening its form suggests: surya_na.mpg
    // and BREATH_1.MP2;1 read as ISO 9660 level 1, and the ~1 tail of PHOTOO~1.JPG as a FAT short
    // name.
    const std::vector<std::string> want = {
        R"(Asana "Surya" (row 1): video file video\surya_namaskar.mpg is missing (video\surya_na.mpg is there: its name shortened to 8.3, as an ISO 9660 level-1 medium stores names; copy the files with their full names))",
        R"(Asana "Surya" (row 1): Audio_Asana1 cue 1: sound file sound\mp2\breath-1 in.mp2 is missing (sound\mp2\BREATH_1.MP2;1 is there: its name shortened to 8.3, as an ISO 9660 level-1 medium stores names; copy the files with their full names))",
        R"(Asana "Surya" (row 1): Audio_Asana1 cue 2: sound file sound\mp2\gone_for_good.mp2 is missing)",
        R"(Asana "Sun" (row 2): Photo_Asana2 photo 1: photo file video\Photo of pose.jpg is missing (video\PHOTOO~1.JPG is there: its name shortened to 8.3, as a FAT or Windows short name; copy the files with their full names))",
    };
    EXPECT_EQ(catalogue::CheckResources(dir_.string()), want);
}

// Catalogues are written with the mode the umask gives, so that other accounts can read them.
TEST_F(ResourceFolder, CataloguesAreWrittenWithTheModeTheUmaskGives) {
    const std::string manifest = R"({"asanas": []})";
    // For each mask, both formats must give mode 0666 with the mask's bits cleared: 022 gives
    // 0644, and 027 gives 0640.
    for (const mode_t mask : {mode_t{022}, mode_t{027}}) {
        // umask returns the mask it replaces, which is put back after each pass so that the rest
        // of the process keeps its own.
        const mode_t old = ::umask(mask);
        for (const auto format : {catalogue::CatalogueFormat::Sqlite, catalogue::CatalogueFormat::Jet3}) {
            const std::string out = (dir_ / "c.mdb").string();
            catalogue::BuildCatalogue(manifest, out, catalogue::DefaultPassword, format);
            struct stat st {};
            ASSERT_EQ(::stat(out.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask) << static_cast<int>(format);
            // Each output is removed, so the count of entries that follows sees only files the
            // builder itself left behind.
            std::filesystem::remove(out);
        }
        ::umask(old);
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 0) << "no temporary file left";
}

// A damaged catalogue's message quotes its path once and says what is wrong.
TEST_F(ResourceFolder, DamagedCataloguesSayWhatIsWrong) {
    const std::string manifest = R"({"asanas": [{"name": "Tree", "AsanaID": 1, "Disp_Type": "Video", "cues": []}]})";
    struct Case {
        catalogue::CatalogueFormat format;
        // The size each file is cut to: 9000 is not a multiple of 2048 (four pages make 8192),
        // while 4096 * 3 leaves three whole Jet4 pages, so that case fails on content instead.
        std::size_t keep;
        std::string says;
    } cases[] = {
        {catalogue::CatalogueFormat::Sqlite, 6000, ": it is cut short (6000 of its "},
        {catalogue::CatalogueFormat::Jet3, 9000,
         ": it is cut short (9000 bytes, not a whole number of 2048-byte pages)"},
        {catalogue::CatalogueFormat::Jet4, 4096 * 3, ": a usage map names a page past the end of the file"},
    };
    for (const auto& c : cases) {
        const std::string out = (dir_ / "cut.mdb").string();
        catalogue::BuildCatalogue(manifest, out, catalogue::DefaultPassword, c.format);
        std::filesystem::resize_file(out, c.keep);
        // DumpCatalogue must throw; reaching ADD_FAILURE means a cut file was read, and the size
        // is shown to tell the cases apart.
        try {
            catalogue::DumpCatalogue(out);
            ADD_FAILURE() << c.keep;
        } catch (const RuntimeError& e) {
            // All three formats report the same error number, 3343.
            EXPECT_EQ(e.number(), 3343);
            // Position 0 means the message begins with the quoted path followed by the case's
            // reason.
            EXPECT_EQ(e.description().find("Unrecognized database format '" + out + "'" + c.says), 0u)
                << e.description();
            // Two quote marks in a row would come from an empty quoted path or from quoting it
            // twice.
            EXPECT_EQ(e.description().find("''"), std::string::npos) << e.description();
        }
    }
}

// ---- The program ----------------------------------------------------------------------------------

using ProgramRun = ShellRun;
// Runs the program with args as one command line; the result carries the exit status and the
// output text.
ProgramRun Program(const std::string& args) { return CatalogueProgram(args); }

TEST_F(ResourceFolder, ProgramCommandsAndExitStatuses) {
    // The folder is put in single quotes because the arguments travel as one string, so a path
    // with blanks stays a single argument.
    const std::string d = "'" + dir_.string() + "'";
    WriteFile(dir_ / "lesson.json", R"({"asanas": [{"name": "Tree", "AsanaID": 1, "Disp_Type": "Video",
        "VideoName": "tree.mpg", "cues": []}]})");
    // This entry has no AsanaID, which build reports as "AsanaID" being null at asanas[0].
    WriteFile(dir_ / "bad.json", R"({"asanas": [{"name": "Tree", "cues": []}]})");

    struct Case {
        std::string args;
        int status;
        std::string says;
    };
    // Exit status 0 is for --help, 2 for a misused command line, and 1 for a command that fails
    // while working. The build into video/REZozi.mdb fails at this point because the video folder
    // does not exist yet.
    const std::vector<Case> cases = {
        {"--help", 0, "usage: calmora-catalogue build MANIFEST.json OUT"},
        {"", 2, "no command given"},
        {"frobnicate x", 2, "unknown command frobnicate"},
        {"build " + d + "/lesson.json", 2, "build takes 2 arguments"},
        {"dump a b", 2, "dump takes 1 argument"},
        {"check " + d + " --password", 2, "--password needs a value"},
        {"check " + d + " --verbose", 2, "unknown option --verbose"},
        {"build " + d + "/missing.json " + d + "/x.mdb", 1, "cannot read"},
        {"build " + d + "/bad.json " + d + "/x.mdb", 1, "asanas[0]: \"AsanaID\" is null"},
        {"build " + d + "/lesson.json " + d + "/video/REZozi.mdb --password Pw1", 1, "cannot create a file beside"},
        {"dump " + d + "/none.mdb", 1, "Could not find file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const ProgramRun r = Program(c.args);
        EXPECT_EQ(r.status, c.status) << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    }

    // With video now present, the build that failed above succeeds.
    std::filesystem::create_directory(dir_ / "video");
    EXPECT_EQ(Program("build " + d + "/lesson.json " + d + "/video/REZozi.mdb --password Pw1").status, 0);
    // The password is accepted in both forms, "--password Pw1" and "--password=Pw1".
    const ProgramRun dumped = Program("dump " + d + "/video/REZozi.mdb --password=Pw1");
    EXPECT_EQ(dumped.status, 0);
    EXPECT_NE(dumped.out.find(R"("name": "Tree")"), std::string::npos) << dumped.out;
    EXPECT_EQ(Program("dump " + d + "/video/REZozi.mdb").status, 1);  // the default password does not open it

    // The catalogue opens with Pw1, but tree.mpg is absent and the cue list is empty, so there are
    // two problems and status 1.
    const ProgramRun checked = Program("check " + d + " --password Pw1");
    EXPECT_EQ(checked.status, 1);
    EXPECT_NE(checked.out.find("video file video\\tree.mpg is missing"), std::string::npos) << checked.out;
    EXPECT_NE(checked.out.find("cue table Audio_Asana1 is empty"), std::string::npos) << checked.out;
    EXPECT_NE(checked.out.find("2 problems found"), std::string::npos) << checked.out;

    // Starting over from an empty folder: MakeClean builds without Pw1, so check runs without
    // --password and must print nothing.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    MakeClean();
    const ProgramRun clean = Program("check " + d);
    EXPECT_EQ(clean.status, 0) << clean.out;
    EXPECT_EQ(clean.out, "");
}

}  // namespace
}  // namespace calmora::testing
