// The installed tool and further servers, and copies of the publisher's tree without any: which is
// asked when, and that none of them is trusted with anything.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <json/json.h>
#include <signal.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/digest.h"
#include "offer/offer.h"
#include "offer/signed_offer.h"
#include "tests/package/authority.h"
#include "tests/package/payload_builder.h"
#include "tests/support/files.h"
#include "tests/support/http_server.h"
#include "tests/support/killed_run.h"
#include "tests/support/mounts.h"
#include "tests/tools/device.h"

namespace tolm::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

constexpr char kDescription[] = "database_info/1";
constexpr char kSettings[] = "/usr/tolm/etc/data_update/operation.conf";
constexpr char kService[] = "/usr/share/data_update/data_update.conf";
constexpr char kCoolDowns[] = "/var/lib/data_update/cooldown.json";
constexpr char kHistory[] = "/var/lib/data_update/history.jsonl";
constexpr char kCached[] = "/var/cache/data_update/database_info.json";
constexpr char kNowhere[] = "127.0.0.1:1";  // Nobody listens there.
constexpr std::time_t kHour = 3600;
constexpr std::time_t kDay = 24 * kHour;
// "me:s3cret", as basic authentication sends it.
constexpr char kMine[] = "Basic bWU6czNjcmV0";
const fs::path kStick = "/tmp/stick";
const fs::path kPrefix = kVolumePrefix / "oui";
const std::string kRepository(32, '7');

Json::Value Parsed(const std::string& text) {
  Json::Value value;
  std::istringstream(text) >> value;
  return value;
}

// A publisher's public tree: path to content.
using Public = std::map<std::string, std::string>;

// What a publisher may say.
struct Said {
  int version = 1;
  std::uint64_t counter = 1;
  std::string repository = kRepository;
  std::time_t issued = std::time(nullptr) - kHour;
  std::time_t expires = std::time(nullptr) + kDay;
  bool with_delta = false;
  std::string full_link{};  ///< In place of the path below the base.
};

class SourcesTest : public ::testing::Test {
 protected:
  SourcesTest() {
    Configure("http", "127.0.0.1:" + std::to_string(server_.Port()));
    WriteFile("/usr/share/data_update/databases.conf",
              R"({"oui": {"format_version": "1", "install_dest": "%VOLUME%"}})");
    WriteFile("/usr/tolm/etc/keyring/6.pem", root_.Pem());
    CertificateOptions options;
    options.extended_usage = package::kDescriptionSigningOid;
    info_signer_ = root_.NewSigner(options);
    foreign_signer_ = foreign_.NewSigner(options);
  }

  static void Configure(const std::string& scheme, const std::string& netloc) {
    Json::Value service;
    service["config"]["download_scheme"] = scheme;
    service["config"]["db_netloc"] = netloc;
    service["config"]["db_ver"] = "1";
    service["config"]["cur_volume"] = "/volume1";
    WriteFile(kService, service.toStyledString());
  }

  static void UseMirrors(const std::vector<std::string>& addresses) {
    Json::Value settings;
    for (const std::string& address : addresses) {
      settings["mirrors"].append(address);
    }
    WriteFile(kSettings, settings.toStyledString());
  }

  std::string Package(const std::string& kind, int version, const Tree& files) const {
    PayloadBuilder builder(PayloadBuilder::Filter::kNone);
    builder.Seal(R"({"name":"oui","kind":")" + kind + R"(","version":)" + std::to_string(version) +
                 "}");
    for (const auto& [file, content] : files) {
      builder.File(file, content);
    }
    return SignedPackage(builder.Finish(), package_signer_);
  }

  static Tree FilesOf(int version) { return {{"a.txt", "version " + std::to_string(version)}}; }

  static offer::PackageOffer Offered(const std::string& link, const std::string& package) {
    base::Sha384 digest;
    digest.Add(package.data(), package.size());
    return {link, package.size(), digest.Hex()};
  }

  // Signed by who signs for the device, unless told otherwise.
  Public Publish(const Said& said, const package::Signer* signer = nullptr) const {
    const std::string number = std::to_string(said.version);
    const std::string full = "packages/oui_v" + number;
    const std::string delta = "packages/oui_d" + number;
    Public made{{full, Package("full", said.version, FilesOf(said.version))}};
    offer::Offer offer;
    offer.repository = said.repository;
    offer.info_version = "1";
    offer.counter = said.counter;
    offer.issued = said.issued;
    offer.expires = said.expires;
    offer.base = base_;
    offer::DatabaseOffer& database = offer.databases["oui"];
    database.version = said.version;
    database.last_fetch_time = 1700000000;
    database.full = Offered(said.full_link.empty() ? full : said.full_link, made[full]);
    if (said.with_delta) {
      made[delta] = Package(
          "delta", said.version,
          {{"patch_infos.json", R"({"/a.txt": {"operation": "create", "input_file": "a"}})"},
           {"a", FilesOf(said.version).at("a.txt")}});
      database.deltas[said.version] = Offered(delta, made[delta]);
    }
    Json::Value document(Json::objectValue);
    offer::AddTo(document, offer::Sign(offer::FormatOffer(offer),
                                       signer == nullptr ? info_signer_ : *signer));
    made[kDescription] = document.toStyledString();
    return made;
  }

