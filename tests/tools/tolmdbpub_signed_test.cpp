// The installed publisher: descriptions are signed, kept so, and begin to be.

#include <sys/stat.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <map>

#include "tests/support/ordinary_account.h"
#include "tests/support/shifted_clock.h"
#include "tests/tools/repository.h"
#include "tests/tools/terminal.h"

namespace tolm::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr char kDescription[] = "/tmp/repo/public/database_info/1";

class SignedRepositoryTest : public RepositoryTest {
 protected:
  const Tree first_ = {{"t", "1"}};
  const Tree second_ = {{"t", "2"}};

  static Json::Value Settings() { return ReadJson(repo_ / "state/settings.json"); }
  static Json::Value SignedText() {
    std::istringstream in(Description()["signed"].asString());
    Json::Value value;
    EXPECT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &value, nullptr));
    return value;
  }
  static std::uint64_t Counter() { return SignedText()["counter"].asUInt64(); }

  static void WriteDescription(const Json::Value& description) {
    Json::StreamWriterBuilder compact;
    compact["indentation"] = "";
    WriteFile(kDescription, Json::writeString(compact, description) + '\n');
  }
  /// One thing is wrong.
  static void ExpectWrong(const ::testing::Matcher<std::string>& sentence) {
    ExpectFailure(Pub({"check", repo_}), sentence);
  }
  /// As Pub(), by a clock that is ahead, or behind by negative days.
  static CommandResult PubAt(int later_days, const std::vector<std::string>& arguments) {
    CommandOptions later;
    later.environment = EnvironmentAt(std::time(nullptr) + later_days * 24 * 3600);
    std::vector<std::string> command = {kPub};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return RunCommand(command, later);
  }
  static mode_t ModeOf(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
    return status.st_mode % 010000;
  }
};

TEST_F(SignedRepositoryTest, SignedTextSaysWhatTheRestSaysAndMore) {
  MustRelease(first_);
  MustRelease(second_);
  const Json::Value signed_text = SignedText();
  const Json::Value record = Description()["db_list"]["oui"];
  const Json::Value& oui = signed_text["databases"]["oui"];
  const Json::Value delta = Catalog()["databases"]["oui"]["releases"][1]["delta"];
  EXPECT_EQ(signed_text["repository"], Settings()["repository"]);
  EXPECT_EQ(signed_text["repository"].asString().size(), 32U);
  EXPECT_EQ(signed_text["info_version"], "1");
  EXPECT_EQ(signed_text["base"], kBaseUrl);
  EXPECT_EQ(signed_text["expires"].asInt64() - signed_text["issued"].asInt64(), 14 * 24 * 3600);
  EXPECT_GE(signed_text["counter"].asUInt64(), signed_text["issued"].asUInt64());
  EXPECT_EQ(std::to_string(oui["version"].asInt()), record["data_version"].asString());
  EXPECT_EQ(oui["last_fetch_time"].asInt(), record["last_fetch_time"].asInt());
  EXPECT_EQ(kBaseUrl + ('/' + oui["full"]["link"].asString()), record["download_link"].asString());
  EXPECT_EQ(oui["full"]["size"].asInt(), record["file_size"].asInt());
  EXPECT_EQ(oui["full"]["sha384"], record["sha384"]);
  EXPECT_EQ(oui["deltas"].getMemberNames(), record["diff_files"].getMemberNames());
  EXPECT_EQ(oui["deltas"]["1000002"]["link"], delta["path"]);
  EXPECT_EQ(oui["deltas"]["1000002"]["sha384"], delta["sha384"]);
  // The members of before are those of a repository that signs nothing.
  const Json::Value offered = Description()["db_list"];
  MakeFormer();
  ExpectInOrder();
  EXPECT_EQ(Description()["db_list"], offered);
}

