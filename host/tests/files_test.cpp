// The file commands, with the platform's dialogs, opener and folders replaced by fakes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <deque>
#include <thread>

#include "bridge/byte_text.hpp"
#include "bridge/dispatcher.hpp"
#include "files/accept_endings.hpp"
#include "files/byte_runs.hpp"
#include "files/file_commands.hpp"
#include "files/file_names.hpp"
#include "files/folder_save.hpp"
#include "files/local_file.hpp"
#include "files/media_types.hpp"
#include "files/regular_file.hpp"
#include "files/replacement_file.hpp"
#include "files/save_name.hpp"
#include "shell/gtk/xdg_opener.hpp"
#include "shell/scripted_dialogs.hpp"
#include "shell/start_folder.hpp"
#include "state/preferences.hpp"
#include "test_support.hpp"

namespace bw {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// The commands get this id through the context and preferences_file() uses it too, so both mean
// the same preferences file under the temporary home.
constexpr const char kAppId[] = "io.brushwell.test";

// Answers inside the call itself, so no event loop is needed. The three kinds of dialog draw on
// one queue: a test lists its answers in the order the dialogs will appear, whatever their kind.
// The request is recorded before the answer is given, so it can be checked even when the dialog is
// cancelled.
class FakeDialogs final : public shell::Dialogs {
 public:
  void open_file(const shell::OpenFileRequest& request, shell::DialogAnswer answer) override {
    opened.push_back(request);
    answer(next());
  }
  void save_file(const shell::SaveFileRequest& request, shell::DialogAnswer answer) override {
    saved.push_back(request);
    answer(next());
  }
  void choose_folder(const shell::ChooseFolderRequest& request, shell::DialogAnswer answer) override {
    chosen.push_back(request);
    answer(next());
  }
  std::size_t shown() const { return opened.size() + saved.size() + chosen.size(); }

  // An entry of nullopt is a cancelled dialog. Assigning a new list drops whatever was left of the
  // old one.
  std::deque<std::optional<std::string>> answers;
  std::vector<shell::OpenFileRequest> opened;
  std::vector<shell::SaveFileRequest> saved;
  std::vector<shell::ChooseFolderRequest> chosen;

 private:
  std::optional<std::string> next() {
    // Past the end of the list a dialog counts as cancelled, so a test that wants a cancel can
    // leave the queue empty.
    if (answers.empty()) return std::nullopt;
    auto answer = answers.front();
    answers.pop_front();
    return answer;
  }
};

class FakeOpener final : public shell::Opener {
 public:
  Result<void> open_folder(const std::string& folder) override {
    targets.push_back(folder);
    // The target is recorded first, so it can be seen for a failing call as well.
    if (failure) return fail(*failure);
    return {};
  }
  std::vector<std::string> targets;
  std::optional<std::string> failure;
};

// Resetting `downloads` plays a platform that knows no downloads folder. The commands ask through
// the context at each call, so a test may change it after registration.
class FakePaths final : public shell::WellKnownPaths {
 public:
  std::optional<std::string> downloads_dir() const override { return downloads; }
  std::optional<std::string> downloads = "/home/user/Downloads";
};

// Registers the real file commands on a real dispatcher, with the fakes behind them. The members
// are built in the order they are declared: the executor must come before `runs` and the
// dispatcher, which are built from it, and the fakes before the context that ties them together.
class FileCommandsTest : public ::testing::Test {
 protected:
  FileCommandsTest() : runs(executor), context{kAppId, dialogs, opener, paths, runs, handed}, dispatcher(executor) {
    files::register_file_commands(dispatcher, context);
  }

  // Null arguments mean no argument text at all, which differs from the text "null". The outcome
  // is returned directly, so a test that has to look at the state between call and answer uses
  // dispatcher.call and drains the executor itself.
  bridge::Outcome call(const std::string& name, const json& args = nullptr, bridge::BinaryArgs binary = {}) {
    return testing::call(dispatcher, executor, name, args.is_null() ? std::nullopt : std::optional(args.dump()),
                         std::move(binary));
  }
  std::string failure(const bridge::Outcome& outcome) { return outcome.ok() ? "<ok>" : outcome.error(); }
  fs::path preferences_file() const { return home.data_dir(kAppId) / "client-preferences.json"; }
  fs::path file_with(const std::string& relative, const std::string& content) {
    fs::path path = home.root() / relative;
    testing::write_file(path, content);
    return path;
  }
  // read_local_file of a path the user handed over, as the dialog or a drop does.
  bridge::Outcome read_handed(const std::string& path) {
    handed.add(path);
    return call("read_local_file", {{"path", path}});
  }