  static std::string UnsignedDescription(const std::string& link, int version) {
    return R"({"deprecated": false, "db_list": {"oui": {"data_version": ")" +
           std::to_string(version) + R"(", "last_fetch_time": 1, "download_link": ")" + link +
           R"("}}})";
  }

  static void Serve(HttpServer& server, const std::string& below, const Public& tree) {
    for (const auto& [path, content] : tree) {
      server.SetBody(below + '/' + path, content);
    }
  }
  static void Withhold(HttpServer& server, const std::string& below, const Public& tree) {
    for (const auto& [path, content] : tree) {
      server.Reset(below + '/' + path);
    }
  }
  static void PutOnStick(const Public& tree) {
    fs::remove_all(kStick);
    for (const auto& [path, content] : tree) {
      WriteFile(kStick / path, content);
    }
  }

  void InstallFirst() {
    const Public first = Publish({1, 1});
    Serve(server_, "", first);
    const CommandResult result = Tool({"update", "oui", "--refresh"});
    ASSERT_EQ(result.exit_status, 0) << result.err;
    Withhold(server_, "", first);
  }

  static CommandResult Update(std::vector<std::string> more = {}) {
    more.insert(more.begin(), {"update", "oui", "--refresh", "--json"});
    return Tool(more);
  }

  static void ExpectInstalled(int version) {
    EXPECT_EQ(InstalledVersion("oui"), std::to_string(version));
    EXPECT_EQ(ReadTree(kPrefix), FilesOf(version));
    EXPECT_FALSE(fs::exists("/volume1/@tmp/data_update"));
    EXPECT_FALSE(fs::exists("/var/lib/data_update/oui/recovery.mark"));
  }

  static std::string LastServer() {
    const std::string text = ReadFile(kHistory);
    return Parsed(text.substr(text.rfind('\n', text.size() - 2) + 1))["server"].asString();
  }

  const Authority root_{"Test root"};
  const Authority foreign_{"Somebody's root"};
  const package::Signer package_signer_ = root_.NewSigner();
  package::Signer info_signer_;
  package::Signer foreign_signer_;
  HttpServer server_;
  HttpServer mirror_;
  std::string base_ = server_.Url("");
  const std::string at_mirror_ = mirror_.Url("/oui");
};

// ---- Descriptions ----

TEST_F(SourcesTest, MirrorsAreNotAskedWithoutNeed) {
  UseMirrors({at_mirror_});
  InstallFirst();
  EXPECT_TRUE(mirror_.Requests().empty());
  EXPECT_EQ(LastServer(), base_);
}

TEST_F(SourcesTest, DescriptionOfTheNextOneCounts) {
  InstallFirst();
  UseMirrors({at_mirror_});
  const auto document = [this](const Said& said, bool is_foreign = false) {
    return Publish(said, is_foreign ? &foreign_signer_ : nullptr).at(kDescription);
  };
  int version = 1;
  std::uint64_t counter = 1;
  const std::vector<std::pair<std::string, std::function<std::string()>>> bad = {
      {"not there", [] { return ""; }},
      {"a page", [] { return "<html>Please log in</html>"; }},
      {"older",
       [&] {
         return document({version, counter - 1});
       }},
      {"expired",
       [&] {
         Said said{version, counter + 5};
         said.issued -= 2 * kDay;
         said.expires -= 2 * kDay;
         return document(said);
       }},
      {"another repository's",
       [&] {
         return document({version, counter + 5, std::string(32, 'b')});
       }},
      {"somebody else's",
       [&] {
         return document({version, counter + 5}, true);
       }},
      {"tampered with",
       [&] {
         std::string text = document({version, counter + 5});
         return text.replace(text.find("oui"), 3, "out");
       }},
      {"not signed", [&] { return UnsignedDescription(server_.Url("/packages/x"), version); }},
  };
  for (const auto& [name, made] : bad) {
    SCOPED_TRACE(name);
    const std::string text = made();
    ++version;
    counter += 10;
    if (text.empty()) {
      server_.Reset(std::string("/") + kDescription);
    } else {
      server_.SetBody(std::string("/") + kDescription, text);
    }
    Serve(mirror_, "/oui", Publish({version, counter}));
    const CommandResult result = Update();
    EXPECT_EQ(result.exit_status, 0) << result.err;
    ExpectInstalled(version);
    EXPECT_EQ(Parsed(result.out)["results"][0]["server"], at_mirror_);
    EXPECT_EQ(LastServer(), at_mirror_);
  }
  // It is asked the very question.
  EXPECT_THAT(mirror_.Requests()[0].query, AllOf(StartsWith("os=tmo&dlid="), HasSubstr("oui")));
  EXPECT_THAT(Tool({"status", "oui", "--offline"}).out, HasSubstr(", from " + at_mirror_ + '\n'));
}