TEST_F(SignedRepositoryTest, EveryChangeOfWhatIsOfferedCountsOn) {
  MustRelease(first_);
  const std::vector<std::vector<std::string>> commands = {
      {"release", repo_, "oui", source_},
      {"withdraw", repo_, "oui", "1000002"},
      {"prune", repo_, "oui", "--keep", "2", "--grace", "0"},
      {"deprecate", repo_, "oui"},
      {"set", repo_, "--base-url", "http://127.0.0.1:2/db"},
      {"resign", repo_},
      {"resign", repo_, "--force"},
      {"refresh", repo_},
      {"remove", repo_, "oui"}};
  std::uint64_t counter = Counter();
  fs::remove_all(source_);
  MakeTree(source_, second_);
  for (const std::vector<std::string>& command : commands) {
    SCOPED_TRACE(command[0]);
    const Json::Value catalog = Catalog();
    const CommandResult result = Pub(command);
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_GT(Counter(), counter);
    counter = Counter();
    if (command[0] == "refresh") {
      EXPECT_EQ(Catalog(), catalog);
      EXPECT_THAT(result.out, StartsWith("signed 1 database, valid until "));
    } else {
      EXPECT_EQ(Catalog()["counter"].asUInt64(), counter);
    }
    EXPECT_EQ(Pub({"check", repo_}).exit_status, 0);
  }
  // What an interrupted command has left is the next one's.
  WriteFile(repo_ / "state/unfinished", "release of geo 1");
  WriteFile(InPublic("packages/geo/geo_v1"), "left over");
  EXPECT_EQ(Pub({"refresh", repo_, "--quiet"}).out, "");
  EXPECT_TRUE(fs::exists(repo_ / "state/unfinished"));
  EXPECT_TRUE(fs::exists(InPublic("packages/geo/geo_v1")));
  EXPECT_GT(Counter(), counter);
  ASSERT_EQ(Pub({"set", repo_, "--chain-share", "60"}).exit_status, 0);
  // Without that command, the state is an older copy.
  WriteFile(InPublic("packages/geo/geo_v1"), "unknown");
  ExpectFailure(Pub({"refresh", repo_}), HasSubstr("restored from an older copy?"));
  fs::remove(InPublic("packages/geo/geo_v1"));
  // Above what the repository remembers, too, whatever the clock says.
  Json::Value catalog = Catalog();
  catalog["counter"] = Json::UInt64(9000000000);
  WriteJson(repo_ / "state/catalog.json", catalog);
  ExpectWrong(AllOf(HasSubstr("below that of one signed before, 9000000000"),
                    HasSubstr("tolmdbpub refresh /tmp/repo")));
  EXPECT_EQ(Pub({"refresh", repo_}).exit_status, 0);
  EXPECT_EQ(Counter(), 9000000001U);
  ExpectInOrder();
}

TEST_F(SignedRepositoryTest, WhatDevicesWouldRefuseIsWrong) {
  MustRelease(first_);
  const Json::Value good = Description();
  struct Row {
    const char* what;
    std::function<void(Json::Value& description)> change;
    const char* sentence;
  };
  for (const Row& row :
       {Row{"unsigned",
            [](Json::Value& description) {
              description.removeMember("signed");
              description.removeMember("signature");
            },
            "is not signed; \"tolmdbpub refresh /tmp/repo\""},
        Row{"half", [](Json::Value& description) { description.removeMember("signature"); },
            "is missing or no text; \"tolmdbpub refresh /tmp/repo\""},
        Row{"altered",
            [](Json::Value& description) {
              description["signed"] = description["signed"].asString() + ' ';
            },
            "; \"tolmdbpub refresh /tmp/repo\""}}) {
    SCOPED_TRACE(row.what);
    Json::Value description = good;
    row.change(description);
    WriteDescription(description);
    ExpectWrong(AllOf(HasSubstr(kDescription), HasSubstr(row.sentence)));
  }
  // What another key of the same root signs is nobody's description.
  WriteDescription(good);
  std::string script =
      "cd /tmp && { printf 'TOLMINFO1\\n'; printf %s \"$TEXT\"; } >signed && "
      "openssl cms -sign -binary -in signed -signer keys/signing.pem -inkey keys/signing.key "
      "-outform DER -out signature -md sha256 && base64 -w0 signature";
  CommandOptions options;
  options.environment = {"TEXT=" + good["signed"].asString()};
  Json::Value forged = good;
  forged["signature"] = RunCommand({"sh", "-ec", script}, options).out;
  WriteDescription(forged);
  ExpectWrong(HasSubstr("the signer's certificate is not for signing descriptions"));
  // The next command that changes something brings it in order.
  const CommandResult set = Pub({"set", repo_, "--description-days", "5"});
  EXPECT_THAT(set.err, HasSubstr("the description was not what the catalog says"));
  EXPECT_EQ(Description()["db_list"], good["db_list"]);
  EXPECT_EQ(SignedText()["expires"].asInt64() - SignedText()["issued"].asInt64(), 5 * 24 * 3600);
  ExpectInOrder();
}