  // Declared first, so the temporary home exists before anything that uses it and goes last.
  testing::TempHome home;
  FakeDialogs dialogs;
  FakeOpener opener;
  FakePaths paths;
  testing::QueueExecutor executor;
  files::ByteRuns runs;
  files::HandedPaths handed;
  files::FileCommandContext context;
  bridge::Dispatcher dispatcher;
};

TEST(FileEndings, TrimmedUndottedAndNonEmptyInOrder) {
  using List = std::vector<std::string>;
  // ".png" loses its dot and " jpg " its blanks. "." has nothing left after that and is dropped,
  // not kept as an empty ending.
  EXPECT_EQ(files::file_endings({".png", " jpg ", "."}), (List{"png", "jpg"}));
  EXPECT_EQ(files::file_endings({}), List{});
  // Blanks go before dots, or "\t.Wav\n" would keep its dot. The ideographic space and the
  // no-break space count as blanks too. Upper and lower case stay as given, and so does the inner
  // dot of "tar.gz".
  EXPECT_EQ(files::file_endings({"..MP4", "\t.Wav\n", "", "  ", "\u3000webp\u00a0", "tar.gz"}),
            (List{"MP4", "Wav", "webp", "tar.gz"}));
}

TEST_F(FileCommandsTest, PickFileShowsOneAllowedFilterOrNone) {
  dialogs.answers = {"/tmp/cat.png", std::nullopt};
  auto picked = call("pick_file", {{"title", "参考图片"}, {"accept", {".png", " jpg ", "."}}});
  EXPECT_EQ(picked.value(), "/tmp/cat.png");
  auto cancelled = call("pick_file", {{"title", "音频"}, {"accept", json::array()}});
  EXPECT_TRUE(cancelled.value().is_null());
  ASSERT_EQ(dialogs.opened.size(), 2u);
  EXPECT_EQ(dialogs.opened[0].title, "参考图片");
  EXPECT_EQ(dialogs.opened[0].endings, (std::vector<std::string>{"png", "jpg"}));
  // An empty accept list reaches the dialog as no endings at all, which is how a dialog without a
  // filter is asked for.
  EXPECT_TRUE(dialogs.opened[1].endings.empty());

  EXPECT_EQ(failure(call("pick_file", {{"title", "x"}})), "command pick_file missing required key accept");
  // Still two: the missing key was refused before a third dialog could be shown.
  EXPECT_EQ(dialogs.opened.size(), 2u);
}

TEST_F(FileCommandsTest, ReadLocalFileAnswersThePayloadInOrder) {
  // The length of 4 is given because the content ends in a NUL byte, which a plain literal would
  // lose. The bytes are 137, 80, 78 and 0, as in the reply below.
  auto path = file_with("in/Photo.PNG", std::string("\x89PN\0", 4)).string();
  handed.add(path);
  auto plain = call("read_local_file", {{"path", path}, {"fileNameOverride", nullptr}});
  ASSERT_TRUE(plain.ok()) << plain.error();
  // The reply is compared as text because that also fixes the order of its keys, which a
  // comparison of parsed values could miss.
  EXPECT_EQ(bridge::reply_text(plain),
            R"({"ok":true,"value":{"file_name":"Photo.PNG","original_file_name":"Photo.PNG",)"
            R"("mime_type":"image/png","bytes":[137,80,78,0]}})");
  // Leaving the override out means the same as passing null.
  EXPECT_EQ(call("read_local_file", {{"path", path}}).value(), plain.value());

  auto renamed = call("read_local_file", {{"path", path}, {"fileNameOverride", " renamed.bin"}});
  // The override is taken as it is, with its leading blank, and changes this one field. The media
  // type still follows the path, so "renamed.bin" stays image/png.
  EXPECT_EQ(renamed.value()["file_name"], " renamed.bin");
  EXPECT_EQ(renamed.value()["original_file_name"], "Photo.PNG");
  EXPECT_EQ(renamed.value()["mime_type"], "image/png");
}

TEST_F(FileCommandsTest, ReadLocalFileFailures) {
  fs::create_directories(home.root() / "folder");
  // The first three paths end in no name of their own ("..", the root, nothing) and get the
  // command's own error. The last two have a name, so their failure is the system's text for the
  // error number.
  struct Case {
    std::string path, error;
  } cases[] = {
      {(home.root() / "folder/..").string(), "invalid_file_name"},
      {"/", "invalid_file_name"},
      {"", "invalid_file_name"},
      {(home.root() / "folder").string(), "Is a directory (os error 21)"},
      {(home.root() / "missing.png").string(), "No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) EXPECT_EQ(failure(read_handed(c.path)), c.error) << c.path;
}

TEST_F(FileCommandsTest, ReadLocalFileReadsOnlyWhatTheUserChoseInTheDialog) {
  auto secret = file_with(".ssh/id_ed25519", "private key").string();
  auto chosen = file_with("in/cat.png", "png").string();
  dialogs.answers = {std::nullopt, chosen};
  // Nothing is handed by a cancelled dialog, nor by another spelling of a chosen file.
  EXPECT_TRUE(call("pick_file", {{"title", "参考图片"}, {"accept", json::array()}}).value().is_null());
  // Before the second dialog even the file it will return is refused. "/in/./cat.png" leads to
  // that same file but is another string, and a handed path is matched by its spelling. The
  // missing file gets this same error, so the answer does not tell whether a path exists.
  for (const std::string& path : {secret, chosen, home.root().string() + "/in/./cat.png", std::string("/dev/zero"),
                                  home.root().string() + "/in/missing.png"})
    EXPECT_EQ(failure(call("read_local_file", {{"path", path}})), files::kPathNotHanded) << path;
  EXPECT_EQ(call("pick_file", {{"title", "参考图片"}, {"accept", json::array()}}).value(), chosen);
  auto read = call("read_local_file", {{"path", chosen}});
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read.value()["bytes"], json({112, 110, 103}));
  // Handing over one file opens that file and no other.
  EXPECT_EQ(failure(call("read_local_file", {{"path", secret}})), files::kPathNotHanded);
}

TEST_F(FileCommandsTest, ReadLocalFileReadsOnlyRegularFilesUpToItsLimit) {
  // A pipe without a writer would block the read forever, /dev/zero would fill memory.
  fs::path pipe = home.root() / "pipe.png";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  fs::path big = home.root() / "big.mp4";
  testing::write_file(big, "");
  // One byte past the limit, the smallest size that must be refused.
  fs::resize_file(big, files::kMaxLocalFileBytes + 1);  // sparse: nothing is written
  fs::path small = home.root() / "fits.bin";
  testing::write_file(small, "ok");
  struct Case {
    std::string path, error;
  } cases[] = {
      {"/dev/zero", files::kNotRegularFile},
      {pipe.string(), files::kNotRegularFile},
      {big.string(), files::kLocalFileTooLarge},
      {small.string(), "<ok>"},
  };
  // The small file is the counterexample: it takes the same way through the command and is read,
  // so the refusals come from the kind and the size of the other files.
  for (const auto& c : cases) EXPECT_EQ(failure(read_handed(c.path)), c.error) << c.path;
  // The limit is part of the text shown to the user, so a change of kMaxLocalFileBytes has to come
  // with a change of this message.
  EXPECT_EQ(std::string(files::kLocalFileTooLarge), "the file is larger than 64 MiB, the most that can be read");
}

TEST_F(FileCommandsTest, ReadLocalFileAnswersFromTheWorkerPool) {
  auto path = file_with("in/a.txt", "abc").string();
  handed.add(path);
  std::optional<bridge::Outcome> answer;
  // Goes to the dispatcher directly, because call() would hand back only the finished outcome and
  // hide when it came.
  dispatcher.call("read_local_file", json{{"path", path}}.dump(), {},
                  [&](bridge::Outcome outcome) { answer = std::move(outcome); });
  EXPECT_FALSE(answer) << "the read must not run on the main thread";
  ASSERT_EQ(executor.background.size(), 1u);
  // Runs the queued read and what it posts back, after which the answer has arrived.
  executor.drain();
  ASSERT_TRUE(answer && answer->ok());
  EXPECT_EQ(answer->value()["bytes"], json({97, 98, 99}));
}

TEST_F(FileCommandsTest, DownloadDirectoryIsTheChoiceElseThePlatformsElseNothing) {
  EXPECT_EQ(call("get_default_download_dir").value(), "/home/user/Downloads");
  // Asking for the folder must not write a preferences file; otherwise the platform's folder of
  // today would be stored as if the user had chosen it.
  EXPECT_FALSE(fs::exists(preferences_file()));
  // A file without the key and one with a null value both mean that nothing was chosen.
  for (const char* stored : {"{}", R"({"default_download_dir": null})"}) {
    testing::write_file(preferences_file(), stored);
    EXPECT_EQ(call("get_default_download_dir").value(), "/home/user/Downloads") << stored;
  }
  paths.downloads.reset();
  // With neither a choice nor a platform folder the answer is null, not an error.
  EXPECT_TRUE(call("get_default_download_dir").value().is_null());
  // A stored choice is enough by itself, with the platform's folder still unset. The unknown key
  // beside it does no harm.
  testing::write_file(preferences_file(), R"({"default_download_dir": "/srv/媒体", "other": 1})");
  EXPECT_EQ(call("get_default_download_dir").value(), "/srv/媒体");
}

TEST_F(FileCommandsTest, ChosenFolderIsKeptAndUsedByTheSaveDialog) {
  // One answer for the first choice, one cancel for the second and one cancel for the save dialog
  // at the end.
  dialogs.answers = {"/data/results", std::nullopt, std::nullopt};
  EXPECT_EQ(call("choose_default_download_dir").value(), "/data/results");
  ASSERT_EQ(dialogs.chosen.size(), 1u);
  EXPECT_EQ(dialogs.chosen[0].title, "选择默认下载目录");
  EXPECT_EQ(dialogs.chosen[0].start_folder, "/home/user/Downloads");
  // The exact text is checked: two blanks of indentation and no newline at the end.
  EXPECT_EQ(testing::read_file(preferences_file()), "{\n  \"default_download_dir\": \"/data/results\"\n}");
  EXPECT_EQ(call("get_default_download_dir").value(), "/data/results");

  // Cancelling keeps the earlier choice.
  EXPECT_TRUE(call("choose_default_download_dir").value().is_null());
  EXPECT_EQ(dialogs.chosen[1].start_folder, "/data/results");
  EXPECT_EQ(call("get_default_download_dir").value(), "/data/results");

  // A cancelled save is an error with a fixed text, while a cancelled folder choice answers null.
  EXPECT_EQ(failure(call("save_download_file", {{"fileName", "a.png"}, {"bytes", {1}}})), "save_cancelled");
  ASSERT_EQ(dialogs.saved.size(), 1u);
  EXPECT_EQ(dialogs.saved[0].start_folder, "/data/results");
}

TEST_F(FileCommandsTest, ChoosingAFolderKeepsTheOtherPreferences) {
  testing::write_file(preferences_file(),
                      R"({"default_download_dir": "/old", "finish_notifications": false, "later": 2})");
  dialogs.answers = {"/new"};
  EXPECT_EQ(call("choose_default_download_dir").value(), "/new");
  // The file is changed, not rebuilt: a key the client knows nothing of, such as "later", has to
  // survive a new choice of folder.
  EXPECT_EQ(testing::read_file(preferences_file()),
            "{\n  \"default_download_dir\": \"/new\",\n  \"finish_notifications\": false,\n  \"later\": 2\n}");
}

TEST_F(FileCommandsTest, DamagedPreferencesFailBeforeAnyDialog) {
  testing::write_file(preferences_file(), "{\"default_download_dir\": ");
  // The expected message is taken from the parser, so its wording is not repeated here. The check
  // that it is not empty keeps the comparisons below from passing on two empty strings.
  std::string reader_message = state::parse_preferences("{\"default_download_dir\": ").error();
  ASSERT_FALSE(reader_message.empty());
  // The answers are there so that a dialog shown by mistake would be answered and leave a trace.
  // None may be used before the preferences have been read.
  dialogs.answers = {"/anywhere", "/anywhere/x.png", "/picked.png"};
  EXPECT_EQ(failure(call("get_default_download_dir")), reader_message);
  EXPECT_EQ(failure(call("choose_default_download_dir")), reader_message);
  EXPECT_EQ(failure(call("save_download_file", {{"fileName", "x.png"}, {"bytes", {1}}})), reader_message);
  EXPECT_EQ(dialogs.shown(), 0u);
  EXPECT_FALSE(fs::exists("/anywhere/x.png"));
  // Commands that do not read the preferences are unaffected.
  EXPECT_TRUE(call("pick_file", {{"title", "t"}, {"accept", json::array()}}).ok());
}

TEST_F(FileCommandsTest, SaveWritesTheExactBytesFromEitherForm) {
  auto target = file_with("out/result.png", std::string(64, 'o'));  // longer than what is saved
  dialogs.answers = {target.string(), target.string()};
  // The four bytes are ones that a detour through text would change or cut: NUL, a byte that is
  // not valid UTF-8, and both line end characters.
  auto saved = call("save_download_file", {{"fileName", "结果 #1/../x.png"}, {"bytes", {0, 255, 10, 13}}});
  EXPECT_EQ(saved.value(), target.string());
  EXPECT_EQ(testing::read_file(target), std::string("\0\xff\n\r", 4));
  // The slash cuts the name to its last part, so "结果 #1/../x.png" is proposed as "x.png".
  EXPECT_EQ(dialogs.saved[0].proposed_name, "x.png");
  EXPECT_EQ(dialogs.saved[0].start_folder, "/home/user/Downloads");

  std::vector<std::uint8_t> large(1 << 20);
  // The cast keeps the low eight bits: i = 9 gives 279, stored as 23. As 31 is odd, 256
  // neighbouring places hold each byte value once.
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<std::uint8_t>(i * 31);
  // The second form: the bytes travel beside the JSON under the name of the argument they stand
  // for, and the JSON itself leaves "bytes" out.
  bridge::BinaryArgs binary{{"bytes", bridge::Bytes::from_vector(large)}};
  saved = call("save_download_file", {{"fileName", "big.bin"}}, std::move(binary));
  EXPECT_EQ(saved.value(), target.string());
  EXPECT_EQ(testing::read_file(target), std::string(large.begin(), large.end()));
}

TEST_F(FileCommandsTest, TheSaveDialogProposesOnlyABareName) {
  struct Case {
    std::string proposed;
    std::string shown;
  } cases[] = {
      {"../escape.txt", "escape.txt"}, {"~/tilde.txt", "tilde.txt"},     {"/etc/cron.d/job", "job"},
      {"..\\..\\x.png", "x.png"},      {"..", files::kSaveFallbackName}, {"\xe2\x80\xae", files::kSaveFallbackName},
  };
  for (const auto& c : cases) {
    // Cleared for each case, so that index 0 is the direct form and index 1 the chunked one.
    dialogs.saved.clear();
    // The answer queue is empty, so each dialog here is cancelled; what counts is the name it was
    // asked to show.
    EXPECT_EQ(failure(call("save_download_file", {{"fileName", c.proposed}, {"bytes", {1}}})), "save_cancelled");
    // The chunked form goes through the same dialog.
    auto reference = call("open_byte_run", {{"size", 1}}).value().get<std::string>();
    call("save_download_file", {{"fileName", c.proposed}, {"bytes", {{"byteRun", reference}}}});
    ASSERT_EQ(dialogs.saved.size(), 2u);
    EXPECT_EQ(dialogs.saved[0].proposed_name, c.shown) << c.proposed;
    EXPECT_EQ(dialogs.saved[1].proposed_name, c.shown) << c.proposed;
  }
}

// The name is what follows the last slash or backslash, without leading dots, tildes and blanks,
// without blanks at the end and without control or direction characters. "~~..~ .hidden" becomes
// "hidden". When nothing is left, the caller's fallback is used, here "-".
TEST(SaveNames, ABareNameOrTheFallback) {
  // The page's reduction (ui/results/saveName.test.ts) has the same table.
  struct Case {
    std::string proposed;
    std::string bare;
  } cases[] = {
      {"fox.png", "fox.png"},
      {"结果 #1.png", "结果 #1.png"},
      {"../escape.txt", "escape.txt"},
      {"../.bash_aliases", "bash_aliases"},
      {"~/tilde.txt", "tilde.txt"},
      {"/etc/cron.d/job", "job"},
      {"C:\\Users\\ann\\..\\x.png", "x.png"},
      {"a/b\\c/d.png", "d.png"},
      {"~~..~ .hidden", "hidden"},
      {"  spaced.png  ", "spaced.png"},
      {"evil\u202egnp.exe", "evilgnp.exe"},
      {"\u2066a\u2069\u200fb\u061c.png", "ab.png"},
      {std::string("line\nbreak\t\0\x7f\xc2\x85.png", 19), "linebreak.png"},
      {"..", "-"},
      {"~", "-"},
      {"dir/", "-"},
      {"/", "-"},
      {". . .", "-"},
      {"\u202e", "-"},
      {"", "-"},
      // Not UTF-8: the byte stands as U+FFFD.
      {"a\xff"
       "b.png",
       "a\ufffd"
       "b.png"},
  };
  for (const auto& c : cases) EXPECT_EQ(files::bare_save_name(c.proposed, "-"), c.bare) << c.proposed;

  std::string han;
  // Each of these characters takes three bytes in UTF-8, so the name is 450 bytes long before its
  // ending.
  for (int i = 0; i < 150; ++i) han += "图";
  std::string cut = files::bare_save_name(han + ".png", "-");
  // The limit is 200 bytes and the ending is kept. ".png" takes 4, which leaves 196: 65 characters
  // fill 195, and a 66th would need 198. The cut falls between characters, so the result has 199
  // bytes.
  EXPECT_EQ(cut, han.substr(0, 65 * 3) + ".png");
  EXPECT_EQ(files::bare_save_name(std::string(300, 'a'), "-"), std::string(200, 'a'));
  // An ending that would not fit by itself is cut like the rest: 2 bytes for "x." and 198 of the
  // 250 that follow.
  EXPECT_EQ(files::bare_save_name("x." + std::string(250, 'e'), "-"), "x." + std::string(198, 'e'));
}

class ReplacementFileTest : public ::testing::Test {
 protected:
  // Runs the four steps of a save in their order. The target keeps its old content until
  // put_in_place, and sync comes before that so the new content is on disk when the name starts to
  // mean it. The first failing step ends the save, and the staged file is given up with the
  // object.
  static Result<void> replace(
      const fs::path& target, std::string_view bytes,
      files::ReplacementFile::Staging staging = files::ReplacementFile::Staging::unnamed_first) {
    auto file = files::ReplacementFile::create(target.string(), staging);
    if (!file) return file.failure();
    if (auto written = file->write(bytes); !written) return written;
    if (auto synced = file->sync(); !synced) return synced;
    return file->put_in_place();
  }
  std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    // A directory is listed in no particular order, so the names are sorted to be comparable with
    // a fixed list.
    std::sort(names.begin(), names.end());
    return names;
  }
  static mode_t mode_of(const fs::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    // Leaves out the bits for the kind of file and keeps the permissions with the set-id and
    // sticky bits.
    return info.st_mode & 07777;
  }

  testing::TempHome home;
  // Built from `home`, so it must stay declared after it.
  fs::path folder = home.root() / "saves";
};

TEST_F(ReplacementFileTest, TheOldFilesModeIsKeptAndALinkedFileIsReplacedThroughTheLink) {
  auto target = folder / "kept-mode.sh";
  testing::write_file(target, "old");
  ::chmod(target.c_str(), 0750);
  ASSERT_TRUE(replace(target, "new").ok());
  EXPECT_EQ(testing::read_file(target), "new");
  // The new content arrives in another file, which would have its own mode unless the old one is
  // carried over. A script saved again would otherwise stop being executable.
  EXPECT_EQ(mode_of(target), 0750u);

  // A new file gets what the umask leaves of 0666.
  mode_t mask = ::umask(022);
  // 0666 without the bits of 022 is 0644. The mask belongs to the whole process, so it is set for
  // this one save and put back before anything else creates a file.
  ASSERT_TRUE(replace(folder / "fresh.bin", "x").ok());
  ::umask(mask);
  EXPECT_EQ(mode_of(folder / "fresh.bin"), 0644u);

  // A save to a link changes the file it names, as writing through it would.
  auto real = home.root() / "elsewhere" / "real.txt";
  testing::write_file(real, "old");
  ::chmod(real.c_str(), 0600);
  fs::create_symlink(real, folder / "link.txt");
  ASSERT_TRUE(replace(folder / "link.txt", "through").ok());
  // Putting the new file at the link's own path would turn the link into a plain file and leave
  // the real one old, so the link is followed first.
  EXPECT_TRUE(fs::is_symlink(folder / "link.txt"));
  EXPECT_EQ(testing::read_file(real), "through");
  EXPECT_EQ(mode_of(real), 0600u);
  EXPECT_EQ(names_in(folder), (std::vector<std::string>{"fresh.bin", "kept-mode.sh", "link.txt"}));

  // A folder is not replaced by a file.
  fs::create_directories(folder / "sub");
  // The path exists but is a folder, and the caller gets the system's text for that.
  auto refused = replace(folder / "sub", "x");
  EXPECT_EQ(refused.ok() ? "<ok>" : refused.error(), "Is a directory (os error 21)");
}

TEST_F(ReplacementFileTest, WithoutUnnamedFilesANamedOneIsUsedAndOldLeftoversAreSwept) {
  auto target = folder / "result.bin";
  testing::write_file(target, "old");
  // Two names of the same form, which differ in age alone: the stale one is set back by an hour,
  // the live one stays new and may belong to a save still running.
  std::string stale = std::string(files::kSaveLeftoverPrefix) + "0123456789abcdef" + files::kSaveLeftoverSuffix;
  std::string live = std::string(files::kSaveLeftoverPrefix) + "fedcba9876543210" + files::kSaveLeftoverSuffix;
  testing::write_file(folder / stale, "left by a killed save");
  testing::write_file(folder / live, "still being written");
  testing::write_file(folder / ".brushwell-save-notes.txt", "not ours");
  // The first entry is the access time, the second the modification time. The notes get the same
  // age as the stale file, so it must be their name that saves them from the sweep.
  struct timeval old_times[2] = {{std::time(nullptr) - 3600, 0}, {std::time(nullptr) - 3600, 0}};
  ::utimes((folder / stale).c_str(), old_times);
  ::utimes((folder / ".brushwell-save-notes.txt").c_str(), old_times);

  // Asks for the named form outright, so the test does not depend on whether the file system can
  // make files without a name. The sweep happens here, before anything is written.
  auto file = files::ReplacementFile::create(target.string(), files::ReplacementFile::Staging::named);
  ASSERT_TRUE(file.ok()) << file.error();
  EXPECT_TRUE(file->named_while_written());
  EXPECT_EQ(names_in(folder).size(), 4u);  // the live one, ours, the notes, the target
  EXPECT_FALSE(fs::exists(folder / stale));
  ASSERT_TRUE(file->write("new").ok());
  ASSERT_TRUE(file->sync().ok());
  ASSERT_TRUE(file->put_in_place().ok());
  EXPECT_EQ(testing::read_file(target), "new");
  EXPECT_EQ(names_in(folder), (std::vector<std::string>{live, ".brushwell-save-notes.txt", "result.bin"}));

  // Given up before it is in place: the named file goes, the old content stays.
  {
    // Leaves the block without put_in_place, so the destructor has to remove the named file.
    auto abandoned = files::ReplacementFile::create(target.string(), files::ReplacementFile::Staging::named);
    ASSERT_TRUE(abandoned.ok());
    ASSERT_TRUE(abandoned->write("partial").ok());
  }
  EXPECT_EQ(testing::read_file(target), "new");
  EXPECT_EQ(names_in(folder), (std::vector<std::string>{live, ".brushwell-save-notes.txt", "result.bin"}));
}

TEST_F(FileCommandsTest, AFailedInMemorySaveLeavesTheOldFileWhole) {
  // Today's file is longer than the limit the new one meets: a save that truncated first
  // would lose it.
  auto target = file_with("out/kept.bin", "old content");
  dialogs.answers = {target.string()};
  struct rlimit saved {};
  ::getrlimit(RLIMIT_FSIZE, &saved);
  // The default action of SIGXFSZ ends the process. Once it is ignored, a write past the limit
  // fails with an error number instead, and that is the case to be tested.
  auto previous = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  // Only the soft limit is lowered, so it can be raised again without privileges. The 17 bytes
  // saved below are one more than it allows.
  small.rlim_cur = 16;
  ::setrlimit(RLIMIT_FSIZE, &small);
  auto outcome =
      call("save_download_file", {{"fileName", "kept.bin"},
                                  {"bytes", json::array({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17})}});
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, previous);
  // Checked after the limit and the signal are put back, because they hold for the whole process
  // and would also strike files written by the test runner.
  EXPECT_EQ(failure(outcome), "File too large (os error 27)");
  EXPECT_EQ(testing::read_file(target), "old content");
  // One entry, the target: the failed save took its staged file with it.
  EXPECT_EQ(std::distance(fs::directory_iterator(target.parent_path()), fs::directory_iterator()), 1);
}