TEST_F(SourcesTest, ServerThatIsDownHoldsNothingUp) {
  base_ = std::string("http://") + kNowhere;
  Configure("http", kNowhere);
  UseMirrors({base_ + "/one", at_mirror_});
  Serve(mirror_, "/oui", Publish({1, 1}));
  const CommandResult result = Tool({"update", "oui", "--verbose"});
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_THAT(result.err, AllOf(HasSubstr("not downloaded: 127.0.0.1:1 refuses the connection"),
                                HasSubstr("downloaded " + at_mirror_ + "/packages/oui_v1")));
  ExpectInstalled(1);
}

TEST_F(SourcesTest, WhenAllFailTheFirstSaysWhyAndOthersAreCounted) {
  InstallFirst();
  const std::string other = mirror_.Url("/other");
  UseMirrors({at_mirror_, other});
  mirror_.SetBody(std::string("/oui/") + kDescription, Publish({1, 0}).at(kDescription));
  const CommandResult result = Update({"--verbose"});
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_THAT(result.err,
              HasSubstr("tolmdbud: oui: 404 Not Found from " + server_.Url("/database_info/1") +
                        ", and 2 mirrors failed too; is db_netloc in " + kService + " right?\n"));
  EXPECT_THAT(result.err, AllOf(HasSubstr("not used: the description from " + at_mirror_ +
                                          "/database_info/1 is refused: "),
                                HasSubstr("not downloaded: 404 Not Found from " + other)));
  const Json::Value reason = Parsed(result.out)["results"][0];
  EXPECT_EQ(reason["reason"], "http-status");
  EXPECT_EQ(reason["http_status"], 404);
  ExpectInstalled(1);
}

TEST_F(SourcesTest, MirrorIsAskedAtOnceWhereTheServerHasNoDescription) {
  UseMirrors({at_mirror_});
  EXPECT_EQ(Update().exit_status, 1);
  EXPECT_EQ(server_.RequestCount(std::string("/") + kDescription), 1u);
  EXPECT_EQ(mirror_.RequestCount(std::string("/oui/") + kDescription), 1u);
}

TEST_F(SourcesTest, MirrorIsBelievedNoUnsignedDescriptionAndGetsNoLinkOfOne) {
  UseMirrors({at_mirror_});
  const std::string package = Package("full", 1, FilesOf(1));
  const std::string description = UnsignedDescription(server_.Url("/packages/oui_v1"), 1);
  mirror_.SetBody(std::string("/oui/") + kDescription, description);
  mirror_.SetBody("/oui/packages/oui_v1", package);
  EXPECT_THAT(Update().err, HasSubstr("404 Not Found from " + server_.Url("/database_info/1") +
                                      ", and a mirror failed too"));
  EXPECT_FALSE(fs::exists(kPrefix));
  server_.SetBody(std::string("/") + kDescription, description);
  EXPECT_THAT(Update().err,
              HasSubstr("404 Not Found from " + server_.Url("/packages/oui_v1") + ';'));
  EXPECT_EQ(mirror_.RequestCount("/oui/packages/oui_v1"), 0u);
  server_.SetBody("/packages/oui_v1", package);
  EXPECT_EQ(Update().exit_status, 0);
  ExpectInstalled(1);
}

// ---- Packages ----

TEST_F(SourcesTest, PackageOfTheNextOneCounts) {
  InstallFirst();
  UseMirrors({mirror_.Url("/empty"), at_mirror_});
  const std::vector<std::pair<std::string, std::function<std::string(std::string)>>> bad = {
      {"not there", [](const std::string&) { return ""; }},
      {"of other bytes",
       [](std::string package) {
         package[package.size() / 2] = static_cast<char>(package[package.size() / 2] ^ 1);
         return package;
       }},
      {"too short", [](std::string package) { return package.substr(1); }},
      {"too long", [](std::string package) { return package + std::string(5000, 'x'); }},
  };
  int version = 1;
  for (const auto& [name, damaged] : bad) {
    for (const bool by_delta : {true, false}) {
      SCOPED_TRACE(name + (by_delta ? ", a delta" : ", a full package"));
      ++version;
      Said said{version, static_cast<std::uint64_t>(version)};
      said.with_delta = by_delta;
      const Public published = Publish(said);
      const std::string path =
          (by_delta ? "packages/oui_d" : "packages/oui_v") + std::to_string(version);
      Serve(server_, "", published);
      const std::string served = damaged(published.at(path));
      if (served.empty()) {
        server_.Reset('/' + path);
      } else {
        server_.SetBody('/' + path, served);
      }
      Serve(mirror_, "/oui", published);
      const CommandResult result = Update();
      EXPECT_EQ(result.exit_status, 0) << result.err;
      EXPECT_EQ(result.err, "") << "no delta has failed";
      ExpectInstalled(version);
      EXPECT_EQ(LastServer(), at_mirror_);
      EXPECT_EQ(mirror_.RequestCount("/empty/" + path), 1u);
      EXPECT_EQ(mirror_.RequestCount("/oui/" + path), 1u);
      if (by_delta) {
        EXPECT_EQ(server_.RequestCount("/packages/oui_v" + std::to_string(version)), 0u);
      }
    }
  }
}