TEST_F(SignedRepositoryTest, EndOfADescriptionIsSaidInTime) {
  struct Row {
    int days;
    int later_days;
    const char* sentence;  // empty: in order
  };
  for (const Row& row :
       {Row{14, 3, ""}, Row{14, 5, "is valid until "}, Row{14, 15, "it ended on "}, Row{7, 1, ""},
        Row{7, 3, "is valid until "}, Row{60, 49, ""}, Row{60, 51, "is valid until "}}) {
    SCOPED_TRACE(std::to_string(row.days) + ' ' + std::to_string(row.later_days));
    ASSERT_EQ(Pub({"set", repo_, "--description-days", std::to_string(row.days)}).exit_status, 0);
    const CommandResult check = PubAt(row.later_days, {"check", repo_});
    EXPECT_EQ(check.exit_status, *row.sentence == '\0' ? 0 : 1) << check.err;
    EXPECT_THAT(check.err, HasSubstr(row.sentence));
  }
}

TEST_F(SignedRepositoryTest, KeysOfPackagesAndDescriptionsAreNotMistakenForEachOther) {
  const Tree before = ReadTree(repo_);
  ExpectFailure(Pub({"set", repo_, "--info-key", keys_ / "signing.key", "--info-cert",
                     keys_ / "signing.pem"}),
                AllOf(HasSubstr("is not for signing descriptions"), HasSubstr("--info")));
  ExpectFailure(Pub({"set", repo_, "--key", keys_ / "info.key", "--cert", keys_ / "info.pem"}),
                HasSubstr("is not for code signing"));
  ASSERT_EQ(Pub({"keygen", "/tmp/others", "--no-passphrase"}).exit_status, 0);
  const CommandResult root =
      Pub({"resign", repo_, "--force", "--key", "/tmp/others/signing.key", "--cert",
           "/tmp/others/signing.pem", "--root", "/tmp/others/root.pem"});
  ExpectFailure(root, HasSubstr("give --info-key KEY --info-cert FILE as well"));
  EXPECT_TRUE(ReadTree(repo_) == before);
  // One that is missing stops what would need it at once, but not its own replacement.
  fs::rename(keys_ / "info.key", "/tmp/info.key");
  for (const std::vector<std::string>& command : std::vector<std::vector<std::string>>{
           {"refresh", repo_}, {"set", repo_, "--chain-share", "60"}}) {
    ExpectFailure(Pub(command), AllOf(HasSubstr("info key ../keys/info.key"),
                                      HasSubstr("tolmdbpub set /tmp/repo --key")));
  }
  EXPECT_TRUE(ReadTree(repo_) == before);
  const CommandResult set = Pub({"set", repo_, "--info-key", "/tmp/info.key"});
  EXPECT_EQ(set.exit_status, 0) << set.err;
  EXPECT_EQ(Settings()["info_key"], "../info.key");
  ExpectInOrder();
}