TEST_F(FileCommandsTest, AFolderWhoseNameIsNotUtf8IsWrittenByItsBytes) {
  // A file name on Linux is a row of bytes, and neither 0xFF nor 0xFE can occur in UTF-8.
  auto folder = home.root() / "raw-\xff\xfe";
  fs::create_directories(folder);
  auto target = (folder / "out.bin").string();
  paths.downloads = folder.string();
  dialogs.answers = {target, target};
  // The page sees the folder as text, the dialog starts in it and the bytes go there.
  std::string shown = (home.root() / "raw-\ufffd\ufffd").string();
  EXPECT_EQ(call("get_default_download_dir").value(), shown);
  // The answer is text for display, with U+FFFD for each of the two bytes. It cannot be used to
  // open the file, so the commands must keep the raw path for themselves.
  EXPECT_EQ(call("save_download_file", {{"fileName", "out.bin"}, {"bytes", {1, 2}}}).value(), shown + "/out.bin");
  EXPECT_EQ(dialogs.saved.at(0).start_folder, folder.string());
  EXPECT_EQ(testing::read_file(target), "\x01\x02");

  // The chunked form keeps the path while it waits for its bytes, so it has to hold on to the raw
  // one as well.
  auto reference = call("open_byte_run", {{"size", 1}}).value().get<std::string>();
  std::optional<bridge::Outcome> answer;
  dispatcher.call("save_download_file", json{{"fileName", "out.bin"}, {"bytes", {{"byteRun", reference}}}}.dump(), {},
                  [&](bridge::Outcome outcome) { answer = std::move(outcome); });
  executor.drain();
  // The first drain let the call claim the run and pass its dialog, so this single byte completes
  // the run. The second drain then writes it and brings the answer.
  runs.receive(
      files::ChunkRequest{reference, 0, true},
      [](std::size_t, std::function<void(Result<std::string>)> done) { done(std::string("z")); },
      [](int, const std::string&) {});
  executor.drain();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->value(), shown + "/out.bin");
  EXPECT_EQ(testing::read_file(target), "z");
}

