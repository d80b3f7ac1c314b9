// The self-updater: versions, the update document, minisign signatures made by the
// minisign tool, install and rollback in a temporary tree, and the commands end to end
// against a local update server on 127.0.0.1.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sodium.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "main/app_config.hpp"
#include "test_support.hpp"
#include "updater/install_tree.hpp"
#include "updater/manifest.hpp"
#include "updater/minisign.hpp"
#include "updater/package_target.hpp"
#include "updater/updater.hpp"
#include "updater/updater_commands.hpp"
#include "updater/version.hpp"

namespace bw {
namespace {

using nlohmann::json;
using updater::kUpdateProgressEvent;
using updater::register_updater_commands;
using updater::start_previous_version;
using updater::UpdaterCommandContext;
namespace fs = std::filesystem;

// --- helpers --------------------------------------------------------------------------

void run(const std::string& command) { ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command; }

// The length sodium gives includes the terminating NUL, and the encoder writes that NUL, so the
// buffer has to have room for it before it is cut off. Three bytes, for example, need a buffer of
// 5 and leave 4 characters.
std::string base64(const std::string& bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

// Owns a fresh directory and removes it with everything below it. The removal takes an error code,
// because an exception that leaves a destructor would end the whole test program.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "bw-updater-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A key pair made by the minisign tool, without a password.
struct KeyPair {
  fs::path public_file;
  fs::path secret_file;
  std::string pubkey;  // base64 of the whole public key file, as the build setting holds it

  // -G makes a new pair and -W leaves out the password, so no prompt can block the test. Both
  // files are named after name, which lets one directory hold several pairs, such as "release" and
  // "stranger".
  static KeyPair make(const fs::path& dir, const std::string& name) {
    KeyPair keys{dir / (name + ".pub"), dir / (name + ".key"), {}};
    // run records a failing command as a test failure, but its ASSERT returns only from run
    // itself, so execution goes on here.
    run(std::string(BW_MINISIGN) + " -G -W -p " + keys.public_file.string() + " -s " + keys.secret_file.string());
    keys.pubkey = base64(testing::read_file(keys.public_file));
    return keys;
  }

  // The signature of `file` as the update document carries it: base64 of the .minisig file.
  std::string sign(const fs::path& file, bool legacy = false) const {
    // The signature lies beside the file under a fixed name, so the last call decides what the
    // .minisig file holds. Tests that read this file directly get the latest signature, legacy or
    // not.
    fs::path signature = file.string() + ".minisig";
    // -l asks for the legacy form, which signs the file's content itself; without it the tool
    // signs a hash of the content.
    run(std::string(BW_MINISIGN) + " -S " + (legacy ? "-l " : "") + "-s " + secret_file.string() + " -m " +
        file.string() + " -x " + signature.string());
    return base64(testing::read_file(signature));
  }
};

// A tarball install tree of `version` under `dir`/`name`.
void write_tree(const fs::path& root, const std::string& version, bool with_program = true) {
  // The program is a shell script that prints its version. Tests can therefore start it and see
  // which version ran, and program_version can read the version from the text without starting it.
  fs::create_directories(root / "bin");
  if (with_program) {
    testing::write_file(root / "bin" / "brushwell", "#!/bin/sh\necho " + version + "\n");
    // The owner needs the execute bit, because tests check it on the installed program and also
    // start the program.
    fs::permissions(root / "bin" / "brushwell", fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  }
  // Both values end with a line break, yet a tree found later reports its bundle as "tar" without
  // one.
  testing::write_file(root / updater::kInstallInfoDir / "bundle", "tar\n");
  testing::write_file(root / updater::kInstallInfoDir / "version", version + "\n");
}

// A package: a .tar.gz whose one folder is an install tree of `version`.
fs::path make_package(const fs::path& dir, const std::string& version, bool with_program = true) {
  // With -C the names in the archive start at brushwell-client, so the archive has exactly one top
  // folder and the path of the temporary directory stays out of it.
  fs::path source = dir / ("src-" + version);
  write_tree(source / "brushwell-client", version, with_program);
  fs::path package = dir / ("brushwell-client-" + version + "-linux-x86_64.tar.gz");
  run("tar -czf " + package.string() + " -C " + source.string() + " brushwell-client");
  return package;
}

// The first bytes of an ELF executable: enough for the kernel, and for the updater, to tell
// which computers it is built for.
std::string elf_header(unsigned char word_class, std::uint16_t machine) {
  // 64 bytes is the size of a 64-bit ELF header. Fields that are not set below stay zero, so this
  // can be recognised as a program for some computer but cannot run.
  std::string header(64, '\0');
  // The literal is in two parts because a hexadecimal escape takes in every hexadecimal digit
  // after it: E is one, so "\x7fELF" would not begin with the byte 7f.
  header.replace(0, 4,
                 "\x7f"
                 "ELF");
  // Class 1 means 32-bit and class 2 means 64-bit.
  header[4] = static_cast<char>(word_class);
  header[5] = 1;   // little-endian
  header[6] = 1;   // version
  header[16] = 2;  // an executable
  // The machine number is stored with its low byte first: 183 is 0x00b7 and becomes b7 00.
  header[18] = static_cast<char>(machine & 0xff);
  header[19] = static_cast<char>(machine >> 8);
  return header;
}

// A package whose program is `program` (made executable) and whose install information
// names `target` (none: no target file, as packages made before it existed).
fs::path make_package_for(const fs::path& dir, const std::string& version, const std::string& program,
                          const std::optional<std::string>& target) {
  // The counter gives each package a folder and an archive name of its own, since one test builds
  // several packages of the same version in the same directory.
  static int made = 0;
  std::string name = "for-" + std::to_string(++made);
  fs::path tree = dir / name / "brushwell-client";
  write_tree(tree, version);
  // Replaces the script that write_tree has just written. Truncating an existing file keeps its
  // mode, so the new program is executable too.
  testing::write_file(tree / "bin" / "brushwell", program);
  if (target) testing::write_file(tree / updater::kInstallInfoDir / updater::kTargetFile, *target + "\n");
  fs::path package = dir / (name + ".tar.gz");
  run("tar -czf " + package.string() + " -C " + (dir / name).string() + " brushwell-client");
  return package;
}

// Takes what follows the last space and drops the final line break. For version 1.4.0 the script
// has 21 bytes and its last space is at 14, so 21 - 14 - 2 = 5 characters are taken from position
// 15. It works only for the scripts of write_tree, not for binary programs.
std::string program_version(const fs::path& root) {
  std::string text = testing::read_file(root / "bin" / "brushwell");
  return text.substr(text.rfind(' ') + 1, text.size() - text.rfind(' ') - 2);
}

// Sorted, because a directory iterator promises no order. Names that begin with a dot are listed
// too, so a staging folder left behind makes the comparisons fail.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// --- versions -------------------------------------------------------------------------

TEST(UpdaterVersion, OrdersBySemanticVersionPrecedence) {
  // order is the expected sign of a against b. The rows cover parts compared as numbers (1.3.10 is
  // above 1.3.9), a pre-release below its release, fewer pre-release identifiers below more,
  // numeric identifiers below words, and build data that does not count.
  struct Case {
    const char* a;
    const char* b;
    int order;
  } cases[] = {
      {"1.4.0", "1.3.2", 1},
      {"1.3.2", "1.3.2", 0},
      {"1.3.10", "1.3.9", 1},
      {"2.0.0", "1.99.99", 1},
      {"1.4.0-rc.1", "1.4.0", -1},
      {"1.4.0-rc.1", "1.3.2", 1},
      {"1.4.0-alpha", "1.4.0-alpha.1", -1},
      {"1.4.0-alpha.2", "1.4.0-alpha.10", -1},
      {"1.4.0-2", "1.4.0-alpha", -1},
      {"1.4.0-beta", "1.4.0-alpha", 1},
      {"1.3.2+build.7", "1.3.2", 0},
  };
  for (const auto& c : cases) {
    auto a = updater::Version::parse(c.a);
    auto b = updater::Version::parse(c.b);
    ASSERT_TRUE(a && b) << c.a << " / " << c.b;
    int order = updater::compare(*a, *b);
    // Only the sign of the result matters, and the two comparisons reduce it to 1, 0 or -1. For
    // 1.4.0-rc.1 against 1.4.0 this is 0 - 1 = -1.
    EXPECT_EQ((order > 0) - (order < 0), c.order) << c.a << " vs " << c.b;
  }
}

TEST(UpdaterVersion, RejectsTextsThatAreNoSemanticVersion) {
  // The refused texts include leading zeros, empty identifiers, a space in front, a "v" in front
  // and an oversized major number, which must not wrap around to a small one.
  for (const char* text : {"", "1.4", "1.4.0.1", "v1.4.0", "01.4.0", "1.4.x", "1.4.0-", "1.4.0-rc..1", "1.4.0-01",
                           "1.4.0+", " 1.4.0", "99999999999999999999.0.0"}) {
    auto version = updater::Version::parse(text);
    ASSERT_FALSE(version) << text;
    // rfind with start position 0 can match only at the very beginning, so this asks for a prefix
    // and leaves the explanation behind it open.
    EXPECT_EQ(version.error().rfind("invalid semantic version `" + std::string(text) + "`", 0), 0u) << version.error();
  }
}

// --- the update document ----------------------------------------------------------------

TEST(UpdaterDocument, PicksTheBundleEntryThenTheGeneralOneWithTheExactTexts) {
  // The entries have different addresses, so the url of the chosen release is enough to show which
  // entry was picked.
  const json entry_tar = {{"url", "https://u.example/tar.tar.gz"}, {"signature", "sig-tar"}};
  const json entry_any = {{"url", "https://u.example/any.tar.gz"}, {"signature", "sig-any"}};
  const json entry_arm = {{"url", "https://u.example/arm.tar.gz"}, {"signature", "sig-arm"}};
  // unknown holds no value. It stands for a program whose bundle is not known, for which only the
  // general key is looked up.
  const std::optional<std::string> tar = std::string("tar"), unknown;
  struct Case {
    const char* name;
    json platforms;
    std::optional<std::string> bundle;
    std::string expected;  // the chosen url, or the failure text
  } cases[] = {
      {"bundle entry first",
       {{"linux-x86_64", entry_any}, {"linux-x86_64-tar", entry_tar}},
       tar,
       "https://u.example/tar.tar.gz"},
      {"general entry as fallback", {{"linux-x86_64", entry_any}}, tar, "https://u.example/any.tar.gz"},
      {"unknown bundle tries only the general key",
       {{"linux-x86_64", entry_any}, {"linux-x86_64-tar", entry_tar}},
       unknown,
       "https://u.example/any.tar.gz"},
      {"none of two keys",
       {{"linux-aarch64", entry_arm}, {"darwin-x86_64-app", entry_arm}},
       tar,
       "None of the fallback platforms `[\"linux-x86_64-tar\", \"linux-x86_64\"]` were found in the response "
       "`platforms` object"},
      {"the one key missing",
       {{"linux-x86_64-tar", entry_tar}},
       unknown,
       "the platform `linux-x86_64` was not found in the response `platforms` object"},
      {"empty platforms", json::object(), tar,
       "None of the fallback platforms `[\"linux-x86_64-tar\", \"linux-x86_64\"]` were found in the response "
       "`platforms` object"},
      {"entry without url",
       {{"linux-x86_64", {{"signature", "s"}}}},
       tar,
       "the `url` field was not set on the updater response"},
      {"entry without signature",
       {{"linux-x86_64", {{"url", "https://u.example/a"}}}},
       tar,
       "the `signature` field was not set on the updater response"},
  };
  for (const auto& c : cases) {
    json document = {{"version", "1.4.0"},
                     {"notes", "n"},
                     {"pub_date", "2024-03-05T06:07:09Z"},
                     {"platforms", c.platforms}};
    // Parsing has to succeed for every row, even where an entry lacks its url or signature. Such
    // gaps inside platforms are reported only when the entry is selected.
    auto parsed = updater::parse_update_document(document.dump());
    ASSERT_TRUE(parsed) << c.name << ": " << parsed.error();
    auto release = updater::select_release(*parsed, updater::Target{"linux", "x86_64", c.bundle});
    EXPECT_EQ(release ? release->url : release.error(), c.expected) << c.name;
  }
}

TEST(UpdaterDocument, ReadsTopLevelReleasesAndRejectsBrokenDocuments) {
  auto whole =
      updater::parse_update_document(R"({"version":"1.4.0","url":"https://u.example/p.tar.gz","signature":"sig"})");
  // Without platforms the document describes one release at its top level, and notes and pub_date
  // may be left out.
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_EQ(whole->version_text, "1.4.0");
  EXPECT_FALSE(whole->notes);
  EXPECT_FALSE(whole->pub_date);
  auto release = updater::select_release(*whole, updater::Target{"linux", "x86_64", std::nullopt});
  ASSERT_TRUE(release) << release.error();
  EXPECT_EQ(release->signature, "sig");

  // Gaps at the top level are reported by the parser already, unlike those inside platforms. The
  // rows also fix the order and the meaning of the checks: with url and signature both missing the
  // url is named, and an empty url counts as missing.
  struct Case {
    const char* document;
    std::string error;
  } cases[] = {
      {R"({"version":"1.4.0"})", "the `url` field was not set on the updater response"},
      {R"({"version":"1.4.0","signature":"s"})", "the `url` field was not set on the updater response"},
      {R"({"version":"1.4.0","url":"https://u.example/p"})",
       "the `signature` field was not set on the updater response"},
      {R"({"version":"1.4.0","url":"","signature":"s"})", "the `url` field was not set on the updater response"},
      {R"({"url":"https://u.example/p","signature":"s"})", "the `version` field was not set on the updater response"},
      {R"({"version":"latest","url":"https://u.example/p","signature":"s"})",
       "invalid semantic version `latest`: expected MAJOR.MINOR.PATCH"},
      {R"({"version":"1.4.0","url":"file:///etc/passwd","signature":"s"})",
       "the `url` field of the updater response is not an http or https address: file:///etc/passwd"},
      {R"({"version":"1.4.0","notes":7,"url":"https://u.example/p","signature":"s"})",
       "the `notes` field of the updater response is not a text"},
      {R"({"version":"1.4.0","platforms":[]})", "the `platforms` field of the updater response is not an object"},
      {R"(["1.4.0"])", "the updater response is not a JSON object"},
      {"<html>502</html>", "the updater response is not valid JSON (byte 1)"},
      {R"({"version":"1.4.0","size":1e999})", "the updater response is not valid JSON (a number is out of range)"},
  };
  for (const auto& c : cases) {
    auto parsed = updater::parse_update_document(c.document);
    ASSERT_FALSE(parsed) << c.document;
    EXPECT_EQ(parsed.error(), c.error);
  }
}

// --- signatures -----------------------------------------------------------------------

class SignatureTest : public ::testing::Test {
 protected:
  SignatureTest() {
    package = dir.path() / "package.tar.gz";
    other = dir.path() / "other.tar.gz";
    // The package has 200,003 bytes. The odd length cannot be divided evenly into blocks of 1024
    // or 4096 bytes, so reading it in such blocks ends with a short one.
    testing::write_file(package, std::string(200000, 'p') + "end");
    testing::write_file(other, "another file");
  }

  // Reads the key, then the signature, then checks the file, and passes on the first failure. An
  // error can come from any of the three steps, so tests that expect a refusal compare its text.
  Result<void> verify(const fs::path& file, const std::string& signature, const std::string& pubkey) {
    auto key = updater::parse_public_key(pubkey);
    if (!key) return key.failure();
    auto parsed = updater::parse_signature(signature);
    if (!parsed) return parsed.failure();
    return updater::verify_file(file, *parsed, *key);
  }

  TempDir dir;
  // The initialiser uses dir, so dir has to stay declared above it. Both are ready before the
  // constructor's body runs.
  KeyPair keys = KeyPair::make(dir.path(), "release");
  fs::path package;
  fs::path other;
};

TEST_F(SignatureTest, PrehashedAndLegacySignaturesVerifyWithEitherKeyForm) {
  std::string prehashed = keys.sign(package);
  EXPECT_EQ(updater::parse_signature(prehashed)->prehashed, true);
  std::string legacy = keys.sign(package, /*legacy=*/true);
  EXPECT_EQ(updater::parse_signature(legacy)->prehashed, false);
  // The key line alone, as `minisign -P` takes it.
  std::string text = testing::read_file(keys.public_file);
  // The public key file has a comment line and then the key line. These two steps cut out the
  // second line without its line break.
  std::string key_line = text.substr(text.find('\n') + 1);
  key_line = key_line.substr(0, key_line.find('\n'));

  // Two forms of the key and two kinds of signature make four pairings, and each of them has to
  // verify.
  for (const auto& pubkey : {keys.pubkey, key_line}) {
    for (const auto& signature : {prehashed, legacy}) {
      auto verified = verify(package, signature, pubkey);
      EXPECT_TRUE(verified) << verified.error();
    }
  }
  // The signature file's own text is read as well as its base64 text.
  auto raw = verify(package, testing::read_file(package.string() + ".minisig"), keys.pubkey);
  EXPECT_TRUE(raw) << raw.error();
}

TEST_F(SignatureTest, AlteredTruncatedForeignOrWronglyKeyedPackagesFail) {
  // One text covers a changed, a shortened and a swapped file, because a failed signature check
  // cannot tell them apart. Only a differing key id gets a message of its own.
  const std::string mismatch =
      "the update's signature does not match the downloaded package: the package was altered or cut short, or the "
      "signature belongs to another file";
  KeyPair stranger = KeyPair::make(dir.path(), "stranger");
  for (bool legacy : {false, true}) {
    std::string signature = keys.sign(package, legacy);
    std::string content = testing::read_file(package);

    fs::path tampered = dir.path() / "tampered";
    std::string altered = content;
    // One flipped bit leaves the length as it was, so nothing but the signature can give the
    // change away.
    altered[1000] ^= 0x01;
    testing::write_file(tampered, altered);
    EXPECT_EQ(verify(tampered, signature, keys.pubkey).error(), mismatch) << legacy;

    fs::path truncated = dir.path() / "truncated";
    testing::write_file(truncated, content.substr(0, content.size() - 100));
    EXPECT_EQ(verify(truncated, signature, keys.pubkey).error(), mismatch) << legacy;

    EXPECT_EQ(verify(other, signature, keys.pubkey).error(), mismatch) << legacy;

    auto wrong_key = verify(package, signature, stranger.pubkey);
    EXPECT_EQ(wrong_key.error().rfind("the update was signed with another key (key id ", 0), 0u) << wrong_key.error();
  }
  // A stranger's signature under the right key id is refused as well.
  std::string forged = stranger.sign(package);
  auto real = updater::parse_signature(keys.sign(package));
  auto fake = updater::parse_signature(forged);
  ASSERT_TRUE(real && fake);
  // With the real key id copied in, the stranger's signature gets past the comparison of ids, and
  // the refusal has to come from the signature check itself. The id is only a label that anyone
  // can write.
  fake->key_id = real->key_id;
  EXPECT_EQ(updater::verify_file(package, *fake, *updater::parse_public_key(keys.pubkey)).error(), mismatch);

  // A legacy signature is checked block by block: the same signature with S + L (the group
  // order) or another R must still fail.
  auto legacy = updater::parse_signature(keys.sign(package, /*legacy=*/true));
  ASSERT_TRUE(legacy);
  const auto key = *updater::parse_public_key(keys.pubkey);
  // The unchanged signature has to verify first; otherwise the two refusals below would prove
  // nothing about the changes made there.
  ASSERT_TRUE(updater::verify_file(package, *legacy, key));
  // The lowest byte comes first, as it does for S inside a signature, so the addition can begin at
  // index 0.
  static const std::uint8_t order[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                         0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                                         0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};
  updater::Signature malleated = *legacy;
  unsigned carry = 0;
  // S is the second half of the 64 bytes. Adding L gives another number with the same value modulo
  // L, which a verifier would accept if it did not insist on S being below L. Each step keeps the
  // low eight bits and carries the rest: 0xf0 + 0xed = 0x1dd leaves 0xdd and carries 1. Both
  // numbers are below 2^253, so the sum fits into the 32 bytes.
  for (std::size_t i = 0; i < 32; ++i) {
    unsigned sum = malleated.signature[32 + i] + order[i] + carry;
    malleated.signature[32 + i] = static_cast<std::uint8_t>(sum);
    carry = sum >> 8;
  }
  EXPECT_EQ(updater::verify_file(package, malleated, key).error(), mismatch);
  updater::Signature other_r = *legacy;
  other_r.signature[0] ^= 0x01;
  EXPECT_EQ(updater::verify_file(package, other_r, key).error(), mismatch);
}

TEST_F(SignatureTest, AnAlteredTrustedCommentFails) {
  keys.sign(package);
  std::string text = testing::read_file(package.string() + ".minisig");
  // Points just behind the label, where the comment's own text begins. The line break is part of
  // the search because the first line, "untrusted comment: ", contains the same words after "un".
  std::size_t at = text.find("\ntrusted comment: ") + std::string("\ntrusted comment: ").size();
  text.insert(at, "x");
  auto verified = verify(package, base64(text), keys.pubkey);
  // The package and its own signature still match here. The file's second signature, which also
  // covers the trusted comment, is the one that no longer fits.
  EXPECT_EQ(verified.error(), "the trusted comment of the update's signature was altered");
}

TEST(UpdaterKeys, UnreadableKeysAndSignaturesHaveClearTexts) {
  EXPECT_EQ(updater::parse_public_key("").error(), "no updater public key is configured");
  EXPECT_EQ(updater::parse_public_key("not base64!").error(), "the updater public key is not valid base64");
  // AAAA is valid base64 but far too short for a key, so this error differs from the one for text
  // that is not base64 at all.
  EXPECT_EQ(updater::parse_public_key(base64("untrusted comment: x\nAAAA\n")).error(),
            "the updater public key is not a minisign public key");
  EXPECT_EQ(updater::parse_signature("###").error(),
            "the update's signature cannot be read: it is neither base64 text nor a minisign signature");
  EXPECT_EQ(updater::parse_signature(base64("untrusted comment: x\nAAAA\n")).error(),
            "the update's signature cannot be read: it is not a minisign signature");
}

// --- addresses ------------------------------------------------------------------------

TEST(UpdaterAddresses, HttpsOrPlainHttpOnlyForThisComputer) {
  // The refusals share this ending, and each place puts its own subject in front: the url field,
  // the endpoint or the package address.
  const std::string https_only =
      " is not an https address (plain http is accepted only for localhost, 127.0.0.0/8 and ::1)";
  struct Case {
    const char* url;
    bool accepted;
  } cases[] = {
      {"https://u.example/p.tar.gz", true},
      {"http://localhost:8787/updates/p.tar.gz", true},
      {"http://LocalHost/p", true},
      {"http://127.0.0.1:8787/p", true},
      {"http://127.201.3.4/p", true},
      {"http://[::1]:8787/p", true},
      {"http://u.example/p.tar.gz", false},
      {"http://128.0.0.1/p", false},
      {"http://10.0.0.1/p", false},
      {"http://127.0.0.1.u.example/p", false},
      {"http://localhost.u.example/p", false},
      {"http://[::2]/p", false},
      {"http://[::ffff:127.0.0.1]/p", false},
      {"http://127.0.0.1@u.example/p", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(updater::is_acceptable_update_url(c.url), c.accepted);
    // The same address also goes through the document parser, which has to come to the same
    // verdict as the function alone.
    auto document =
        updater::parse_update_document(json({{"version", "1.4.0"}, {"url", c.url}, {"signature", "s"}}).dump());
    if (c.accepted) {
      EXPECT_TRUE(document) << document.error();
    } else {
      ASSERT_FALSE(document);
      EXPECT_EQ(document.error(), "the `url` field of the updater response" + https_only + ": " + c.url);
    }
  }

  // The endpoint and the download refuse such addresses before any transfer.
  updater::Settings settings;
  settings.endpoint = "http://u.example/updates/latest.json";
  settings.current_version = "1.3.2";
  EXPECT_EQ(updater::check_for_update(settings, 1000).error(),
            "the update endpoint http://u.example/updates/latest.json" + https_only);
  TempDir dir;
  // The first download event would set this flag; that it stays false shows that the download did
  // not begin.
  bool started = false;
  auto downloaded = updater::download_to_file("http://u.example/p.tar.gz", dir.path() / "p",
                                              [&](const updater::DownloadEvent&) { started = true; });
  EXPECT_EQ(downloaded.error(), "the update package address http://u.example/p.tar.gz" + https_only);
  EXPECT_FALSE(started);
}

// --- install and rollback -------------------------------------------------------------

class InstallTest : public ::testing::Test {
 protected:
  InstallTest() {
    // The folder apps holds nothing but the tree, so a test can list it to see what an install
    // leaves beside the tree.
    root = dir.path() / "apps" / "brushwell-client";
    write_tree(root, "1.3.2");
    auto found = updater::find_install_tree(root / "bin" / "brushwell");
    // The ASSERT macros cannot be used in a constructor, because they return from the function.
    // The result is therefore tested once more before it is read.
    EXPECT_TRUE(found);
    if (found) tree = *found;
  }

  // Installs `package` as `version` the way the updater does once the signature verified.
  Result<fs::path> install(const fs::path& package, const std::string& version) {
    // The staging object lives only as long as this function, and its folder goes away with it,
    // after a failure as well as after a success. The archive is copied into that folder, as a
    // download would be placed there.
    auto staging = updater::Staging::create(tree);
    if (!staging) return staging.failure();
    fs::copy_file(package, staging->dir() / "package.tar.gz");
    return updater::install_archive(tree, *staging, staging->dir() / "package.tar.gz", version);
  }

  TempDir dir;
  fs::path root;
  updater::InstallTree tree;
};

TEST_F(InstallTest, FindsTheTreeOnlyBesideItsInstallInformation) {
  EXPECT_EQ(tree.root, root);
  // The program's path is kept relative to the root, whereas the root is a full path.
  EXPECT_EQ(tree.executable, fs::path("bin/brushwell"));
  EXPECT_EQ(tree.bundle, "tar");
  // The more specific key comes first. The expected names hold for a test run on x86_64 Linux.
  EXPECT_EQ(updater::Target::current(tree.bundle).keys(),
            (std::vector<std::string>{"linux-x86_64-tar", "linux-x86_64"}));
  // A development build runs from its build folder: no tree, so only the general key.
  testing::write_file(dir.path() / "build" / "host" / "brushwell", "");
  EXPECT_FALSE(updater::find_install_tree(dir.path() / "build" / "host" / "brushwell"));
  // This program lies in a bin folder as it would in a tree, but there is no install information
  // beside it, and that alone decides.
  testing::write_file(dir.path() / "bare" / "bin" / "brushwell", "");
  EXPECT_FALSE(updater::find_install_tree(dir.path() / "bare" / "bin" / "brushwell"));
  EXPECT_EQ(updater::Target::current(std::nullopt).keys(), std::vector<std::string>{"linux-x86_64"});
}

TEST_F(InstallTest, SwapsTheNewTreeInAndKeepsThePrevious) {
  auto installed = install(make_package(dir.path(), "1.4.0"), "1.4.0");
  ASSERT_TRUE(installed) << installed.error();
  // The new tree takes over the old path, so the program to start next is found under the same
  // name as before.
  EXPECT_EQ(*installed, root / "bin" / "brushwell");
  EXPECT_EQ(program_version(root), "1.4.0");
  EXPECT_EQ(program_version(tree.previous()), "1.3.2");
  // The execute bit has to survive packing and unpacking.
  EXPECT_TRUE(::access(installed->c_str(), X_OK) == 0);
  // Nothing else is left beside the tree.
  EXPECT_EQ(names_in(root.parent_path()), (std::vector<std::string>{"brushwell-client", "brushwell-client.previous"}));

  // A later update replaces the kept version with the one it replaces.
  ASSERT_TRUE(install(make_package(dir.path(), "1.5.0"), "1.5.0"));
  EXPECT_EQ(program_version(root), "1.5.0");
  EXPECT_EQ(program_version(tree.previous()), "1.4.0");
  EXPECT_EQ(names_in(root.parent_path()), (std::vector<std::string>{"brushwell-client", "brushwell-client.previous"}));
}

TEST_F(InstallTest, PackagesThatAreNoInstallTreeLeaveTheTreeUntouched) {
  fs::path not_gzip = dir.path() / "not-gzip.tar.gz";
  testing::write_file(not_gzip, "plain text");
  fs::path two_folders = dir.path() / "two.tar.gz";
  // Each of the two folders is a complete install tree; only their number is wrong.
  write_tree(dir.path() / "two" / "a", "1.4.0");
  write_tree(dir.path() / "two" / "b", "1.4.0");
  run("tar -czf " + two_folders.string() + " -C " + (dir.path() / "two").string() + " a b");
  // The first row offers 1.5.0 while the package holds 1.4.0: a good package under a wrong
  // announcement must not be installed. The second has everything but the program.
  struct Case {
    fs::path package;
    std::string version;
    std::string error;
  } cases[] = {
      {make_package(dir.path(), "1.4.0"), "1.5.0",
       "the update package holds version 1.4.0, not the offered version 1.5.0"},
      {make_package(dir.path(), "1.6.0", /*with_program=*/false), "1.6.0",
       "the update package does not hold the program bin/brushwell"},
      {two_folders, "1.4.0", "the update package does not hold one install tree"},
      {not_gzip, "1.4.0", "the update package cannot be unpacked: "},
  };
  for (const auto& c : cases) {
    auto installed = install(c.package, c.version);
    ASSERT_FALSE(installed) << c.package;
    // Only the beginning is compared, because the error for a file that is no archive goes on
    // after the colon with a text that is not fixed here.
    EXPECT_EQ(installed.error().substr(0, c.error.size()), c.error);
    EXPECT_EQ(program_version(root), "1.3.2");
    // The list rules out a staging folder and also a .previous folder, which would mean that a
    // swap had begun.
    EXPECT_EQ(names_in(root.parent_path()), std::vector<std::string>{"brushwell-client"});
  }
}

// Signed and announced under this machine's key, yet built for other computers: refused
// before the swap, whether the package names its target or only its program shows it.
TEST_F(InstallTest, PackagesForOtherComputersAreRefusedBeforeTheSwap) {
  const std::string script = "#!/bin/sh\necho 1.4.0\n";
  const std::string here = "linux-x86_64";
  // No target leaves only the program's header to judge by, while an empty target file is a
  // statement of its own and is refused. elf_header(2, 183) makes a 64-bit aarch64 program and
  // elf_header(1, 3) a 32-bit i386 one. The rows that install use /bin/true, a real program of the
  // computer the test runs on.
  struct Case {
    const char* name;
    std::string program;
    std::optional<std::string> target;
    std::string error;  // empty: installed
  } cases[] = {
      {"names another architecture", script, "linux-aarch64",
       "the update package is built for linux-aarch64, not for this computer (linux-x86_64)"},
      {"names another system", script, "darwin-x86_64",
       "the update package is built for darwin-x86_64, not for this computer (linux-x86_64)"},
      {"names nothing", script, "", "the update package is built for (nothing), not for this computer (linux-x86_64)"},
      {"program of another architecture, no target file", elf_header(2, 183), std::nullopt,
       "the update package's program bin/brushwell is built for 64-bit aarch64, not for this computer (64-bit "
       "x86_64)"},
      {"32-bit program under the right target", elf_header(1, 3), here,
       "the update package's program bin/brushwell is built for 32-bit i386, not for this computer (64-bit x86_64)"},
      {"no program at all", "MZ\x90\x00 a program of another system", here,
       "the update package's program bin/brushwell is not a program this computer can run"},
      {"this computer's program, no target file (an earlier package)", testing::read_file("/bin/true"), std::nullopt,
       ""},
      {"this computer's program and target", testing::read_file("/bin/true"), here, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto installed = install(make_package_for(dir.path(), "1.4.0", c.program, c.target), "1.4.0");
    if (c.error.empty()) {
      ASSERT_TRUE(installed) << installed.error();
      // Undoes the install by hand: the new tree is deleted and the kept one gets its old name
      // back. The two checks below then hold for installed and refused rows alike, and the next
      // row starts from 1.3.2.
      fs::remove_all(root);
      fs::rename(tree.previous(), root);
    } else {
      ASSERT_FALSE(installed);
      EXPECT_EQ(installed.error(), c.error);
    }
    EXPECT_EQ(program_version(root), "1.3.2");
    EXPECT_EQ(names_in(root.parent_path()), std::vector<std::string>{"brushwell-client"});
  }
}

TEST_F(InstallTest, SystemPackagesAndUnwritableTreesCannotReplaceThemselves) {
  // Only the bundle differs from the real tree. The folder is the same and can be written, as the
  // check of tree below shows, so the refusal rests on the bundle alone.
  updater::InstallTree system_tree = tree;
  system_tree.bundle = "deb";
  EXPECT_EQ(updater::check_can_install(system_tree).error(),
            "Brushwell was installed by the system's package manager (deb) and cannot replace itself; install the "
            "update with the package manager");
  EXPECT_TRUE(updater::check_can_install(tree));

  // A tree another user owns: the superuser checks it as "nobody", in a child process.
  fs::permissions(root.parent_path(), fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                          fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  // mkdtemp lets only the owner into the directory. The other user has to be able to pass through
  // it, or the check would fail for a different reason.
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
  // The child has its own memory, so its answer comes back through a pipe. Changing the user in
  // the test process itself could not be undone.
  int channel[2];
  ASSERT_EQ(::pipe(channel), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(channel[0]);
    // The superuser may write whatever the mode bits say, so the child gives up that right first.
    // The group has to change before the user, because after setuid the right to change it is
    // gone. Exit status 2 makes the parent's check fail if either step did not work; an ordinary
    // user skips both.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
    std::string text = updater::check_can_install(tree).error();
    (void)!::write(channel[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(channel[1]);
  std::string refused;
  char buffer[512];
  // read returns 0 only when every copy of the write end is closed. The parent has closed its own
  // copy above, so the loop ends when the child exits.
  for (ssize_t got; (got = ::read(channel[0], buffer, sizeof buffer)) > 0;) refused.append(buffer, got);
  ::close(channel[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  // Has to come before the ASSERT below, which would leave the test with a folder that its owner
  // cannot write to, and the clean-up could then not empty it.
  fs::permissions(root.parent_path(), fs::perms::owner_all);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(refused.rfind("Brushwell cannot install the update because the folder " + root.parent_path().string() +
                              " is not writable: Permission denied",
                          0),
            0u)
      << refused;
}

TEST_F(InstallTest, LeftOversOfAnInterruptedInstallAreCleanedUp) {
  // The name is built like that of a real staging folder, with the tree's name between a dot and
  // ".update-". Nothing holds it, so creating a new one removes it.
  fs::path stale = root.parent_path() / ".brushwell-client.update-abc123";
  testing::write_file(stale / "package.tar.gz", "half");
  {
    auto staging = updater::Staging::create(tree);
    ASSERT_TRUE(staging);
    EXPECT_FALSE(fs::exists(stale));
    // A second installer leaves a folder in use alone.
    auto second = updater::Staging::create(tree);
    ASSERT_TRUE(second);
    EXPECT_TRUE(fs::exists(staging->dir()));
  }
  // Both staging objects have gone out of scope, and their folders have gone with them.
  EXPECT_EQ(names_in(root.parent_path()), std::vector<std::string>{"brushwell-client"});
}

// --- the commands against a local update server -----------------------------------------

class UpdateServer {
 public:
  // BeforeHead holds back the whole answer, while MidBody sends the head and the first 100 bytes.
  // A client has to notice the stall in both phases.
  enum class Stall { None, BeforeHead, MidBody };

  // Serves the update document and the packages from a thread of its own, with answers that the
  // test can change between requests. Tests and handlers share these settings across threads, so
  // both take mutex_. The fixed addresses are registered before the pattern for files, because the
  // first match wins and the pattern would take them too.
  UpdateServer() {
    // base() is called when a request arrives and not here, since the port is known only after
    // binding.
    server_.Get("/updates/moved", [this](const httplib::Request&, httplib::Response& response) {
      response.set_redirect(base() + "/latest.json");
    });
    server_.Get("/updates/latest.json", [this](const httplib::Request&, httplib::Response& response) {
      std::lock_guard lock(mutex_);
      // The mutex stays locked during the pause, so a test that changes a setting meanwhile waits
      // until the pause is over.
      if (document_delay_.count()) std::this_thread::sleep_for(document_delay_);
      response.status = document_status_;
      response.set_content(document_, "application/json");
    });
    server_.Get(R"(/updates/([^/]+))", [this](const httplib::Request& request, httplib::Response& response) {
      // A unique_lock, because waiting for the release has to give the mutex back. Without that, a
      // stalled answer would block later requests and each change of a setting.
      std::unique_lock lock(mutex_);
      // Counts requests for unknown names too, so a count of 0 proves that no package was asked
      // for at all.
      ++file_requests_;
      auto file = files_.find(request.matches[1]);
      if (file == files_.end()) {
        response.status = 404;
        return;
      }
      if (stall_ == Stall::BeforeHead) {
        wait_for_release(lock);
        return;
      }
      if (stall_ == Stall::MidBody) {
        // Announces the whole length, sends a little and then nothing more.
        std::string head = file->second.substr(0, 100);
        response.set_content_provider(file->second.size(), "application/gzip",
                                      [this, head](size_t offset, size_t, httplib::DataSink& sink) {
                                        if (offset == 0) sink.write(head.data(), head.size());
                                        // This runs after the handler has returned and its lock is
                                        // gone, so it takes the mutex itself. For the same reason
                                        // head is captured as a copy. Returning false breaks the
                                        // answer off.
                                        std::unique_lock wait(mutex_);
                                        wait_for_release(wait);
                                        return false;
                                      });
        return;
      }
      if (chunked_) {
        // No announced length: the body alone tells the size.
        response.set_chunked_content_provider("application/gzip",
                                              [content = file->second](size_t, httplib::DataSink& sink) {
                                                sink.write(content.data(), content.size());
                                                // Marks the end of the body. Without it the server
                                                // would go on asking for more content.
                                                sink.done();
                                                return true;
                                              });
        return;
      }
      if (truncate_) {
        // Announces the whole length, sends half and hangs up.
        std::string half = file->second.substr(0, file->second.size() / 2);
        response.set_content_provider(file->second.size(), "application/gzip",
                                      [half](size_t offset, size_t, httplib::DataSink& sink) {
                                        // The first call, at offset 0, sends half of the file and
                                        // returns true. The next one begins further on and returns
                                        // false, so the connection ends before the announced
                                        // length has been reached.
                                        if (offset == 0) sink.write(half.data(), half.size());
                                        return offset == 0;
                                      });
        return;
      }
      response.set_content(file->second, "application/gzip");
    });
    // The system picks a free port, and binding before the thread starts makes the port known to
    // base() from here on. The loop below waits until the server reports that it is running.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
  }
  ~UpdateServer() {
    {
      // The flag changes under the mutex, so a handler cannot miss it between testing it and going
      // to sleep. This has to happen before stop and join, which would otherwise wait for stalled
      // handlers until their 60 seconds are over.
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    released_changed_.notify_all();
    server_.stop();
    thread_.join();
  }

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_) + "/updates"; }
  void document(json value, int status = 200) {
    std::lock_guard lock(mutex_);
    // A JSON string is sent as its bare content without quotes. This lets a test send text that is
    // not JSON, such as "upstream broke"; other values are sent as JSON text.
    document_ = value.is_string() ? value.get<std::string>() : value.dump();
    document_status_ = status;
  }
  void delay_document(std::chrono::milliseconds delay) {
    std::lock_guard lock(mutex_);
    document_delay_ = delay;
  }
  void file(const std::string& name, std::string content) {
    std::lock_guard lock(mutex_);
    files_[name] = std::move(content);
  }
  void truncate_downloads() {
    std::lock_guard lock(mutex_);
    truncate_ = true;
  }
  void chunked_downloads() {
    std::lock_guard lock(mutex_);
    chunked_ = true;
  }
  void stall_downloads(Stall how) {
    std::lock_guard lock(mutex_);
    stall_ = how;
  }
  int file_requests() {
    std::lock_guard lock(mutex_);
    return file_requests_;
  }

 private:
  // Holds a stalled answer until the server goes away; the bound only keeps a broken test from hanging.
  void wait_for_release(std::unique_lock<std::mutex>& lock) {
    // The condition is tested before the first sleep and after each waking, so a handler that
    // arrives after the release returns at once and a chance wake-up does not end the wait.
    released_changed_.wait_for(lock, std::chrono::seconds(60), [this] { return released_; });
  }

  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::string document_ = "{}";
  int document_status_ = 200;
  std::chrono::milliseconds document_delay_{0};
  std::map<std::string, std::string> files_;
  bool truncate_ = false;
  bool chunked_ = false;
  Stall stall_ = Stall::None;
  int file_requests_ = 0;
  bool released_ = false;
  std::condition_variable released_changed_;
};

// Stands in for the application's windows with fixed answers. Emitted events are kept in the order
// of their arrival, which is how the tests see the progress of a download; opening a window,
// exiting and relaunching do nothing.
class RecordingShell final : public shell::WindowShell {
 public:
  bool has_window(const std::string& label) const override { return label == "main"; }
  void create_window(const shell::WindowOptions&) override {}
  std::optional<bool> is_maximized(const std::string&) const override { return true; }
  std::optional<shell::WindowSize> inner_size(const std::string&) const override {
    return shell::WindowSize{1460, 960};
  }
  std::optional<std::string> title(const std::string&) const override { return std::string("Brushwell"); }
  void emit(const std::string& event, const json& payload) override { events.emplace_back(event, payload); }
  void exit(int) override {}
  Result<void> relaunch() override { return {}; }

  std::vector<std::pair<std::string, json>> events;
};

class UpdaterCommandsTest : public ::testing::Test {
 protected:
  // Prepares an update that would succeed: 1.3.2 is installed, the server holds a signed 1.4.0
  // package, and the document offers it. The package has to be signed before offer is called,
  // because offer copies the current signature into the document.
  UpdaterCommandsTest() : dispatcher(executor) {
    root = dir.path() / "apps" / "brushwell-client";
    write_tree(root, "1.3.2");
    package = make_package(dir.path(), "1.4.0");
    signature = keys.sign(package);
    package_bytes = testing::read_file(package);
    server.file("brushwell-client-1.4.0.tar.gz", package_bytes);
    offer("1.4.0");

    // The settings describe the tree as it is at this moment. A test that changes the tree's
    // information later has to assign context->settings again. The callback notes the program that
    // an install has put in place.
    context = std::make_unique<UpdaterCommandContext>(
        UpdaterCommandContext{app::updater_settings(app_config(), root / "bin" / "brushwell"), executor, shell,
                              [this](const fs::path& executable) { installed_executable = executable; }});
    register_updater_commands(dispatcher, *context);
  }

  app::AppConfig app_config() const {
    app::AppConfig config;
    config.version = "1.3.2";
    config.updater.endpoints = {server.base() + "/latest.json"};
    config.updater.pubkey = keys.pubkey;
    return config;
  }
  // The address leads to the 1.4.0 package whichever version is announced. The signature is read
  // at the time of the call, so a test that changes it has to call offer again.
  void offer(const std::string& version, const std::string& key = "linux-x86_64-tar") {
    server.document({{"version", version},
                     {"notes", "新版本"},
                     {"pub_date", "2024-03-05T06:07:09Z"},
                     {"platforms",
                      {{key, {{"url", server.base() + "/brushwell-client-1.4.0.tar.gz"}, {"signature", signature}}}}}});
  }
  bridge::Outcome call(const std::string& name, const json& args = json::object()) {
    return testing::call(dispatcher, executor, name, args.dump());
  }
  std::vector<json> progress() const {
    std::vector<json> out;
    for (const auto& [event, payload] : shell.events)
      if (event == "update-progress") out.push_back(payload);
    return out;
  }
  // An install leaves three traces: another program version, a second folder beside the tree and a
  // call of the installed callback. None of them may be there.
  void expect_untouched() {
    EXPECT_EQ(program_version(root), "1.3.2");
    EXPECT_EQ(names_in(root.parent_path()), std::vector<std::string>{"brushwell-client"});
    EXPECT_FALSE(installed_executable);
  }

  TempDir dir;
  KeyPair keys = KeyPair::make(dir.path(), "release");
  // Built before the constructor's body runs, so base() already has its port when the document and
  // the endpoint are put together.
  UpdateServer server;
  fs::path root;
  fs::path package;
  std::string signature;
  std::string package_bytes;
  RecordingShell shell;
  testing::QueueExecutor executor;
  bridge::Dispatcher dispatcher;
  std::unique_ptr<UpdaterCommandContext> context;
  std::optional<fs::path> installed_executable;
};

TEST_F(UpdaterCommandsTest, ChecksDownloadsVerifiesAndInstallsWithProgress) {
  auto check = call("updater.check", {{"timeout", 15000}});
  ASSERT_TRUE(check) << check.error();
  // Compared as text, because the order of the members and the unescaped characters are part of
  // what is checked.
  EXPECT_EQ(bridge::reply_text(check), R"({"ok":true,"value":{"currentVersion":"1.3.2","version":"1.4.0",)"
                                       R"("notes":"新版本","pubDate":"2024-03-05T06:07:09Z"}})");

  auto installed = call("updater.download_and_install", {{"version", "1.4.0"}});
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(installed.value(), nlohmann::ordered_json({{"version", "1.4.0"}}));
  EXPECT_EQ(program_version(root), "1.4.0");
  EXPECT_EQ(program_version(root.string() + ".previous"), "1.3.2");
  EXPECT_EQ(installed_executable, root / "bin" / "brushwell");

  auto events = progress();
  // At least one event each for started, progress and finished.
  ASSERT_GE(events.size(), 3u);
  const auto size = package_bytes.size();
  EXPECT_EQ(events.front(), json({{"phase", "started"}, {"downloadedBytes", 0}, {"totalBytes", size}}));
  EXPECT_EQ(events.back(), json({{"phase", "finished"}, {"downloadedBytes", size}, {"totalBytes", size}}));
  std::uint64_t last = 0;
  // Leaves out the first and the last event. Each amount has to be larger than the one before, so
  // no event repeats itself, and the last progress event has to reach the full size before
  // finished is sent.
  for (std::size_t i = 1; i + 1 < events.size(); ++i) {
    EXPECT_EQ(events[i]["phase"], "progress");
    EXPECT_GT(events[i]["downloadedBytes"].get<std::uint64_t>(), last);
    last = events[i]["downloadedBytes"];
  }
  EXPECT_EQ(last, size);

  // Asking again before the relaunch does not install a second time.
  auto again = call("updater.download_and_install", {{"version", "1.4.0"}});
  ASSERT_TRUE(again) << again.error();
  // A second install would have moved 1.4.0 into the previous place. That 1.3.2 is still there
  // shows that the trees were not swapped again.
  EXPECT_EQ(program_version(root.string() + ".previous"), "1.3.2");
}

TEST_F(UpdaterCommandsTest, NothingNewerOrNoPackageForThisMachine) {
  // The same version, a lower one, one that differs only in build data, and a pre-release of the
  // installed version: none of them is newer. The check then succeeds with null and is not an
  // error.
  for (const char* version : {"1.3.2", "1.3.1", "1.3.2+rebuild", "1.3.2-rc.1"}) {
    offer(version);
    auto check = call("updater.check");
    ASSERT_TRUE(check) << check.error();
    EXPECT_TRUE(check.value().is_null()) << version;
  }
  offer("1.4.0-rc.1");
  // A pre-release of a higher version does count: 1.4.0-rc.1 is above 1.3.2 although it is below
  // 1.4.0.
  EXPECT_EQ(call("updater.check").value()["version"], "1.4.0-rc.1");
  offer("1.4.0", "linux-aarch64");
  EXPECT_EQ(call("updater.check").error(),
            "None of the fallback platforms `[\"linux-x86_64-tar\", \"linux-x86_64\"]` were found in the response "
            "`platforms` object");
  offer("1.3.2");
  // No check came directly before this call. The install asks the endpoint itself, and here
  // finding nothing newer is an error and not null.
  EXPECT_EQ(call("updater.download_and_install").error(), "no update is available");
  expect_untouched();
}

TEST_F(UpdaterCommandsTest, EndpointFailuresAndTimeOutsAreCheckFailures) {
  server.document("upstream broke", 502);
  EXPECT_EQ(call("updater.check").error(),
            "the update endpoint " + server.base() + "/latest.json answered with HTTP status 502");
  server.document(std::string("{\"version\":"));
  // The text has 11 bytes, and the error names the position after the last one, where the value is
  // missing: byte 12.
  EXPECT_EQ(call("updater.check").error(), "the updater response is not valid JSON (byte 12)");

  offer("1.4.0");
  // The answer takes 800 milliseconds and the check allows 100, which leaves a wide gap even on a
  // slow machine.
  server.delay_document(std::chrono::milliseconds(800));
  auto slow = call("updater.check", {{"timeout", 100}});
  ASSERT_FALSE(slow);
  EXPECT_NE(slow.error().find("timed out"), std::string::npos) << slow.error();
  // Zero is refused as an argument and is not taken to mean that there is no limit.
  auto invalid = call("updater.check", {{"timeout", 0}});
  EXPECT_EQ(invalid.error().rfind("invalid args `timeout` for command `updater.check`: ", 0), 0u) << invalid.error();
}

TEST_F(UpdaterCommandsTest, RefusedPackagesLeaveTheInstalledVersionUntouched) {
  struct Case {
    const char* name;
    // Runs after the file, the signature and the offer have been put back to a good update, so
    // each row states only its own difference. The functions change the fixture's members
    // directly.
    std::function<void()> arrange;
    std::string error;
  } cases[] = {
      {"tampered package",
       [&] {
         std::string altered = package_bytes;
         // The altered package keeps its length, so the download is complete and only the
         // signature can refuse it.
         altered[altered.size() / 2] ^= 0x20;
         server.file("brushwell-client-1.4.0.tar.gz", altered);
       },
       "the update's signature does not match the downloaded package"},
      {"signature for another file",
       [&] {
         fs::path other = dir.path() / "other.bin";
         testing::write_file(other, "other");
         // The right key signs another file: the key id matches, and only the content does not.
         signature = keys.sign(other);
         offer("1.4.0");
       },
       "the update's signature does not match the downloaded package"},
      {"wrong key",
       [&] {
         signature = KeyPair::make(dir.path(), "stranger").sign(package);
         offer("1.4.0");
       },
       "the update was signed with another key"},
      {"truncated download", [&] { server.truncate_downloads(); }, "the update download from "},
      {"missing package",
       [&] {
         server.file("brushwell-client-1.4.0.tar.gz", "");
         server.document({{"version", "1.4.0"}, {"url", server.base() + "/gone.tar.gz"}, {"signature", signature}});
       },
       "the update download from " + server.base() + "/gone.tar.gz failed with HTTP status 404"},
      {"another version offered meanwhile", [&] { offer("1.5.0"); },
       "the update endpoint now offers version 1.5.0 instead of 1.4.0; check for updates again"},
  };
  // Shortened downloads stay switched on once a row has asked for them. The rows after that one
  // therefore have to fail for a reason that does not need a complete package: a missing file and
  // a changed offer.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.file("brushwell-client-1.4.0.tar.gz", package_bytes);
    signature = keys.sign(package);
    offer("1.4.0");
    c.arrange();
    auto installed = call("updater.download_and_install", {{"version", "1.4.0"}});
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().substr(0, c.error.size()), c.error) << installed.error();
    expect_untouched();
  }
}

TEST_F(UpdaterCommandsTest, TreesThatCannotBeReplacedFailBeforeDownloading) {
  testing::write_file(root / updater::kInstallInfoDir / "bundle", "deb\n");
  // Reads the tree again, because the settings made in the constructor still hold the bundle
  // "tar".
  context->settings = app::updater_settings(app_config(), root / "bin" / "brushwell");
  // A system package looks for its own entry first and then the general one.
  offer("1.4.0", "linux-x86_64");
  EXPECT_EQ(call("updater.download_and_install").error(),
            "Brushwell was installed by the system's package manager (deb) and cannot replace itself; install the "
            "update with the package manager");
  EXPECT_TRUE(progress().empty());

  context->settings.tree.reset();
  EXPECT_EQ(call("updater.download_and_install").error(),
            "Brushwell cannot update itself because it does not run from an install tree");

  // Puts the bundle back to "tar", so that the missing public key is the only reason left to
  // refuse the install.
  write_tree(root, "1.3.2");
  context->settings.tree = updater::find_install_tree(root / "bin" / "brushwell");
  context->settings.pubkey.clear();
  offer("1.4.0");
  EXPECT_EQ(call("updater.download_and_install").error(),
            "the update cannot be verified: no updater public key is configured");
  // There is not even a started event: all three refusals came before the download.
  EXPECT_TRUE(progress().empty());
  EXPECT_EQ(program_version(root), "1.3.2");
}

TEST_F(UpdaterCommandsTest, ARedirectToPlainHttpIsRefused) {
  context->settings.endpoint = server.base() + "/moved";
  EXPECT_EQ(call("updater.check").error(), "could not fetch the updater response from " + server.base() +
                                               "/moved: it was redirected to an address that is not https");
}

TEST_F(UpdaterCommandsTest, ASignatureByAnotherKeyFailsBeforeDownloading) {
  signature = KeyPair::make(dir.path(), "stranger").sign(package);
  offer("1.4.0");
  auto installed = call("updater.download_and_install", {{"version", "1.4.0"}});
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().rfind("the update was signed with another key (key id ", 0), 0u) << installed.error();
  // The signature comes with the document, so its key id can be compared with the configured key
  // before the package is requested.
  EXPECT_EQ(server.file_requests(), 0);
  EXPECT_TRUE(progress().empty());
  expect_untouched();
}

TEST_F(UpdaterCommandsTest, PackagesAboveTheSizeLimitAreRefusedBeforeOrWhileDownloading) {
  const std::string url = server.base() + "/brushwell-client-1.4.0.tar.gz";
  const std::uint64_t size = package_bytes.size();
  // One byte below the real size is the highest limit that still has to refuse the package.
  context->settings.limits.max_bytes = size - 1;

  auto announced = call("updater.download_and_install", {{"version", "1.4.0"}});
  ASSERT_FALSE(announced);
  // This answer announces its length, so the error can name the real size and the refusal comes
  // before a started event.
  EXPECT_EQ(announced.error(), "the update package at " + url + " is " + std::to_string(size) +
                                   " bytes, more than the " + std::to_string(size - 1) + " bytes this build accepts");
  EXPECT_TRUE(progress().empty());
  expect_untouched();

  // Now no length is announced, and only the arriving bytes can show that the limit is passed. The
  // error therefore names the limit but not the size.
  server.chunked_downloads();
  auto received = call("updater.download_and_install", {{"version", "1.4.0"}});
  ASSERT_FALSE(received);
  EXPECT_EQ(received.error(), "the update package at " + url + " is larger than the " + std::to_string(size - 1) +
                                  " bytes this build accepts");
  expect_untouched();

  // A package of exactly the limit is fine.
  context->settings.limits.max_bytes = size;
  // The answers are still chunked, so this also shows that a download of unknown length is
  // accepted up to and including the limit.
  auto installed = call("updater.download_and_install", {{"version", "1.4.0"}});
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(program_version(root), "1.4.0");

  // 512 << 20 is 512 times 1,048,576 bytes. 3 << 19 is 1,572,864 bytes, one and a half times that
  // unit, so the text needs a decimal place.
  EXPECT_EQ(updater::size_text(512ull << 20), "512 MiB");
  EXPECT_EQ(updater::size_text(3ull << 19), "1.5 MiB");
}

TEST_F(UpdaterCommandsTest, AStalledDownloadEndsTheInstallAndTryingAgainWorks) {
  const std::string url = server.base() + "/brushwell-client-1.4.0.tar.gz";
  // Far below the 60 seconds for which the server holds a stalled answer, so it is the client that
  // gives up.
  context->settings.limits.stall_seconds = 2;
  for (auto how : {UpdateServer::Stall::BeforeHead, UpdateServer::Stall::MidBody}) {
    SCOPED_TRACE(static_cast<int>(how));
    server.stall_downloads(how);
    auto stalled = call("updater.download_and_install", {{"version", "1.4.0"}});
    ASSERT_FALSE(stalled);
    // Both phases end in the same text, which names the limit in seconds taken from the settings.
    EXPECT_EQ(stalled.error(),
              "the update download from " + url + " stalled: less than 1 KiB per second arrived for 2 seconds");
    expect_untouched();
  }
  // Handlers of the stalled attempts may still be waiting, but they have given the mutex back, so
  // the server can answer the new request.
  server.stall_downloads(UpdateServer::Stall::None);
  // The short stall time would also cut off a tiny package whose answer a loaded machine delays.
  context->settings.limits = {};
  auto installed = call("updater.download_and_install", {{"version", "1.4.0"}});
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(program_version(root), "1.4.0");
}

// The relaunch into an installed version that cannot start (here a program for other
// computers that an earlier client swapped in unchecked): the version it replaced is put
// back and started, and the same version is not installed again.
TEST_F(UpdaterCommandsTest, ARelaunchThatCannotStartTheNewVersionGoesBack) {
  // A real install comes first, so that 1.3.2 lies in the previous place and can be brought back.
  ASSERT_TRUE(call("updater.download_and_install", {{"version", "1.4.0"}}));
  ASSERT_TRUE(installed_executable);
  // Truncating keeps the execute bit, so the start fails because of the program's format and not
  // because of its permissions.
  testing::write_file(*installed_executable, elf_header(2, 183));

  // A successful start replaces the whole process, so it has to happen in a child. The pipe
  // becomes the child's standard output, which the started program inherits.
  int output[2];
  ASSERT_EQ(::pipe(output), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::dup2(output[1], STDOUT_FILENO);
    ::close(output[0]);
    auto tree = context->settings.tree;
    // The new program is tried first. When it cannot be started, the last argument puts the
    // previous tree back and starts its program. The call returns only if that fails too, and exit
    // status 3 then makes the parent's check fail.
    std::string why = shell::replace_process(installed_executable->string(), {installed_executable->string()},
                                             tree ? start_previous_version(*tree) : shell::StartInstead());
    std::fprintf(stdout, "nothing started: %s\n", why.c_str());
    // _exit does not write out buffered text, so without this the reason would be lost.
    std::fflush(stdout);
    ::_exit(3);
  }
  ::close(output[1]);
  std::string started;
  char buffer[256];
  for (ssize_t got; (got = ::read(output[0], buffer, sizeof buffer)) > 0;) started.append(buffer, got);
  ::close(output[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << started;
  EXPECT_EQ(started, "1.3.2\n") << "the previous version's program ran";
  EXPECT_EQ(program_version(root), "1.3.2");
  EXPECT_EQ(testing::read_file(root / updater::kInstallInfoDir / "version"), "1.3.2\n");
  // The two trees have changed places: the version that could not start is kept as the previous
  // one and not deleted.
  EXPECT_EQ(testing::read_file(root.string() + ".previous/" + updater::kInstallInfoDir + "/version"), "1.4.0\n");

  // The next start is offered 1.4.0 again: refused before anything is downloaded.
  auto update = updater::check_for_update(context->settings, updater::kCheckTimeoutMs);
  // The result holds an optional: the first test rules out a failed check, the second rules out
  // that nothing newer was found.
  ASSERT_TRUE(update && *update);
  int requests = server.file_requests();
  // The going back happened in the child, whose memory is gone, and the settings here are
  // unchanged. What is known about the failed start can therefore only come from the disk, as it
  // would after a real restart.
  auto again = updater::download_and_install(context->settings, **update, [](const updater::DownloadEvent&) {});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(),
            "version 1.4.0 was installed before and could not be started on this computer (Exec format error (os "
            "error 8)); the version it replaced was put back and it is not installed again");
  // Compared with the count taken just before, because the first install has already made a
  // request.
  EXPECT_EQ(server.file_requests(), requests);
  EXPECT_EQ(program_version(root), "1.3.2");
}

}  // namespace
}  // namespace bw