TEST_F(SignedRepositoryTest, KeyForOneDatabaseReleasesNoOther) {
  ASSERT_EQ(Pub({"keygen", "/tmp/one", "--root-key", keys_ / "root.key", "--root",
                 keys_ / "root.pem", "--for", "oui"})
                .exit_status,
            0);
  ASSERT_EQ(Pub({"set", repo_, "--key", "/tmp/one/signing.key", "--cert", "/tmp/one/signing.pem"})
                .exit_status,
            0);
  MustRelease(first_);
  const Tree before = ReadTree(repo_);
  ExpectFailure(Pub({"release", repo_, "geo", source_}),
                AllOf(HasSubstr("/tmp/one/signing.pem is for oui and not for \"geo\"")));
  EXPECT_TRUE(ReadTree(repo_) == before);
  ExpectInOrder();
}

TEST_F(SignedRepositoryTest, PackageThatNobodySignedIsNotSignedAnew) {
  MustRelease(first_);
  // Whoever can write to all of the repository, but has no key.
  const fs::path package = InPublic("packages/oui/oui_v1000001");
  ASSERT_EQ(Pub({"keygen", "/tmp/others", "--no-passphrase"}).exit_status, 0);
  ASSERT_EQ(
      Pub({"pack", source_, "/tmp/oui_v1000001", "--name", "oui", "--kind", "full", "--version",
           "1000001", "--key", "/tmp/others/signing.key", "--cert", "/tmp/others/signing.pem"})
          .exit_status,
      0);
  fs::copy_file("/tmp/oui_v1000001", package, fs::copy_options::overwrite_existing);
  const CommandResult digest = RunCommand({"sha384sum", package});
  Json::Value catalog = Catalog();
  catalog["databases"]["oui"]["releases"][0]["full"]["sha384"] = digest.out.substr(0, 96);
  catalog["databases"]["oui"]["releases"][0]["full"]["size"] = Json::UInt64(fs::file_size(package));
  WriteJson(repo_ / "state/catalog.json", catalog);
  ASSERT_EQ(Pub({"refresh", repo_}).exit_status, 0);
  const Tree before = ReadTree(repo_);
  ExpectFailure(Pub({"resign", repo_, "--force"}),
                AllOf(HasSubstr(package.string() + ": is not signed anew"),
                      HasSubstr("unable to get local issuer"), HasSubstr("Nothing was changed")));
  EXPECT_TRUE(ReadTree(repo_) == before);
}

TEST_F(SignedRepositoryTest, DescriptionEndsWithItsSignersCertificate) {
  ASSERT_EQ(PubAt(-725, {"keygen", "/tmp/old", "--no-passphrase"}).exit_status, 0);
  fs::remove_all(repo_);
  ASSERT_EQ(Pub({"init", repo_, "--base-url", kBaseUrl, "--key", "/tmp/old/signing.key", "--cert",
                 "/tmp/old/signing.pem"})
                .exit_status,
            0);
  const std::int64_t left = SignedText()["expires"].asInt64() - std::time(nullptr);
  EXPECT_LE(left, 5 * 24 * 3600);
  EXPECT_GT(left, 4 * 24 * 3600);
  const CommandResult check = Pub({"check", repo_});
  EXPECT_EQ(check.exit_status, 1);
  EXPECT_THAT(check.err, HasSubstr("its signer's certificate ends then: \"tolmdbpub set /tmp/repo "
                                   "--info-key KEY --info-cert FILE\" takes another"));
}