TEST_F(FileCommandsTest, SaveFailures) {
  auto kept = file_with("kept.bin", "old");
  dialogs.answers = {std::nullopt, (home.root() / "no/such/dir/x.bin").string()};
  EXPECT_EQ(failure(call("save_download_file", {{"fileName", "kept.bin"}, {"bytes", {1, 2}}})), "save_cancelled");
  EXPECT_EQ(testing::read_file(kept), "old");
  EXPECT_EQ(failure(call("save_download_file", {{"fileName", "x.bin"}, {"bytes", {1}}})),
            "No such file or directory (os error 2)");
  // 256 does not fit in a byte. The arguments are checked before the dialog, so the count of
  // dialogs below stays at two.
  EXPECT_EQ(failure(call("save_download_file", {{"fileName", "x.bin"}, {"bytes", {1, 256}}})),
            "invalid args `bytes` for command `save_download_file`: invalid value: integer `256`, expected u8");
  EXPECT_EQ(dialogs.saved.size(), 2u);
}

// Saves whose bytes come as chunk requests beside the call.
class ByteRunSaveTest : public FileCommandsTest {
 protected:
  // A status of 0 means the chunk has not been answered yet. `body_read` tells apart a chunk
  // refused by its headers alone from one whose content was asked for.
  struct ChunkReply {
    int status = 0;
    std::string text;
    bool body_read = false;
  };