// What bounds a download bounds nothing else that is written meanwhile.
TEST_F(SourcesTest, PackageThatIsSmallerThanWhatIsWrittenDownIsDownloaded) {
  InstallFirst();
  UseMirrors({at_mirror_});
  Json::Value cool_downs;
  cool_downs["format"] = 1;
  for (int i = 0; i < 300; ++i) {
    Json::Value& other = cool_downs["servers"]["host" + std::to_string(i) + ".example:443"];
    other["asked"] = true;
    other["attempted"] = Json::Int64(std::time(nullptr));
    other["failures"] = 1;
    other["until"] = Json::Int64(std::time(nullptr));
  }
  WriteFile(kCoolDowns, cool_downs.toStyledString());
  const std::string log = "/tmp/log";
  WriteFile(log, std::string(100000, '\n'));
  const Public published = Publish({2, 2});
  ASSERT_LT(published.at("packages/oui_v2").size(), fs::file_size(kCoolDowns));
  server_.SetBody(std::string("/") + kDescription, published.at(kDescription));
  Serve(mirror_, "/oui", published);
  const CommandResult result = RunCommand(
      {"/bin/sh", "-c", std::string(kTool) + " update oui --refresh --verbose 2>>" + log});
  EXPECT_EQ(result.exit_status, 0) << ReadFile(log).substr(100000);
  ExpectInstalled(2);
  EXPECT_THAT(ReadFile(log).substr(100000),
              AllOf(HasSubstr("not downloaded: 404"), HasSubstr("downloaded " + at_mirror_),
                    HasSubstr("installing")));
}

TEST_F(SourcesTest, NobodyElseIsAskedWhereThereIsNoRoomHere) {
  UseMirrors({at_mirror_});
  const Public published = Publish({1, 1});
  Serve(server_, "", published);
  Serve(mirror_, "/oui", published);
  const ScopedMount cache = ScopedMount::Tmpfs("/var/cache/data_update", 1);
  WriteFile("/var/cache/data_update/other", "x");
  const CommandResult result = Update();
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_THAT(result.err,
              AllOf(HasSubstr("no room on /var/cache/data_update"), Not(HasSubstr("mirror"))));
  EXPECT_TRUE(mirror_.Requests().empty());
}

TEST_F(SourcesTest, PackageThatNobodyHasFailsWithTheFirstReason) {
  InstallFirst();
  UseMirrors({at_mirror_});
  Public published = Publish({2, 2});
  server_.SetBody(std::string("/") + kDescription, published.at(kDescription));
  mirror_.SetBody("/oui/packages/oui_v2", Package("full", 2, {{"a.txt", "another one"}}));
  const CommandResult result = Update();
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_THAT(result.err, StartsWith("tolmdbud: oui 2: 404 Not Found from " +
                                     server_.Url("/packages/oui_v2") + ", and a mirror"));
  ExpectInstalled(1);
  // Its own signature would have done: it is the description that refuses it.
  Serve(server_, "", published);
  server_.Reset("/packages/oui_v2");
  mirror_.SetBody("/oui/packages/oui_v2", published.at("packages/oui_v2"));
  EXPECT_EQ(Update().exit_status, 0);
  ExpectInstalled(2);
}

TEST_F(SourcesTest, OldPackageAndTheOneToCompareWithComeFromMirrorsToo) {
  InstallFirst();
  UseMirrors({at_mirror_});
  const Public published = Publish({1000002, 2});
  server_.SetBody(std::string("/") + kDescription, published.at(kDescription));
  Serve(mirror_, "/oui", published);
  mirror_.SetBody("/oui/packages/oui_v1000001", Package("full", 1000001, FilesOf(1000001)));
  EXPECT_EQ(Update().exit_status, 0);
  EXPECT_EQ(Tool({"verify", "oui", "--package"}).exit_status, 0);
  EXPECT_EQ(Tool({"force-install", "oui", "--version", "1000001"}).exit_status, 0);
  ExpectInstalled(1000001);
}

// ---- Links, passwords, settings ----

TEST_F(SourcesTest, LinkOutOfTheBaseIsMappedNowhere) {
  InstallFirst();
  UseMirrors({at_mirror_});
  std::uint64_t counter = 1;
  for (const std::string& link :
       {base_ + "/../packages/oui_v2", base_ + "/packages/./oui_v2", base_ + "//oui_v2",
        base_ + "/packages/oui_v2?x", base_ + "x/packages/oui_v2"}) {
    SCOPED_TRACE(link);
    Said said{2, ++counter};
    said.full_link = link;
    server_.SetBody(std::string("/") + kDescription, Publish(said).at(kDescription));
    const std::size_t before = mirror_.Requests().size();
    EXPECT_EQ(Update().exit_status, 1);
    EXPECT_EQ(mirror_.Requests().size(), before);
  }
  Said said{2, ++counter};
  said.full_link = base_ + "/packages/oui_v2";
  const Public whole_address = Publish(said);
  server_.SetBody(std::string("/") + kDescription, whole_address.at(kDescription));
  Serve(mirror_, "/oui", whole_address);
  EXPECT_EQ(Update().exit_status, 0);
  ExpectInstalled(2);
}