TEST_F(SignedRepositoryTest, DescriptionOfAWrongClockIsFollowedByANewKeyOnly) {
  MustRelease(first_);
  ASSERT_EQ(PubAt(10, {"refresh", repo_}).exit_status, 0);
  EXPECT_EQ(Pub({"refresh", repo_}).exit_status, 0) << "devices take it";
  ASSERT_EQ(PubAt(100, {"refresh", repo_}).exit_status, 0);
  const Tree before = ReadTree(repo_);
  for (const std::vector<std::string>& command :
       std::vector<std::vector<std::string>>{{"refresh", repo_}, {"deprecate", repo_, "oui"}}) {
    ExpectFailure(Pub(command), AllOf(HasSubstr("and this machine's clock says "),
                                      HasSubstr("--info\" and \"tolmdbpub set /tmp/repo")));
  }
  EXPECT_TRUE(ReadTree(repo_) == before);
  RunCommand({"sleep", "1"});  // A certificate's time has whole seconds.
  ASSERT_EQ(Pub({"keygen", "/tmp/new", "--root-key", keys_ / "root.key", "--root",
                 keys_ / "root.pem", "--info"})
                .exit_status,
            0);
  const CommandResult set =
      Pub({"set", repo_, "--info-key", "/tmp/new/info.key", "--info-cert", "/tmp/new/info.pem"});
  EXPECT_EQ(set.exit_status, 0) << set.err;
  EXPECT_EQ(Pub({"refresh", repo_}).exit_status, 0);
  ExpectInOrder();
}

TEST_F(SignedRepositoryTest, RevocationListsAreBroughtAndCheckedAgainst) {
  const std::string script =
      "cd /tmp && mkdir ca && : >ca/index.txt && echo 01 >ca/crlnumber && "
      "printf '[ca]\\ndefault_ca=r\\n[r]\\ndatabase=ca/index.txt\\ncrlnumber=ca/crlnumber\\n"
      "default_md=sha256\\ndefault_crl_days=3650\\n' >ca/ca.conf && "
      "ca='openssl ca -config ca/ca.conf -cert keys/root.pem -keyfile keys/root.key' && "
      "$ca -gencrl -out none.pem && $ca -revoke keys/info.pem && $ca -gencrl -out info.pem";
  ASSERT_EQ(RunCommand({"sh", "-ec", script}).exit_status, 0);
  const CommandResult set = Pub({"set", repo_, "--crl", "/tmp/none.pem"});
  EXPECT_EQ(set.exit_status, 0) << set.err;
  EXPECT_EQ(SignedText()["revocations"], ReadFile("/tmp/none.pem"));
  EXPECT_EQ(Settings()["revocations"], "../none.pem");
  ExpectInOrder();
  const Tree before = ReadTree(repo_);
  ExpectFailure(Pub({"set", repo_, "--crl", "/tmp/info.pem"}), HasSubstr("certificate revoked"));
  ExpectFailure(Pub({"set", repo_, "--crl", "/tmp/keys/root.pem"}), HasSubstr("root.pem"));
  EXPECT_TRUE(ReadTree(repo_) == before);
  const CommandResult check = Pub({"check", repo_, "--crl", "/tmp/info.pem"});
  EXPECT_EQ(check.exit_status, 1);
  EXPECT_THAT(check.err, AllOf(HasSubstr(kDescription), HasSubstr("certificate revoked")));
  // Devices refuse a description with an older list than one that they have had.
  ASSERT_EQ(RunCommand({"sh", "-ec",
                        "cd /tmp && cp none.pem older.pem && : >ca/index.txt && openssl ca -config "
                        "ca/ca.conf -cert keys/root.pem -keyfile keys/root.key -gencrl -out "
                        "none.pem"})
                .exit_status,
            0);
  ASSERT_EQ(Pub({"refresh", repo_}).exit_status, 0);
  ExpectFailure(Pub({"set", repo_, "--crl", "/tmp/older.pem"}),
                AllOf(HasSubstr("/tmp/older.pem: the list of CN=Database package root"),
                      HasSubstr("is older than the one that the served description brings")));
  fs::copy_file("/tmp/older.pem", "/tmp/none.pem", fs::copy_options::overwrite_existing);
  ExpectFailure(Pub({"refresh", repo_}), HasSubstr("is older than"));
  ASSERT_EQ(Pub({"set", repo_, "--no-crl"}).exit_status, 0);
  EXPECT_FALSE(SignedText().isMember("revocations"));
}

