// A work's file for other applications: where it lives, its name, and that it is written once.
#include <gtest/gtest.h>

#include <filesystem>

#include "bridge/dispatcher.hpp"
#include "files/byte_runs.hpp"
#include "files/work_file.hpp"
#include "files/work_file_commands.hpp"
#include "test_support.hpp"

namespace bw {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

constexpr const char kAppId[] = "io.brushwell.test";

// Stands in for the desktop clipboard and decodes nothing, so tests can pass arbitrary bytes as a
// picture. It calls `done` before copy_picture returns.
class FakeClipboard final : public shell::PictureClipboard {
 public:
  void copy_picture(const shell::ClipboardPicture& picture, std::function<void(Result<void>)> done) override {
    // Recorded before the failure check, so a copy that fails still counts in `copied`.
    copied.push_back(picture);
    if (failure) return done(fail(*failure));
    done({});
  }
  std::vector<shell::ClipboardPicture> copied;
  // When set, each later copy ends with this text as its error; empty means success.
  std::optional<std::string> failure;
};

// Runs the real work file commands through a dispatcher, with a temporary home and a fake
// clipboard, so tests see the same argument checks and error texts as a caller of the bridge.
class WorkFileTest : public ::testing::Test {
 protected:
  // Members are built in the order of their declaration, not of this list: `executor` has to stand
  // before `runs` and `dispatcher`, and `runs` and `clipboard` before `context`, which is made
  // from them.
  WorkFileTest() : runs(executor), context{kAppId, runs, clipboard}, dispatcher(executor) {
    files::register_work_file_commands(dispatcher, context);
  }
  // The arguments go in as JSON text, so parsing them is part of what is tested.
  bridge::Outcome call(const std::string& name, const json& args) {
    return testing::call(dispatcher, executor, name, args.dump());
  }
  // The folder that holds one subfolder per work; tests compare a file's grandparent with it.
  fs::path works() const { return home.root() / "cache" / kAppId / files::kWorkFilesFolder; }