TEST_F(SourcesTest, RedirectOfAMirrorLeadsToNoOtherPortOfThisMachine) {
  InstallFirst();
  UseMirrors({at_mirror_});
  HttpServer other;
  mirror_.Redirect(std::string("/oui/") + kDescription, other.Url("/x"));
  const CommandResult result = Update({"--verbose"});
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_THAT(result.err, HasSubstr("a redirect leads to the loopback address 127.0.0.1"));
  EXPECT_TRUE(other.Requests().empty());
}

TEST_F(SourcesTest, PasswordOfAMirrorIsUsedAndNowhereToBeRead) {
  InstallFirst();
  const std::string port = std::to_string(mirror_.Port());
  UseMirrors({"http://me:s3cret@127.0.0.1:" + port + "/oui/"});
  for (const auto& [path, content] : Publish({2, 2})) {
    HttpAnswer answer;
    answer.body = content;
    mirror_.SetHandler("/oui/" + path, [answer](const HttpRequest& request) {
      HttpAnswer refusal;
      refusal.status = 401;
      refusal.headers = {{"WWW-Authenticate", "Basic realm=\"x\""}};
      return request.authorization == kMine ? answer : refusal;
    });
  }
  const CommandResult result = Update({"-vv"});
  EXPECT_EQ(result.exit_status, 0) << result.err;
  ExpectInstalled(2);
  EXPECT_EQ(LastServer(), at_mirror_);
  for (const std::string& text : {result.out, result.err, ReadFile(kHistory), ReadFile(kCached),
                                  Tool({"doctor"}).out, Tool({"status", "oui"}).out}) {
    EXPECT_THAT(text, Not(HasSubstr("s3cret")));
  }
  for (const HttpRequest& request : server_.Requests()) {
    EXPECT_EQ(request.authorization, "") << request.path;
  }
}

// RFC 3986 allows an apostrophe there.
TEST_F(SourcesTest, PasswordWithAnApostropheStandsNowhereElseEither) {
  UseMirrors({"http://me:it's@127.0.0.1:" + std::to_string(mirror_.Port()) + "/oui"});
  Serve(mirror_, "/oui", Publish({1, 1}));
  const CommandResult result = Update({"-vv"});
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(LastServer(), at_mirror_);
  EXPECT_THAT(result.out + result.err, Not(HasSubstr("it's")));
  Configure("https", "127.0.0.1:" + std::to_string(server_.Port()));
  EXPECT_THAT(Update().err,
              AllOf(HasSubstr("must be an address of https"), Not(HasSubstr("it's"))));
}

TEST_F(SourcesTest, MirrorOfHttpBesideAServerOfHttpsIsRefused) {
  InstallFirst();
  Configure("https", "127.0.0.1:" + std::to_string(server_.Port()));
  UseMirrors({at_mirror_});
  const CommandResult result = Update();
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_THAT(result.err, HasSubstr(std::string(kSettings) + ": mirrors: " + at_mirror_ +
                                    " must be an address of https, by which the server is asked"));
  UseMirrors({"https" + at_mirror_.substr(at_mirror_.find(':'))});
  EXPECT_THAT(Tool({"check", "--from", at_mirror_}).err,
              HasSubstr(at_mirror_ + " is refused: the configured server is asked by https"));
  EXPECT_TRUE(mirror_.Requests().empty());
}

// ---- Cool-downs ----

class SourcesCoolDownTest : public SourcesTest {
 protected:
  static CommandResult Scheduled() { return Tool({"update", "--all", "--scheduled"}); }
  void FailServer() {
    HttpAnswer failure;
    failure.status = 503;
    server_.SetAnswer(std::string("/") + kDescription, failure);
  }
  static std::vector<std::string> Cooling() {
    return fs::exists(kCoolDowns) ? Parsed(ReadFile(kCoolDowns))["servers"].getMemberNames()
                                  : std::vector<std::string>();
  }
  static std::string NameOf(const HttpServer& server) {
    return "127.0.0.1:" + std::to_string(server.Port());
  }
};

TEST_F(SourcesCoolDownTest, OneThatFailedIsLeftOutAndTheOthersAreAsked) {
  UseMirrors({at_mirror_});
  FailServer();
  Serve(mirror_, "/oui", Publish({1, 1}));
  EXPECT_EQ(Scheduled().exit_status, 0);
  EXPECT_EQ(Cooling(), std::vector<std::string>{NameOf(server_)});
  const std::size_t requests = server_.Requests().size();
  fs::remove(kCached);
  Serve(mirror_, "/oui", Publish({2, 2}));
  EXPECT_EQ(Scheduled().out, "oui: updated to 2\n");
  EXPECT_EQ(server_.Requests().size(), requests);
  EXPECT_EQ(Cooling(), std::vector<std::string>{NameOf(server_)});
  // A person's run is not held back, and ends the wait where it succeeds.
  Serve(server_, "", Publish({3, 3}));
  EXPECT_EQ(Update().exit_status, 0);
  EXPECT_EQ(LastServer(), base_);
  EXPECT_TRUE(Cooling().empty());
}