TEST_F(SignedRepositoryTest, FormerRepositoryGoesOnUnsignedUntilItIsUpgraded) {
  MustRelease(first_);
  MakeFormer();
  for (const char* name : {"info.key", "info.pem"}) {
    fs::remove(keys_ / name);
  }
  MustRelease(second_);
  ExpectInOrder();
  EXPECT_FALSE(Description().isMember("signed"));
  EXPECT_FALSE(Catalog().isMember("counter"));
  EXPECT_EQ(Settings()["format"], 2);
  const Json::Value offered = Description();
  for (const std::vector<std::string>& command :
       std::vector<std::vector<std::string>>{{"refresh", repo_},
                                             {"set", repo_, "--description-days", "5"},
                                             {"set", repo_, "--info-key", keys_ / "signing.key"}}) {
    ExpectFailure(Pub(command), HasSubstr("tolmdbpub upgrade /tmp/repo --root-key KEY"));
  }
  ASSERT_EQ(Pub({"install-config", repo_, "/tmp/former"}).out, "");
  // One that leads to no root that is there leaves nothing behind.
  ASSERT_EQ(Pub({"keygen", "/tmp/others", "--no-passphrase"}).exit_status, 0);
  ExpectFailure(Pub({"upgrade", repo_, "--root-key", "/tmp/others/root.key", "--root",
                     "/tmp/others/root.pem"}),
                HasSubstr("unable to get local issuer"));
  EXPECT_FALSE(fs::exists(keys_ / "info.key") || fs::exists(keys_ / "info.pem"));
  EXPECT_EQ(Description(), offered);
  const std::vector<std::string> upgrade = {"upgrade", repo_, "--root-key", keys_ / "root.key"};
  const CommandResult result = Pub(upgrade);
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_THAT(result.out, AllOf(StartsWith("signed 1 database, valid until "),
                                HasSubstr("/tmp/keys/info.key"), HasSubstr("tolmdbpub refresh")));
  EXPECT_EQ(Description()["db_list"], offered["db_list"]);
  EXPECT_EQ(Settings()["format"], 3);
  EXPECT_EQ(Catalog()["format"], 3);
  ExpectInOrder();
  const std::string served = ReadFile(kDescription);
  EXPECT_THAT(Pub(upgrade).out, StartsWith("nothing to do"));
  EXPECT_EQ(ReadFile(kDescription), served);
  // Devices are told only where there is something to require.
  EXPECT_EQ(Pub({"install-config", repo_, "/tmp/image"}).out,
            "devices take no description that is not signed\n");
  const char kConfig[] = "usr/share/data_update/data_update.conf";
  EXPECT_EQ(ReadJson(fs::path("/tmp/image") / kConfig)["config"]["require_signed_description"],
            true);
  EXPECT_FALSE(
      ReadJson(fs::path("/tmp/former") / kConfig)["config"].isMember("require_signed_description"));
}