  // The size is announced before any content and decides when the run is complete. The reference
  // that comes back ties the later call and its chunks together.
  std::string open_run(std::uint64_t size) {
    auto opened = call("open_byte_run", {{"size", size}});
    return opened.value().get<std::string>();
  }
  // Starts the call; its answer lands in `answer` once the run is done.
  void start_save(const std::string& reference, const std::string& file_name = "out.bin") {
    // The call stays open until the run ends, so its answer is stored and not waited for. The
    // drain takes it through the dialog and on to any chunk that came early.
    dispatcher.call("save_download_file", json{{"fileName", file_name}, {"bytes", {{"byteRun", reference}}}}.dump(), {},
                    [this](bridge::Outcome outcome) { answer = std::move(outcome); });
    executor.drain();
  }
  std::shared_ptr<ChunkReply> send(const std::string& reference, std::uint64_t offset, const std::string& bytes,
                                   bool from_main_view = true, bool drain = true) {
    // Shared with both callbacks, because a chunk that has to wait is read and answered after this
    // function has returned.
    auto reply = std::make_shared<ChunkReply>();
    runs.receive(
        files::ChunkRequest{reference, offset, from_main_view},
        [reply, bytes](std::size_t limit, std::function<void(Result<std::string>)> done) {
          reply->body_read = true;
          // Hands over at most one byte more than the limit. That is enough to show that a chunk
          // is too long, without taking in the rest of it.
          done(bytes.substr(0, limit + 1));
        },
        [reply](int status, const std::string& text) {
          reply->status = status;
          reply->text = text;
        });
    // With `drain` false the write stays queued, so a test can look at the moment between reading
    // a chunk and writing it.
    if (drain) executor.drain();
    return reply;
  }
  std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // The values run 3, 10, 17 and so on, and since 7 is odd they pass through all 256 before
  // repeating. Content shifted by a few bytes therefore differs from what was sent.
  static std::string pattern(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + 3) & 255);
    return bytes;
  }

  // Empty while the call is open. A test that starts a second save has to reset it, or it would
  // read the outcome of the first.
  std::optional<bridge::Outcome> answer;
};

TEST_F(ByteRunSaveTest, ChunksFillATemporaryFileThatReplacesTheTargetWhenComplete) {
  auto folder = home.root() / "out";
  auto target = file_with("out/result.bin", "old content");
  const std::size_t chunk = files::kByteRunChunkBytes;
  // Two full chunks and a short one of 5 bytes, so the last chunk is not a special size by chance.
  std::string bytes = pattern(2 * chunk + 5);
  dialogs.answers = {target.string()};
  auto reference = open_run(bytes.size());

  // The first chunk may arrive before the call naming its run: it waits for the dialog.
  auto first = send(reference, 0, bytes.substr(0, chunk));
  // Neither answered nor refused: no call has named the run yet, so there is no target to write
  // to.
  EXPECT_EQ(first->status, 0);
  start_save(reference, "结果.bin");
  EXPECT_EQ(first->status, 200);
  EXPECT_EQ(dialogs.saved.at(0).proposed_name, "结果.bin");
  EXPECT_EQ(send(reference, chunk, bytes.substr(chunk, chunk))->status, 200);
  // Until the last chunk the target keeps its old content, and nothing else shows in the
  // folder: the content is written to a file without a name.
  EXPECT_FALSE(answer);
  EXPECT_EQ(testing::read_file(target), "old content");
  EXPECT_EQ(names_in(folder), std::vector<std::string>{"result.bin"});

  // Nothing announces the end. The run is complete once the announced number of bytes has arrived,
  // and that puts the file in place and answers the call.
  EXPECT_EQ(send(reference, 2 * chunk, bytes.substr(2 * chunk))->status, 200);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->value(), target.string());
  EXPECT_TRUE(testing::read_file(target) == bytes);
  EXPECT_EQ(names_in(folder), std::vector<std::string>{"result.bin"});

  // The reference served its one call.
  auto late = send(reference, 2 * chunk + 5, "x");
  EXPECT_EQ(late->status, 404);
  EXPECT_EQ(late->text, files::kByteRunUnknown);
  EXPECT_FALSE(late->body_read);
  answer.reset();
  start_save(reference);
  EXPECT_EQ(failure(*answer), files::kByteRunUnknown);

  // An empty run needs no chunk.
  dialogs.answers = {(folder / "empty.bin").string()};
  answer.reset();
  // With a size of 0 the run is complete when the call claims it, and the empty file is created
  // all the same.
  start_save(open_run(0));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->value(), (folder / "empty.bin").string());
  EXPECT_EQ(testing::read_file(folder / "empty.bin"), "");
}

TEST_F(ByteRunSaveTest, AChunkIsTakenWhileTheOneBeforeIsWrittenAndALaterWriteFailureFailsTheCall) {
  auto folder = home.root() / "out";
  auto target = file_with("out/kept.bin", "old");
  dialogs.answers = {target.string()};
  // Ten bytes are announced and eight are sent, so the run is still open when its write fails.
  auto reference = open_run(10);
  start_save(reference);

  // The first chunk is answered as soon as it is read: its write waits on a worker. The
  // second is read meanwhile and answered once the first is written.
  auto first = send(reference, 0, pattern(4), true, false);
  EXPECT_EQ(first->status, 200);
  EXPECT_EQ(executor.background.size(), 1u);
  auto second = send(reference, 4, pattern(4), true, false);
  EXPECT_TRUE(second->body_read);
  // Held back until the write before it is done. This keeps a fast sender from piling up content
  // in memory ahead of a slow disk.
  EXPECT_EQ(second->status, 0);

  // The second chunk's write then fails (the file may not grow past 6 bytes): it was already
  // answered, so the call carries the failure, and what was written is removed.
  struct rlimit saved {};
  ::getrlimit(RLIMIT_FSIZE, &saved);
  auto previous = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  // The first chunk ends at byte 4 and fits. The second would end at byte 8, past the limit of 6.
  small.rlim_cur = 6;
  ::setrlimit(RLIMIT_FSIZE, &small);
  // Both writes happen here, while the limit is in force, so the order of these calls matters.
  executor.drain();
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, previous);
  // A 200 says that the chunk was taken, not that it is on disk. The outcome of the call is what
  // counts for the page.
  EXPECT_EQ(second->status, 200);
  ASSERT_TRUE(answer);
  EXPECT_EQ(failure(*answer), "File too large (os error 27)");
  // The failure ended the run, so the two bytes that were missing have nowhere to go.
  EXPECT_EQ(send(reference, 8, pattern(2))->status, 404);
  EXPECT_EQ(testing::read_file(target), "old");
  EXPECT_EQ(names_in(folder), std::vector<std::string>{"kept.bin"});
}