TEST_F(SourcesCoolDownTest, WhenAllCoolDownTheRunIsHeldBackAndThatIsSaidOnce) {
  UseMirrors({at_mirror_});
  FailServer();
  EXPECT_EQ(Scheduled().exit_status, 1);
  const std::size_t requests = server_.Requests().size() + mirror_.Requests().size();
  for (int i = 0; i < 2; ++i) {
    const CommandResult result = Scheduled();
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_THAT(result.out, AllOf(StartsWith("skipped: the server 127.0.0.1:"),
                                  HasSubstr(NameOf(server_) + " is left alone until "),
                                  HasSubstr(NameOf(mirror_) + " is left alone until ")));
  }
  EXPECT_EQ(server_.Requests().size() + mirror_.Requests().size(), requests);
  EXPECT_EQ(CountLines(ReadFile(kHistory)), 2) << "failed, and skipped once";
}

TEST_F(SourcesCoolDownTest, FileOfAnEarlierReleaseCounts) {
  const std::time_t now = std::time(nullptr);
  WriteFile(kCoolDowns, R"({"format": 1, "servers": {")" + NameOf(server_) +
                            R"(": {"asked": true, "attempted": )" + std::to_string(now - 60) +
                            R"(, "failures": 2, "until": )" + std::to_string(now + 600) + "}}}");
  EXPECT_THAT(Scheduled().out, StartsWith("skipped: the server " + NameOf(server_)));
  UseMirrors({at_mirror_});
  Serve(mirror_, "/oui", Publish({1, 1}));
  EXPECT_EQ(Scheduled().out, "oui: updated to 1\n");
  EXPECT_TRUE(server_.Requests().empty());
}

// ---- From another place ----

TEST_F(SourcesTest, StickAloneGivesDescriptionDeltaAndPackage) {
  UseMirrors({at_mirror_});
  PutOnStick(Publish({1, 1}));
  CommandResult result = Tool({"update", "oui", "--from", kStick / "", "--json"});
  EXPECT_EQ(result.exit_status, 0) << result.err;
  ExpectInstalled(1);
  EXPECT_EQ(Parsed(result.out)["results"][0]["server"], kStick.string());
  EXPECT_EQ(LastServer(), kStick.string());
  Said next{2, 2};
  next.with_delta = true;
  const Public published = Publish(next);
  PutOnStick(published);
  fs::remove(kStick / "packages/oui_v2");
  EXPECT_EQ(Tool({"check", "--from", kStick}).exit_status, 10) << "however young the last one is";
  result = Tool({"update", "--all", "--from", kStick, "--verbose"});
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_THAT(result.err, HasSubstr("downloaded /tmp/stick/packages/oui_d2"));
  ExpectInstalled(2);
  WriteFile(kPrefix / "a.txt", "damaged");
  PutOnStick(published);
  EXPECT_EQ(Tool({"fix", "oui", "--from", kStick}).exit_status, 0);
  ExpectInstalled(2);
  EXPECT_TRUE(server_.Requests().empty());
  EXPECT_TRUE(mirror_.Requests().empty());
  EXPECT_FALSE(fs::exists(kCoolDowns));
  // The server goes on by the counters.
  Serve(server_, "", Publish({3, 1}));
  EXPECT_THAT(Update().err, HasSubstr(" is refused: "));
  ExpectInstalled(2);
  Serve(server_, "", Publish({3, 3}));
  EXPECT_EQ(Update().exit_status, 0);
  ExpectInstalled(3);
}

// Links are addresses of the web; names of databases may hold blanks and letters of any language.
TEST_F(SourcesTest, StickHasFilesByTheirNamesAndNotAsLinksWriteThem) {
  Said said{1, 1};
  said.full_link = "packages/Pr%C3%A4fixe%20%25/oui_v1";
  Public published = Publish(said);
  published["packages/Pr\u00e4fixe %/oui_v1"] = published.at("packages/oui_v1");
  published.erase("packages/oui_v1");
  PutOnStick(published);
  const CommandResult result = Tool({"update", "oui", "--from", kStick});
  EXPECT_EQ(result.exit_status, 0) << result.err;
  ExpectInstalled(1);
  std::uint64_t counter = 1;
  for (const std::string link : {"packages/%2e%2e/%2E%2E/secret", "packages/oui_v1%00x"}) {
    Said bad{2, ++counter};
    bad.full_link = link;
    PutOnStick(Publish(bad));
    EXPECT_THAT(Tool({"update", "oui", "--from", kStick}).err, HasSubstr("leads out of the copy"));
    ExpectInstalled(1);
  }
}