TEST_F(SignedRepositoryTest, AnotherAccountRefreshesAndCanDoNothingElse) {
  if (!HasOrdinaryAccount()) {
    GTEST_SKIP() << kNoOrdinaryAccount;
  }
  const std::string group = std::to_string(kOrdinaryAccount);
  MustRelease(first_);
  ASSERT_EQ(ModeOf(keys_), 0700U);
  const auto as_account = [](const std::vector<std::string>& arguments) {
    std::vector<std::string> command = {kPub};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return RunCommand(AsOrdinaryAccount(command));
  };
  EXPECT_EQ(as_account({"refresh", repo_}).exit_status, 1);
  const CommandResult shared = Pub({"upgrade", repo_, "--refresh-group", group});
  ASSERT_EQ(shared.exit_status, 0) << shared.err;
  EXPECT_EQ(ModeOf(repo_ / "state/lock"), 0660U);
  EXPECT_EQ(ModeOf(repo_ / "state/work"), 0755U);
  EXPECT_EQ(ModeOf(repo_ / "state/refresh"), 02770U);
  EXPECT_EQ(ModeOf(repo_ / "public/database_info"), 02775U);
  EXPECT_EQ(ModeOf(keys_ / "info.key"), 0640U);
  EXPECT_EQ(ModeOf(keys_ / "signing.key"), 0600U);
  EXPECT_EQ(ModeOf(keys_), 0710U);
  const std::uint64_t counter = Counter();
  const CommandResult refresh = as_account({"refresh", repo_});
  EXPECT_EQ(refresh.exit_status, 0) << refresh.err;
  EXPECT_GT(Counter(), counter);
  const Tree before = ReadTree(repo_);
  for (const std::vector<std::string>& command : std::vector<std::vector<std::string>>{
           {"deprecate", repo_, "oui"}, {"set", repo_, "--chain-share", "60"}, {"resign", repo_}}) {
    EXPECT_EQ(as_account(command).exit_status, 1) << command[0];
  }
  EXPECT_TRUE(ReadTree(repo_) == before);
  // What either has left is not in the other's way.
  ASSERT_EQ(RunAsOrdinaryAccount("echo x >/tmp/repo/state/refresh/refreshed; "
                                 "chmod 600 /tmp/repo/state/refresh/refreshed")
                .exit_status,
            0);
  MustRelease(second_);
  EXPECT_TRUE(ListTree(repo_ / "state/work").empty());
  WriteFile(repo_ / "state/work/refreshed", "x");
  WriteFile(repo_ / "state/work/description", "x");
  const CommandResult again = as_account({"refresh", repo_});
  EXPECT_EQ(again.exit_status, 0) << again.err;
  EXPECT_EQ(Pub({"deprecate", repo_, "oui"}).exit_status, 0);
  ExpectInOrder();
}

TEST_F(SignedRepositoryTest, AccountThatRefreshesDoesNotLeadThePublisherAstray) {
  if (!HasOrdinaryAccount()) {
    GTEST_SKIP() << kNoOrdinaryAccount;
  }
  MustRelease(first_);
  ASSERT_EQ(
      Pub({"upgrade", repo_, "--refresh-group", std::to_string(kOrdinaryAccount)}).exit_status, 0);
  WriteFile("/tmp/own", "the publisher's");
  const CommandResult planted = RunAsOrdinaryAccount("echo x >/tmp/repo/state/work/planted");
  EXPECT_NE(planted.exit_status, 0) << "packages are made there before they are signed";
  for (const std::string junk :
       {"mkfifo 1", "ln -s /tmp/own 1", "ln -s /dev/zero 1", "ln -s 1 1", "truncate -s 1T 1",
        "echo '{\"signed\": 7}' >1", "head -c 5000 /dev/zero >/tmp/repo/state/lock",
        "rm -rf ../../state/refresh/* && ln -s /tmp/own ../../state/refresh/refreshed"}) {
    SCOPED_TRACE(junk);
    const CommandResult done =
        RunAsOrdinaryAccount("cd /tmp/repo/public/database_info && case '" + junk.substr(0, 2) +
                             "' in he|rm) ;; *) rm -f 1 ;; esac && " + junk);
    ASSERT_EQ(done.exit_status, 0) << done.err;
    if (fs::is_symlink(kDescription)) {
      ExpectWrong(HasSubstr("1: not what the catalog says"));
    }
    for (const std::vector<std::string>& command : std::vector<std::vector<std::string>>{
             {"check"}, {"refresh"}, {"deprecate", "oui"}, {"deprecate", "oui", "--undo"}}) {
      std::vector<std::string> line = {"timeout", "20", kPub, command[0], repo_};
      line.insert(line.end(), command.begin() + 1, command.end());
      const int status = RunCommand(line).exit_status;
      EXPECT_LE(status, command[0] == "check" ? 1 : 0) << command[0];
    }
    ExpectInOrder();
    EXPECT_EQ(ReadFile("/tmp/own"), "the publisher's");
  }
}