TEST_F(ByteRunSaveTest, TwoChunksUnderWayMayArriveInEitherOrderAThirdIsRefused) {
  auto target = file_with("out/result.bin", "old");
  const std::size_t chunk = files::kByteRunChunkBytes;
  std::string bytes = pattern(3 * chunk + 1);
  // One answer for each of the two saves below.
  dialogs.answers = {target.string(), target.string()};
  auto reference = open_run(bytes.size());
  start_save(reference);

  // The second chunk overtakes the first: it waits, unread, for the first.
  auto second = send(reference, chunk, bytes.substr(chunk, chunk), true, false);
  EXPECT_FALSE(second->body_read);
  auto first = send(reference, 0, bytes.substr(0, chunk), true, false);
  EXPECT_EQ(first->status, 200);
  // Reading the first chunk moves the run to the place where the second begins, which lets that
  // one be read at once, before any write has run.
  EXPECT_TRUE(second->body_read);
  executor.drain();
  EXPECT_EQ(second->status, 200);
  EXPECT_EQ(send(reference, 2 * chunk, bytes.substr(2 * chunk, chunk))->status, 200);
  EXPECT_EQ(send(reference, 3 * chunk, bytes.substr(3 * chunk))->status, 200);
  ASSERT_TRUE(answer);
  EXPECT_TRUE(testing::read_file(target) == bytes);

  // A chunk two places ahead of the next one to read is out of order.
  answer.reset();
  reference = open_run(bytes.size());
  start_save(reference);
  // Refused without a look at its body, and the run ends with it: the open call fails too and does
  // not wait for chunks that could no longer be put in order.
  auto beyond = send(reference, 2 * chunk, bytes.substr(2 * chunk, chunk));
  EXPECT_EQ(beyond->status, 409);
  EXPECT_FALSE(beyond->body_read);
  ASSERT_TRUE(answer);
  EXPECT_EQ(failure(*answer), files::kByteRunOutOfOrder);
  // Still the content of the first save, since the second never got as far as replacing it.
  EXPECT_TRUE(testing::read_file(target) == bytes);
}

TEST_F(ByteRunSaveTest, RefusedChunksWriteNothing) {
  auto folder = home.root() / "out";
  auto target = file_with("out/kept.bin", "old");
  // Each case sends one chunk to a run of 10 bytes. An offset of 4 skips the first four, and 11
  // bytes are one more than announced. `run_fails` tells whether the refusal also ends the run and
  // fails its call.
  struct Case {
    std::string name;
    bool from_main_view;
    std::uint64_t offset;
    std::size_t size;
    int status;
    std::string text;
    bool run_fails;
  } cases[] = {
      {"another view", false, 0, 10, 403, files::kByteRunNotMainView, false},
      {"a skipped chunk", true, 4, 6, 409, files::kByteRunOutOfOrder, true},
      {"more than announced", true, 0, 11, 413, files::kByteRunTooLong, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dialogs.answers = {target.string()};
    answer.reset();
    auto reference = open_run(10);
    start_save(reference);
    auto refused = send(reference, c.offset, pattern(c.size), c.from_main_view);
    EXPECT_EQ(refused->status, c.status);
    EXPECT_EQ(refused->text, c.text);
    if (c.run_fails) {
      ASSERT_TRUE(answer);
      EXPECT_EQ(failure(*answer), c.text);
    } else {
      // A foreign page cannot spoil the main page's run: it goes on.
      EXPECT_FALSE(refused->body_read);
      EXPECT_FALSE(answer);
      EXPECT_EQ(send(reference, 0, pattern(10))->status, 200);
      EXPECT_EQ(answer->value(), target.string());
      // This run was completed to show that it still works, which replaced the target. The old
      // content is put back for the checks that all cases share.
      testing::write_file(target, "old");
    }
    EXPECT_EQ(testing::read_file(target), "old");
    EXPECT_EQ(names_in(folder), std::vector<std::string>{"kept.bin"});
  }
  auto unknown = send("no-such-reference", 0, "x");
  EXPECT_EQ(unknown->status, 404);
  EXPECT_FALSE(unknown->body_read);
}

TEST_F(ByteRunSaveTest, CancelledOrAbandonedRunsLeaveNothingBehind) {
  auto folder = home.root() / "out";
  auto target = file_with("out/kept.bin", "old");

  // The dialog is cancelled while the first chunk waits.
  dialogs.answers = {std::nullopt};
  auto reference = open_run(10);
  // Sent before the call exists, so it is still waiting when the dialog is cancelled.
  auto waiting = send(reference, 0, pattern(4));
  start_save(reference);
  EXPECT_EQ(failure(*answer), "save_cancelled");
  // The waiting chunk has to be answered as well; otherwise its request would stay open with no
  // run left to serve it.
  EXPECT_EQ(waiting->status, 410);

  // The page goes away mid-run, or stops sending.
  using Clock = files::ByteRuns::Clock;
  // Both kinds of ending take the same argument, so one loop can use them. The time is passed in,
  // one second past the idle limit, so the test does not have to wait for it.
  std::function<void(const std::string&)> endings[] = {
      [&](const std::string&) { runs.abandon_all(); },
      [&](const std::string&) { runs.expire_idle(Clock::now() + files::kByteRunIdleLimit + std::chrono::seconds(1)); },
  };
  for (auto& end : endings) {
    dialogs.answers = {target.string()};
    answer.reset();
    reference = open_run(10);
    start_save(reference);
    EXPECT_EQ(send(reference, 0, pattern(4))->status, 200);
    end(reference);
    // The answer is there without another drain: ending the run answers its call at once.
    ASSERT_TRUE(answer);
    EXPECT_EQ(failure(*answer), files::kByteRunAbandoned);
    EXPECT_EQ(send(reference, 4, pattern(6))->status, 404);
    EXPECT_EQ(testing::read_file(target), "old");
    EXPECT_EQ(names_in(folder), std::vector<std::string>{"kept.bin"});
  }

  // A reference that no call ever claimed expires too; one whose dialog is open does not.
  auto unclaimed = open_run(3);
  dialogs.answers = {};
  runs.expire_idle(Clock::now() + files::kByteRunIdleLimit + std::chrono::seconds(1));
  EXPECT_EQ(send(unclaimed, 0, "abc")->status, 404);
  // Expiry also removes the entry, so references that a page opens and forgets do not pile up.
  EXPECT_TRUE(runs.empty());

  // A folder that cannot be written fails with the system's text, as a direct write would.
  dialogs.answers = {(home.root() / "no/such/dir/x.bin").string()};
  answer.reset();
  // No chunk is sent. The staged file is created when the call claims its run, so a folder that
  // does not exist fails the save before any content is transferred.
  start_save(open_run(1));
  EXPECT_EQ(failure(*answer), "No such file or directory (os error 2)");
  EXPECT_TRUE(runs.empty());
}

TEST_F(ByteRunSaveTest, AProcessKilledMidSaveLeavesTheOldFileAndNothingElse) {
  auto folder = home.root() / "out";
  auto target = file_with("out/result.bin", "old content");
  // The child gets its own copy of the fixture, executor and runs included, but works in the same
  // folder, so the parent can inspect what it leaves on disk.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    dialogs.answers = {target.string()};
    auto reference = open_run(10);
    start_save(reference);
    // send() drains the executor, so a 200 here means that four of the ten bytes are written. The
    // child then kills itself with SIGKILL, which runs no cleanup. Any other outcome ends in a
    // different signal, and the parent can tell the two apart.
    bool written = send(reference, 0, pattern(4))->status == 200;
    ::kill(::getpid(), written ? SIGKILL : SIGTERM);
    ::_exit(1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the save did not get under way: " << status;
  EXPECT_EQ(testing::read_file(target), "old content");
  // The staged file had no name, so the system freed it when the process died and nothing has to
  // be swept.
  EXPECT_EQ(names_in(folder), std::vector<std::string>{"result.bin"});
}

// A work saved into a folder beside others: the free name, never one that is taken.
TEST_F(ReplacementFileTest, ANewFileTakesTheFirstFreeNumberedNameAndReplacesNothing) {
  // The number goes before the last ending, so "archive.tar.gz" becomes "archive.tar (2).gz". A
  // name that merely begins or ends with a dot has no ending, and the number goes last. The first
  // gap is used: beside "cat.png" and "cat (3).png" the new file is "cat (2).png".
  struct Case {
    std::vector<std::string> present;
    std::string name, placed;
  } cases[] = {
      {{}, "cat.png", "cat.png"},
      {{"cat.png"}, "cat.png", "cat (2).png"},
      {{"cat.png", "cat (2).png"}, "cat.png", "cat (3).png"},
      {{"cat.png", "cat (3).png"}, "cat.png", "cat (2).png"},
      {{"README"}, "README", "README (2)"},
      {{"archive.tar.gz"}, "archive.tar.gz", "archive.tar (2).gz"},
      {{".hidden"}, ".hidden", ".hidden (2)"},
      {{"notes."}, "notes.", "notes. (2)"},
      {{"曲子.mp3"}, "曲子.mp3", "曲子 (2).mp3"},
  };
  // Both ways of staging must give the same names, because which one is used depends on the file
  // system.
  for (auto staging : {files::ReplacementFile::Staging::unnamed_first, files::ReplacementFile::Staging::named}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name + " beside " + std::to_string(c.present.size()) + " files");
      fs::remove_all(folder);
      fs::create_directories(folder);
      for (const auto& name : c.present) testing::write_file(folder / name, "old " + name);
      auto file = files::ReplacementFile::create_new(folder.string(), c.name, staging);
      ASSERT_TRUE(file.ok()) << file.error();
      ASSERT_TRUE(file->write("new").ok());
      ASSERT_TRUE(file->sync().ok());
      ASSERT_TRUE(file->put_in_place().ok());
      // Asked after put_in_place, since the name is settled there and may differ from the one
      // wished for.
      EXPECT_EQ(file->name(), c.placed);
      EXPECT_EQ(testing::read_file(folder / c.placed), "new");
      for (const auto& name : c.present) EXPECT_EQ(testing::read_file(folder / name), "old " + name);
      EXPECT_EQ(names_in(folder).size(), c.present.size() + 1);  // no staging file left
    }
  }

  // A name taken while the file was written is not overwritten either.
  fs::remove_all(folder);
  fs::create_directories(folder);
  auto file = files::ReplacementFile::create_new(folder.string(), "late.png");
  ASSERT_TRUE(file.ok());
  ASSERT_TRUE(file->write("new").ok());
  // The name was free when the file was created and is taken by now. The check therefore belongs
  // to the moment of placing, and put_in_place has to go on to the next number when it finds the
  // name in use.
  testing::write_file(folder / "late.png", "came meanwhile");
  ASSERT_TRUE(file->put_in_place().ok());
  EXPECT_EQ(testing::read_file(folder / "late.png"), "came meanwhile");
  EXPECT_EQ(testing::read_file(folder / "late (2).png"), "new");

  // A folder in the way counts as taken; a name that is a path is refused.
  fs::create_directories(folder / "shot.png");
  auto beside_folder = files::ReplacementFile::create_new(folder.string(), "shot.png");
  ASSERT_TRUE(beside_folder.ok());
  ASSERT_TRUE(beside_folder->put_in_place().ok());
  EXPECT_EQ(beside_folder->name(), "shot (2).png");
  // Refused here and not shortened: cutting a name to its last part is up to the caller, as the
  // save_into_folder command does below.
  EXPECT_FALSE(files::ReplacementFile::create_new(folder.string(), "../escape.png").ok());
}