  testing::TempHome home;
  testing::QueueExecutor executor;
  files::ByteRuns runs;
  FakeClipboard clipboard;
  files::WorkFileContext context;
  bridge::Dispatcher dispatcher;
};

TEST(WorkFiles, OneFolderPerWorkNamedByADigestAndABareName) {
  fs::path cache = "/cache";
  // The layout is cache / "works" / digest of the id / file name, so two parent steps from a file
  // lead back to the works folder.
  auto a = files::work_file_path(cache, "tsk_1", "结果.png");
  EXPECT_EQ(a.filename(), "结果.png");
  EXPECT_EQ(a.parent_path().parent_path(), cache / "works");
  // The same id always gives the same folder; another id another one.
  EXPECT_EQ(files::work_file_path(cache, "tsk_1", "x.png").parent_path(), a.parent_path());
  EXPECT_NE(files::work_file_path(cache, "tsk_2", "结果.png").parent_path(), a.parent_path());
  // Neither the gateway's id nor its name leads anywhere else.
  for (auto [id, name, file] : {std::tuple{"../../etc", "../../.bashrc", "bashrc"},
                                {"/", "/etc/passwd", "passwd"},
                                {"a/b", "", files::kWorkFileFallbackName},
                                {"..", "~/.x.png", "x.png"}}) {
    // Directory parts and leading dots are dropped from the name, so "../../.bashrc" becomes
    // "bashrc", and an empty name gets the fallback. The id reaches the path only as a
    // 32-character folder name, so slashes and dots in it have no effect.
    auto path = files::work_file_path(cache, id, name);
    EXPECT_EQ(path.filename(), file) << id << " " << name;
    EXPECT_EQ(path.parent_path().parent_path(), cache / "works") << id;
    EXPECT_EQ(path.parent_path().filename().string().size(), 32u) << id;
  }
  // Slashes stay, while a space and each byte of a UTF-8 character are percent-encoded: the two
  // Chinese characters take three bytes each and give six escapes.
  EXPECT_EQ(files::file_uri("/tmp/a b/结果.png"), "file:///tmp/a%20b/%E7%BB%93%E6%9E%9C.png");
}

// The essence is the bare "type/subtype": surrounding blanks and parameters are dropped and
// letters are lowered. Anything without exactly two valid, non-empty parts gives no value, so a
// caller can tell a bad type from an unusual one.
TEST(WorkFiles, ContentTypeEssences) {
  EXPECT_EQ(files::media_type_essence("image/png"), "image/png");
  EXPECT_EQ(files::media_type_essence(" Image/JPEG ; q=1"), "image/jpeg");
  EXPECT_EQ(files::media_type_essence("image/svg+xml"), "image/svg+xml");
  for (const char* bad : {"", "image", "image/", "/png", "image/p ng", "image/png/x", "text/\"x\"", "图片/png"})
    EXPECT_FALSE(files::media_type_essence(bad)) << bad;
}

TEST_F(WorkFileTest, TheFileIsWrittenOnceAndAnsweredWithItsAddress) {
  auto first = call("prepare_work_file", {{"taskId", "tsk_1"}, {"fileName", "../结果.png"}, {"bytes", {1, 2, 3}}});
  ASSERT_TRUE(first.ok()) << first.error();
  fs::path path = first.value()["path"].get<std::string>();
  EXPECT_EQ(path.filename(), "结果.png");
  EXPECT_EQ(path.parent_path().parent_path(), works());
  // The address has to be derived from the very path in the answer, since other applications may
  // use either one.
  EXPECT_EQ(first.value()["uri"], files::file_uri(path));
  EXPECT_EQ(testing::read_file(path), "\x01\x02\x03");
  auto written = fs::last_write_time(path);

  // Again with the same bytes: the file is there, whole, and stays as it is.
  auto again = call("prepare_work_file", {{"taskId", "tsk_1"}, {"fileName", "../结果.png"}, {"bytes", {1, 2, 3}}});
  // The whole answer is compared, so reuse cannot be told from a first write by the caller; the
  // unchanged write time below is what shows that the file was left alone.
  EXPECT_EQ(again.value(), first.value());
  EXPECT_EQ(fs::last_write_time(path), written);

  // A file cut short (not of the work's size) is written again.
  testing::write_file(path, "\x01");
  call("prepare_work_file", {{"taskId", "tsk_1"}, {"fileName", "../结果.png"}, {"bytes", {1, 2, 3}}});
  EXPECT_EQ(testing::read_file(path), "\x01\x02\x03");

  // A byte run for a file already in place ends at once: no chunk of it is read.
  auto reference = runs.open(3);
  auto reused =
      call("prepare_work_file", {{"taskId", "tsk_1"}, {"fileName", "结果.png"}, {"bytes", {{"byteRun", reference}}}});
  EXPECT_EQ(reused.value()["path"], path.string());
  // The skipped run must also be closed, or it would stay open with nobody left to read it.
  EXPECT_TRUE(runs.empty());
}

TEST_F(WorkFileTest, CopyPutsTheWorksFileOnTheClipboardAndRefusesWhatIsNoPicture) {
  auto copied = call("copy_work_picture",
                     {{"taskId", "tsk_9"}, {"fileName", "a.jpg"}, {"contentType", "image/JPEG"}, {"bytes", {7, 8}}});
  ASSERT_TRUE(copied.ok()) << copied.error();
  ASSERT_EQ(clipboard.copied.size(), 1u);
  // The type arrives as "image/JPEG" and reaches the clipboard in lower case.
  EXPECT_EQ(clipboard.copied[0].media_type, "image/jpeg");
  EXPECT_EQ(testing::read_file(clipboard.copied[0].path), "\x07\x08");

  // The clipboard's own error text has to come back to the caller unchanged.
  clipboard.failure = "the work's bytes are not a picture that can be decoded: unknown format";
  EXPECT_EQ(call("copy_work_picture",
                 {{"taskId", "tsk_9"}, {"fileName", "a.jpg"}, {"contentType", "image/jpeg"}, {"bytes", {7, 8}}})
                .error(),
            *clipboard.failure);

  // Refused before anything is written.
  EXPECT_EQ(call("copy_work_picture",
                 {{"taskId", "tsk_v"}, {"fileName", "a.mp4"}, {"contentType", "video/mp4"}, {"bytes", {1}}})
                .error(),
            "the work is not a picture: its content type is `video/mp4`");
  // "png" has no slash and so is no content type at all, which is reported as a bad argument,
  // unlike the well-formed "video/mp4" above.
  EXPECT_EQ(call("copy_work_picture",
                 {{"taskId", "tsk_v"}, {"fileName", "a.png"}, {"contentType", "png"}, {"bytes", {1}}})
                .error(),
            "invalid args `contentType` for command `copy_work_picture`: not a content type");
  // The empty id is just below the lower bound of 1 byte.
  EXPECT_EQ(call("prepare_work_file", {{"taskId", ""}, {"fileName", "a.png"}, {"bytes", {1}}}).error(),
            "invalid args `taskId` for command `prepare_work_file`: a task id has 1 to 256 bytes");
  // Two copies reached the clipboard, the good one and the one made to fail; the refused calls
  // never got there.
  EXPECT_EQ(clipboard.copied.size(), 2u);
  // Both copies belong to "tsk_9" and share its folder, so exactly one entry is expected. The
  // exists check comes first because iterating a missing folder throws.
  EXPECT_EQ(fs::exists(works()) ? std::distance(fs::directory_iterator(works()), fs::directory_iterator()) : 0, 1);
}

}  // namespace
}  // namespace bw