TEST_F(SourcesTest, StickNeedsNoServerInTheSettingsAndMayHaveAnyName) {
  Configure("https", "");
  const fs::path stick = "/tmp/stick #1?";
  fs::remove_all(stick);
  PutOnStick(Publish({1, 1}));
  fs::rename(kStick, stick);
  const CommandResult result = Tool({"update", "oui", "--from", stick, "--verbose"});
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_THAT(result.err, AllOf(HasSubstr("downloaded /tmp/stick #1?/database_info/1,"),
                                HasSubstr("downloaded /tmp/stick #1?/packages/oui_v1,")));
  ExpectInstalled(1);
}

TEST_F(SourcesTest, FullVolumeWhileAStickIsCopiedChangesNothing) {
  const std::vector<std::string> command = {kTool, "update", "oui", "--from", kStick};
  const std::string temporary = "/volume1/@tmp";
  PutOnStick(Publish({1, 1}));
  const std::vector<std::string> calls = TraceSpaceUse(command, temporary);
  ExpectInstalled(1);
  int version = 1;
  for (std::size_t first = 1; first <= calls.size(); ++first) {
    if (calls[first - 1].find("/oui_v") == std::string::npos) {
      continue;
    }
    SCOPED_TRACE(calls[first - 1]);
    ++version;
    PutOnStick(Publish({version, static_cast<std::uint64_t>(version)}));
    const CommandResult result = RunInShortage(command, {temporary, first, kForEver});
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(CountLines(result.err), 1) << result.err;
    ExpectInstalled(version - 1);
    EXPECT_EQ(RunCommand(command).exit_status, 0);
    ExpectInstalled(version);
  }
  EXPECT_GE(version, 3);
}

TEST_F(SourcesTest, MirrorCanBeAskedAlone) {
  Serve(mirror_, "/oui", Publish({1, 1}));
  EXPECT_EQ(Tool({"update", "oui", "--from", at_mirror_ + "/"}).exit_status, 0);
  ExpectInstalled(1);
  EXPECT_EQ(LastServer(), at_mirror_);
  EXPECT_TRUE(server_.Requests().empty());
  mirror_.Reset(std::string("/oui/") + kDescription);
  EXPECT_THAT(Tool({"check", "--from", at_mirror_}).err,
              HasSubstr("404 Not Found from " + at_mirror_ + "/database_info/1; is --from right?"));
}

TEST_F(SourcesTest, WhatIsNoPlaceIsRefused) {
  WriteFile("/tmp/file", "x");
  for (const std::string place : {"", "/nonexistent", "/tmp/file", "ftp://x", "http://x?y"}) {
    const CommandResult result = Tool({"update", "oui", "--from", place});
    EXPECT_EQ(result.exit_status, 1) << place;
    EXPECT_EQ(CountLines(result.err), 1) << result.err;
  }
  EXPECT_EQ(Tool({"update", "--all", "--scheduled", "--from", "/tmp"}).exit_status, 2);
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(SourcesTest, BadStickChangesNothing) {
  Serve(server_, "", Publish({1, 5}));
  ASSERT_EQ(Update().exit_status, 0);
  const Public good = Publish({2, 6});
  const fs::path description = kStick / kDescription;
  const fs::path package = kStick / "packages/oui_v2";
  struct Row {
    std::string name;
    std::function<void()> spoil;
    std::string says;
  };
  const std::vector<Row> rows = {
      {"not signed",
       [&] { WriteFile(description, UnsignedDescription(base_ + "/packages/oui_v2", 2)); },
       "is refused: it is not signed"},
      {"tampered with", [&] { ReplaceInFile(description, "oui_v2", "oui_v3"); }, "is refused: "},
      {"somebody else's",
       [&] {
         WriteFile(description, Publish({2, 6}, &foreign_signer_).at(kDescription));
       },
       "is refused: "},
      {"older",
       [&] {
         WriteFile(description, Publish({2, 4}).at(kDescription));
       },
       "; bring it up to date with the publisher's tree"},
      {"expired",
       [&] {
         Said said{2, 6};
         said.issued = 1700000000 - kDay;
         said.expires = 1700000000;
         WriteFile(description, Publish(said).at(kDescription));
       },
       "2023-11-14 22:13 UTC"},
      {"another repository's",
       [&] {
         WriteFile(description, Publish({2, 6, std::string(32, 'b')}).at(kDescription));
       },
       "is refused: "},
      {"without a description", [&] { fs::remove(description); },
       "/tmp/stick/database_info/1 is not there; is the copy whole?"},
      {"without the package", [&] { fs::remove(package); },
       "/tmp/stick/packages/oui_v2 is not there; is the copy whole?"},
      {"another package", [&] { ChangeByte(package, 600); },
       "it is not the package that the signed description names"},
      {"a longer package", [&] { WriteFile(package, good.at("packages/oui_v2") + "xxxxx"); },
       " bytes that the signed description says"},
      {"a link to a package",
       [&] {
         fs::rename(package, "/tmp/package");
         fs::create_symlink("/tmp/package", package);
       },
       "/tmp/stick/packages/oui_v2 is a link, and none is followed there"},
      {"a link on the way",
       [&] {
         fs::rename(kStick / "packages", "/tmp/packages");
         fs::create_directory_symlink("/tmp/packages", kStick / "packages");
       },
       "/tmp/stick/packages is a link, and none is followed there"},
      {"a pipe for a package",
       [&] {
         fs::remove(package);
         ASSERT_EQ(mkfifo(package.c_str(), 0600), 0);
       },
       "/tmp/stick/packages/oui_v2 is no regular file"},
      {"a pipe for a description",
       [&] {
         fs::remove(description);
         ASSERT_EQ(mkfifo(description.c_str(), 0600), 0);
       },
       "/tmp/stick/database_info/1 is no regular file"},
      {"a directory for a package",
       [&] {
         fs::remove(package);
         fs::create_directory(package);
       },
       "/tmp/stick/packages/oui_v2 is no regular file"},
      {"a link out of the tree",
       [&] {
         Said said{2, 7};
         said.full_link = "../package";
         WriteFile("/tmp/package", good.at("packages/oui_v2"));
         WriteFile(description, Publish(said).at(kDescription));
       },
       "it does not lie below the base of the signed description"},
      {"vanished", [&] { fs::remove_all(kStick); }, "/tmp/stick: No such file or directory"},
  };
  const std::size_t requests = server_.Requests().size();
  const std::string trust = ReadFile("/var/lib/data_update/trust.json");
  const std::string cool_downs = fs::exists(kCoolDowns) ? ReadFile(kCoolDowns) : "";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    PutOnStick(good);
    row.spoil();
    const CommandResult result = Tool({"update", "oui", "--from", kStick});
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_THAT(result.err, AllOf(StartsWith("tolmdbud: "), HasSubstr(row.says)));
    EXPECT_EQ(CountLines(result.err), 1) << result.err;
    ExpectInstalled(1);
  }
  EXPECT_EQ(server_.Requests().size(), requests) << "nobody else is asked";
  EXPECT_EQ(fs::exists(kCoolDowns) ? ReadFile(kCoolDowns) : "", cool_downs);
  PutOnStick(Publish({2, 8}));
  EXPECT_EQ(Tool({"update", "oui", "--from", kStick}).exit_status, 0);
  ExpectInstalled(2);
}