TEST_F(SignedRepositoryTest, RootsKeyIsEncryptedUnlessToldOtherwise) {
  const CommandResult nobody = RunCommand({"setsid", "-w", kPub, "keygen", "/tmp/new"});
  EXPECT_EQ(nobody.exit_status, 2);
  EXPECT_THAT(nobody.err, AllOf(HasSubstr("--passphrase-file"), HasSubstr("--no-passphrase")));
  EXPECT_FALSE(fs::exists("/tmp/new"));
  TerminalCommand asked({kPub, "keygen", "/tmp/new"}, 80);
  ASSERT_TRUE(WaitUntil([&] { return asked.Output().find("root.key: ") != std::string::npos; }));
  asked.Type("one pass phrase\n");
  ASSERT_TRUE(WaitUntil([&] { return asked.Output().find("Verifying") != std::string::npos; }));
  asked.Type("one pass phrase\n");
  EXPECT_EQ(asked.Wait(), 0);
  EXPECT_THAT(ReadFile("/tmp/new/root.key"), StartsWith("-----BEGIN ENCRYPTED PRIVATE KEY-----"));
  EXPECT_THAT(ReadFile("/tmp/new/info.key"), StartsWith("-----BEGIN PRIVATE KEY-----"));
  // Who stops it is not asked again.
  TerminalCommand stopped({"timeout", "--foreground", "20", kPub, "keygen", "/tmp/more",
                           "--root-key", "/tmp/new/root.key", "--root", "/tmp/new/root.pem"},
                          80);
  const std::string prompt = "Pass phrase of /tmp/new/root.key: ";
  ASSERT_TRUE(WaitUntil([&] { return stopped.Output().find(prompt) != std::string::npos; }));
  stopped.Type("\x03");
  EXPECT_NE(stopped.Wait(), 124);
  EXPECT_EQ(stopped.Output().find(prompt), stopped.Output().rfind(prompt));
  TerminalCommand mistaken({kPub, "keygen", "/tmp/more", "--root-key", "/tmp/new/root.key",
                            "--root", "/tmp/new/root.pem"},
                           80);
  ASSERT_TRUE(WaitUntil([&] { return mistaken.Output().find(prompt) != std::string::npos; }));
  mistaken.Type("another\n");
  EXPECT_EQ(mistaken.Wait(), 1);
  EXPECT_THAT(mistaken.Output(), HasSubstr("no private key in it that this pass phrase opens"));
  WriteFile("/tmp/right", "one pass phrase\nand more");
  WriteFile("/tmp/wrong", "another\n");
  const auto keygen = [](const std::string& file) {
    return Pub({"keygen", "/tmp/more", "--root-key", "/tmp/new/root.key", "--root",
                "/tmp/new/root.pem", "--info", "--passphrase-file", file});
  };
  ExpectFailure(keygen("/tmp/wrong"), HasSubstr("/tmp/new/root.key"));
  EXPECT_FALSE(fs::exists("/tmp/more"));
  EXPECT_EQ(keygen("/tmp/right").exit_status, 0);
  EXPECT_THAT(ListTree("/tmp/more"), ElementsAre("info.key", "info.pem"));
}

TEST_F(SignedRepositoryTest, NewPassPhraseIsGivenTwiceInTheSameWayAndIsNotEmpty) {
  for (const auto& [second, why] : std::map<std::string, std::string>{
           {"two", "root.key: no pass phrase was given twice in the same way; nothing was made"},
           {"", "root.key: an empty pass phrase encrypts nothing; nothing was made"}}) {
    TerminalCommand asked({kPub, "keygen", "/tmp/new"}, 80);
    ASSERT_TRUE(WaitUntil([&] { return asked.Output().find("root.key: ") != std::string::npos; }));
    asked.Type(second.empty() ? "\n" : "one\n");
    ASSERT_TRUE(WaitUntil([&] { return asked.Output().find("Verifying") != std::string::npos; }));
    asked.Type(second + '\n');
    EXPECT_EQ(asked.Wait(), 1);
    EXPECT_THAT(asked.Output(), HasSubstr(why));
    EXPECT_FALSE(fs::exists("/tmp/new"));
  }
}

}  // namespace
}  // namespace tolm::testing