TEST_F(ByteRunSaveTest, WorksAreSavedIntoTheChosenFolderOnlyAndNeverOverwrite) {
  auto folder = home.root() / "batch";
  auto existing = file_with("batch/moon.png", "the user's own");
  // Runs one whole save: opens a run of the right size, names it in the call and sends the content
  // as a single chunk. Empty content needs no chunk, since such a run is complete when claimed.
  auto save_into = [&](const std::string& shown, const std::string& name, const std::string& bytes) {
    auto reference = open_run(bytes.size());
    answer.reset();
    dispatcher.call("save_into_folder",
                    json{{"folder", shown}, {"fileName", name}, {"bytes", {{"byteRun", reference}}}}.dump(), {},
                    [this](bridge::Outcome outcome) { answer = std::move(outcome); });
    executor.drain();
    if (!bytes.empty()) send(reference, 0, bytes);
    return reference;
  };

  // Before any folder was chosen, and for any other folder, nothing is written.
  auto refused = save_into(folder.string(), "moon.png", "new");
  ASSERT_TRUE(answer);
  EXPECT_EQ(failure(*answer), files::kFolderNotChosen);
  // A refused call also gives up the run it named, so the content sent afterwards finds none.
  EXPECT_TRUE(runs.empty());
  EXPECT_EQ(names_in(folder), std::vector<std::string>{"moon.png"});

  // A cancelled dialog answers null.
  dialogs.answers = {std::nullopt, folder.string()};
  EXPECT_EQ(call("choose_save_folder").value(), json(nullptr));
  auto shown = call("choose_save_folder");
  ASSERT_TRUE(shown.ok());
  // The answer is the string that later calls must send back as "folder".
  EXPECT_EQ(shown.value(), folder.string());
  EXPECT_EQ(dialogs.chosen.at(1).title, files::kChooseSaveFolderTitle);
  EXPECT_EQ(dialogs.chosen.at(1).start_folder, std::optional<std::string>("/home/user/Downloads"));

  save_into(shown.value().get<std::string>(), "moon.png", "first");
  ASSERT_TRUE(answer);
  // The user's own moon.png holds the plain name, so the first work gets the number 2.
  EXPECT_EQ(answer->value(), (folder / "moon (2).png").string());
  // Written earlier in the same batch counts as taken too; a path in the name is cut to its
  // last part; an empty work is a file too.
  save_into(shown.value().get<std::string>(), "../../moon.png", "second");
  EXPECT_EQ(answer->value(), (folder / "moon (3).png").string());
  save_into(shown.value().get<std::string>(), "", "");
  // An empty name leaves nothing to propose, so the fallback name is used and no error is given.
  EXPECT_EQ(answer->value(), (folder / files::kSaveFallbackName).string());
  EXPECT_EQ(testing::read_file(existing), "the user's own");
  EXPECT_EQ(testing::read_file(folder / "moon (2).png"), "first");
  EXPECT_EQ(testing::read_file(folder / "moon (3).png"), "second");
  EXPECT_EQ(names_in(folder), (std::vector<std::string>{"download.bin", "moon (2).png", "moon (3).png", "moon.png"}));

  // Another spelling of the chosen folder is another folder.
  save_into(folder.string() + "/", "moon.png", "x");
  // The folder is compared as a string, so one more slash is enough to make it a folder nobody
  // chose.
  EXPECT_EQ(failure(*answer), files::kFolderNotChosen);
  // This command takes its bytes as a run. A plain list of numbers, which save_download_file
  // accepts, is refused even for the chosen folder.
  EXPECT_EQ(failure(call("save_into_folder", {{"folder", folder.string()}, {"fileName", "a"}, {"bytes", {1, 2}}})),
            "`bytes` must name a byte transfer");
  EXPECT_TRUE(runs.empty());
}

TEST_F(FileCommandsTest, OpenPathShowsTheFolderItselfOrTheOneHoldingIt) {
  auto folder = home.root() / "shown";
  auto file = file_with("shown/a.txt", "x");
  // An existing folder is its own target; anything else gives the folder part of the path, which
  // is not checked in turn: "relative/dir" is passed on though nothing here creates it. A bare
  // name and an empty path have no folder part and become ".".
  struct Case {
    std::string path, target;
  } cases[] = {
      {folder.string(), folder.string()},
      {file.string(), folder.string()},
      {(folder / "missing.txt").string(), folder.string()},
      {"notes.txt", "."},
      {"", "."},
      {"/", "/"},
      {"/etc-nope", "/"},
      {"relative/dir/file.txt", "relative/dir"},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(call("open_path", {{"path", c.path}}).value().is_null());
    EXPECT_EQ(opener.targets.back(), c.target) << c.path;
  }
  // The opener's own message reaches the page unchanged.
  opener.failure = "No such file or directory (os error 2)";
  EXPECT_EQ(failure(call("open_path", {{"path", file.string()}})), "No such file or directory (os error 2)");
}