TEST_F(SourcesTest, KillWhileAStickIsCopiedLeavesNothing) {
  const auto command = [] {
    return std::vector<std::string>{kTool, "update", "oui", "--from", kStick};
  };
  AdoptOrphans();
  PutOnStick(Publish({1, 1}));
  EXPECT_EQ(RunCommand(command()).exit_status, 0);
  PutOnStick(Publish({2, 2}));
  const std::vector<std::string> calls = TraceFileChanges(command());
  ExpectInstalled(2);
  int moments = 0;
  int version = 2;
  for (std::size_t moment = 1; moment <= calls.size(); ++moment) {
    const std::string& call = calls[moment - 1];
    if (call.find(kPrefix) != std::string::npos) {
      break;  // From here on it installs.
    }
    if (call.find("/@tmp/data_update/oui_v") == std::string::npos &&
        call.find("database_info") == std::string::npos) {
      continue;
    }
    SCOPED_TRACE("killed before " + call);
    ++moments;
    ++version;
    PutOnStick(Publish({version, static_cast<std::uint64_t>(version)}));
    EXPECT_EQ(RunUntilFileChange(command(), moment).exit_status, 128 + SIGKILL);
    EXPECT_EQ(ReadTree(kPrefix), FilesOf(version - 1)) << "nothing installed was changed";
    const CommandResult result = RunCommand(command());
    EXPECT_EQ(result.exit_status, 0) << result.err;
    ExpectInstalled(version);
    WaitForOrphans();
  }
  EXPECT_GE(moments, 4);
}

TEST_F(SourcesTest, DoctorLooksAtMirrors) {
  InstallFirst();
  const std::string behind = mirror_.Url("/behind");
  const std::string older = mirror_.Url("/older");
  const std::string gone = mirror_.Url("/gone");
  UseMirrors({at_mirror_, behind, older, gone});
  Serve(server_, "", Publish({1, 9}));
  Serve(mirror_, "/oui", Publish({1, 9}));
  Serve(mirror_, "/behind", Publish({1, 8}));
  Serve(mirror_, "/older", Publish({1, 0}));
  const Json::Value found = Parsed(Tool({"doctor", "--json"}).out)["checks"];
  std::map<std::string, std::string> states;
  for (const Json::Value& finding : found) {
    if (finding["check"] == "mirror") {
      states[finding["subject"].asString()] = finding["state"].asString();
    }
  }
  EXPECT_EQ(states,
            (std::map<std::string, std::string>{
                {at_mirror_, "ok"}, {behind, "note"}, {older, "problem"}, {gone, "problem"}}));
}

}  // namespace
}  // namespace tolm::testing