TEST(DialogStartFolder, TheWantedFolderElseDownloadsElseHomeNeverTheWorkingDirectory) {
  testing::TempHome temp;
  const std::string home = temp.root().string();
  const std::string downloads = (temp.root() / "Downloads").string();
  const std::string chosen = (temp.root() / "媒体").string();
  const std::string note = (temp.root() / "note.txt").string();
  fs::create_directories(chosen);
  testing::write_file(note, "x");

  // A home without a Downloads folder: the home folder itself.
  EXPECT_EQ(shell::home_downloads_folder(home), std::nullopt);
  EXPECT_EQ(shell::dialog_start_folder(std::nullopt, home), home);
  // The wanted folder exists, so it is used even though this home has no Downloads folder.
  EXPECT_EQ(shell::dialog_start_folder(chosen, home), chosen);

  fs::create_directories(downloads);
  EXPECT_EQ(shell::home_downloads_folder(home), downloads);
  // A wanted folder counts only if it exists and is a folder. The empty string is treated like no
  // wish at all.
  struct Case {
    std::optional<std::string> wanted;
    std::string start;
  };
  const Case cases[] = {
      {std::nullopt, downloads},
      {"", downloads},
      {chosen, chosen},
      // A stored folder that has since gone, or a file, does not send the dialog elsewhere.
      {(temp.root() / "gone").string(), downloads},
      {note, downloads},
  };
  for (const auto& c : cases)
    EXPECT_EQ(shell::dialog_start_folder(c.wanted, home), c.start) << c.wanted.value_or("<none>");
  EXPECT_NE(shell::dialog_start_folder(std::nullopt, home), fs::current_path().string());
}

TEST(XdgOpener, StartsTheOpenerWithTheFolderAndDoesNotWait) {
  testing::TempHome home;
  fs::path record = home.root() / "opened.txt";
  fs::path program = home.root() / "fake-opener";
  // The script writes each argument followed by "|" to a temporary name and then renames it. The
  // record therefore appears complete, and the loop below cannot read it half written.
  testing::write_file(program, "#!/bin/sh\nprintf '%s|' \"$@\" > \"" + record.string() + ".tmp\"\nmv \"" +
                                   record.string() + ".tmp\" \"" + record.string() + "\"\n");
  fs::permissions(program, fs::perms::owner_all);

  gtk::XdgOpener opener(program.string());
  ASSERT_TRUE(opener.open_folder("-odd folder").ok());
  // open_folder returns while the program may still be running, so the record is polled for, up to
  // 200 times 10 ms, about two seconds.
  for (int i = 0; i < 200 && !fs::exists(record); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // A folder starting with "-" gets "./" in front, or the program would take it for an option. The
  // single "|" shows that the blank did not split it into two arguments.
  EXPECT_EQ(testing::read_file(record), "./-odd folder|");

  gtk::XdgOpener missing((home.root() / "no-opener").string());
  auto failed = missing.open_folder("/tmp");
  // Although the opener does not wait for the program to end, a program that cannot be started is
  // still reported to the caller.
  EXPECT_EQ(failed.ok() ? "<ok>" : failed.error(), "No such file or directory (os error 2)");
}

TEST(MediaTypes, FixedRowsThenTheRegistryIgnoringCase) {
  // The ending decides, in upper or lower case, and of several the last one counts. ".png" is a
  // hidden file without an ending and "a." has an empty one, so both get the general type, as does
  // an ending that is not valid UTF-8.
  struct Case {
    const char* file_name;
    const char* media_type;
  } cases[] = {
      {"a.png", "image/png"},
      {"A.PNG", "image/png"},
      {"a.JPG", "image/jpeg"},
      {"a.jpeg", "image/jpeg"},
      {"a.webp", "image/webp"},
      {"a.gif", "image/gif"},
      {"a.bmp", "image/bmp"},
      {"a.heic", "image/heic"},
      {"a.tif", "image/tiff"},
      {"a.TIFF", "image/tiff"},
      {"a.mp4", "video/mp4"},
      {"a.mov", "video/quicktime"},
      {"a.webm", "video/webm"},
      {"a.wav", "audio/wav"},
      {"a.mp3", "audio/mpeg"},
      {"a.flac", "audio/flac"},
      {"a.m4a", "audio/m4a"},
      {"a.ogg", "audio/ogg"},
      {"a.PdF", "application/pdf"},
      {"a.tar.gz", "application/gzip"},
      {"a.json", "application/json"},
      {"a.unknownext", "application/octet-stream"},
      {"noext", "application/octet-stream"},
      {".png", "application/octet-stream"},
      {"a.", "application/octet-stream"},
      {"a.p\xffng", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(files::media_type_for_file_name(c.file_name), c.media_type) << c.file_name;
}

TEST(FileNames, ComponentsAsTheCommandsSeeThem) {
  using files::own_file_name;
  using files::parent_path;
  EXPECT_EQ(own_file_name("a/b.png"), "b.png");
  // A trailing slash or "/." does not change which name is last, while ".." is not a name at all,
  // as the loop below shows.
  EXPECT_EQ(own_file_name("a/b.png/."), "b.png");
  EXPECT_EQ(own_file_name("a//b.png//"), "b.png");
  EXPECT_EQ(own_file_name("b.png"), "b.png");
  for (const char* none : {"", "/", ".", "./", "a/..", ".."}) EXPECT_EQ(own_file_name(none), std::nullopt) << none;
  EXPECT_EQ(files::file_extension(".bashrc"), std::nullopt);
  EXPECT_EQ(files::file_extension("a.b.c"), "c");
  // An empty ending differs from none: "a." has a dot with nothing after it, whereas ".bashrc" has
  // no ending.
  EXPECT_EQ(files::file_extension("a."), "");
  EXPECT_EQ(parent_path("a/b"), "a");
  EXPECT_EQ(parent_path("/a"), "/");
  // Empty text means a name without a folder part, which open_path turns into ".". Nothing at all
  // is the answer for the root and the empty path, which have no parent.
  EXPECT_EQ(parent_path("b"), "");
  // The path is taken as written and ".." is not resolved, so the parent is what stands before it.
  EXPECT_EQ(parent_path("a/b/.."), "a/b");
  EXPECT_EQ(parent_path("/"), std::nullopt);
  EXPECT_EQ(parent_path(""), std::nullopt);
}

TEST(ByteText, CharactersUpToU00FFAreTheBytes) {
  using Bytes = std::vector<std::uint8_t>;
  // Each character stands for one byte, so the seven UTF-8 bytes hold five: the pair C2 80 is
  // U+0080 and gives 0x80, and C3 BF is U+00FF and gives 0xFF. The length is given because of the
  // NUL inside.
  EXPECT_EQ(bridge::bytes_from_byte_text(std::string("a\0\x7f\xc2\x80\xc3\xbf", 7)), (Bytes{'a', 0, 0x7F, 0x80, 0xFF}));
  EXPECT_EQ(bridge::bytes_from_byte_text(""), Bytes{});
  // U+0100 is the first character too large for a byte. A sequence that is cut short and a stray
  // continuation byte are refused in the same way, and no part of the text is returned.
  for (const char* beyond : {"\xc4\x80", "\xe4\xbd\xa0", "\xc3", "\x80"})
    EXPECT_EQ(bridge::bytes_from_byte_text(beyond), std::nullopt) << beyond;
}

TEST(ScriptedDialogs, AnswersInOrderThenCancels) {
  testing::TempHome home;
  fs::path script = home.root() / "answers.json";
  testing::write_file(script, R"(["/tmp/a.png", null, "/tmp/folder"])");
  auto dialogs = shell::ScriptedDialogs::load(script.string());
  ASSERT_TRUE(dialogs.ok()) << dialogs.error();
  std::vector<std::optional<std::string>> answers;
  // One callback for all kinds of dialog, so the list shows that they share a single script and
  // take from it in order.
  auto record = [&](std::optional<std::string> answer) { answers.push_back(answer); };
  dialogs->open_file({"t", {}}, record);
  dialogs->save_file({"x.png", std::nullopt}, record);
  dialogs->choose_folder({"t", std::nullopt}, record);
  // A fourth dialog with three answers in the script: it is cancelled and does not fail.
  dialogs->open_file({"t", {}}, record);
  EXPECT_EQ(answers,
            (std::vector<std::optional<std::string>>{"/tmp/a.png", std::nullopt, "/tmp/folder", std::nullopt}));

  testing::write_file(script, R"({"answers": []})");
  // The script must be a list at its top level. A wrong shape is reported on loading, before any
  // dialog depends on it.
  EXPECT_FALSE(shell::ScriptedDialogs::load(script.string()).ok());
  EXPECT_FALSE(shell::ScriptedDialogs::load((home.root() / "missing.json").string()).ok());
}

}  // namespace
}  // namespace bw
