// The installed tool and where a description's links and a server's redirects lead: never to this
// machine, never from https to http, and never with a password where others could read it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/http_server.h"
#include "tests/tools/device.h"

namespace tolm::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr char kPackagePath[] = "/packages/oui_v2";
constexpr char kDescriptionPath[] = "/database_info/1";
// "me:s3cret" and "you:other", as basic authentication sends them.
constexpr char kMine[] = "Basic bWU6czNjcmV0";
constexpr char kYours[] = "Basic eW91Om90aGVy";

// Gives the answer to who knows the password only.
HttpServer::Handler Guarded(const std::string& password, const HttpAnswer& answer) {
  return [=](const HttpRequest& request) {
    HttpAnswer refusal;
    refusal.status = 401;
    refusal.headers = {{"WWW-Authenticate", "Basic realm=\"x\""}};
    return request.authorization == password ? answer : refusal;
  };
}

HttpAnswer RedirectTo(const std::string& location) {
  HttpAnswer answer;
  answer.status = 302;
  answer.headers = {{"Location", location}};
  return answer;
}

HttpAnswer Text(const std::string& body) {
  HttpAnswer answer;
  answer.body = body;
  return answer;
}

class TolmdbudLinksTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    InstallFirst();
    publisher_.Offer("oui", 2);
    package_ = ReadFile(publisher_.FullPackage("oui", 2));
  }

  HttpServer& Server() { return publisher_.Server(); }

  void DescribeLink(const std::string& link) {
    Server().SetBody(kDescriptionPath, Description(link));
  }
  static std::string Description(const std::string& link) {
    return R"({"deprecated": false, "db_list": {"oui": {"data_version": "2",
               "last_fetch_time": 1, "download_link": ")" +
           link + R"("}}})";
  }

  void Configure(const std::string& scheme, const std::string& netloc) {
    const fs::path file = "/usr/share/data_update/data_update.conf";
    std::string text = ReadFile(file);
    const std::string host = "127.0.0.1:" + std::to_string(Server().Port());
    text.replace(text.find(host), host.size(), netloc);
    const std::string before = "\"http\"";
    text.replace(text.find(before), before.size(), '"' + scheme + '"');
    WriteFile(file, text);
  }

  std::string Address(const std::string& user_info) {
    return user_info + "127.0.0.1:" + std::to_string(Server().Port());
  }

  // Nobody who may not know them reads them afterwards.
  static void ExpectNoSecret(const CommandResult& verbose) {
    EXPECT_THAT(verbose.out, Not(HasSubstr("s3cret")));
    EXPECT_THAT(verbose.err, Not(HasSubstr("s3cret")));
    EXPECT_THAT(ReadFile("/var/lib/data_update/history.jsonl"), Not(HasSubstr("s3cret")));
    EXPECT_THAT(ReadFile("/var/lib/data_update/cooldown.json"), Not(HasSubstr("s3cret")));
  }

  std::string package_;
};

TEST_F(TolmdbudLinksTest, LinkToAnotherPortOfThisMachineIsNotAskedFor) {
  HttpServer other;
  other.SetBody("/x", package_);
  DescribeLink(other.Url("/x"));
  ExpectRefusedUpdate(EndsWith("Fail to wget url: " + other.Url("/x") +
                               " (its link leads to the loopback address 127.0.0.1)\n"));
  EXPECT_TRUE(other.Requests().empty());
}

TEST_F(TolmdbudLinksTest, ServerIsNotReachedUnderAnotherName) {
  for (const std::string host : {"localhost", "127.1", "0x7f.1", "[::ffff:127.0.0.1]"}) {
    const std::string link = "http://" + host + ":" + std::to_string(Server().Port()) + "/x";
    DescribeLink(link);
    fs::remove("/var/cache/data_update/database_info.json");
    ExpectRefusedUpdate(
        AllOf(HasSubstr(link), HasSubstr("(its link leads to the loopback address ")));
  }
}

TEST_F(TolmdbudLinksTest, LinkLocalAddressAndOtherSchemesAreNotAskedFor) {
  DescribeLink("http://169.254.169.254/latest");
  ExpectRefusedUpdate(HasSubstr("(its link leads to the link-local address 169.254.169.254)"));
  fs::remove("/var/cache/data_update/database_info.json");
  DescribeLink("ftp://192.0.2.1/x");
  ExpectRefusedUpdate(HasSubstr("(its link is no address of http or https)"));
}

TEST_F(TolmdbudLinksTest, DescriptionByHttpsAllowsNoLinkOfHttp) {
  ASSERT_EQ(Tool({"check"}).exit_status, 10);  // The description is in the cache now.
  Configure("https", Address(""));
  ExpectRefusedUpdate(HasSubstr("(its link leads from https to http)"));
}

TEST_F(TolmdbudLinksTest, RefusedDeltaIsFollowedByTheFullPackage) {
  HttpServer other;
  std::string description = Description(Server().Url(kPackagePath));
  description.insert(
      description.rfind("}}}"),
      R"(, "diff_files": {"2": {"file_size": 1, "download_link": ")" + other.Url("/d") + R"("}})");
  Server().SetBody(kDescriptionPath, description);
  EXPECT_EQ(Tool({"update", "oui"}).out, "oui: updated to 2\n");
  EXPECT_TRUE(other.Requests().empty());
}

TEST_F(TolmdbudLinksTest, RedirectToAnotherPortOfThisMachineIsNotFollowed) {
  HttpServer other;
  Server().Redirect(kPackagePath, other.Url("/x"));
  ExpectRefusedUpdate(EndsWith(" (a redirect leads to the loopback address 127.0.0.1)\n"));
  EXPECT_TRUE(other.Requests().empty());
  Server().Redirect(kDescriptionPath, other.Url("/x"));
  fs::remove("/var/cache/data_update/database_info.json");
  ExpectRefusedUpdate(EndsWith(" (a redirect leads to the loopback address 127.0.0.1)\n"));
  EXPECT_TRUE(other.Requests().empty());
}

TEST_F(TolmdbudLinksTest, RedirectsAreFollowedWithinTheRules) {
  Server().Redirect(kPackagePath, "/a/b?c=d");
  Server().Redirect("/a/b", "../e%20f");
  Server().Redirect("/e f", "//" + Address("") + "/g");
  Server().SetBody("/g", package_);
  EXPECT_EQ(Tool({"update", "oui"}).out, "oui: updated to 2\n");
  EXPECT_EQ(Server().RequestCount("/g"), 1u);
}

TEST_F(TolmdbudLinksTest, TwentyRedirectsAreFollowedAndNoMore) {
  const auto chain = [this](int redirects) {
    Server().Redirect(kPackagePath, "/hop1");
    for (int hop = 1; hop < redirects; ++hop) {
      Server().Redirect("/hop" + std::to_string(hop), "/hop" + std::to_string(hop + 1));
    }
    Server().SetBody("/hop" + std::to_string(redirects), package_);
  };
  chain(21);
  ExpectRefusedUpdate(EndsWith(" (more than 20 redirects)\n"));
  EXPECT_EQ(Server().RequestCount("/hop20"), 1u);
  EXPECT_EQ(Server().RequestCount("/hop21"), 0u);
  chain(20);
  EXPECT_EQ(Tool({"update", "oui"}).out, "oui: updated to 2\n");
}

TEST_F(TolmdbudLinksTest, OperatorsSettingsOfWgetCount) {
  WriteFile("/tmp/wgetrc", "header = X-Key: value\nmax_redirect = 20\nuser_agent = mine");
  Server().Redirect(kPackagePath, "http://127.0.0.1:1/");
  const CommandResult result =
      RunCommand({kTool, "update", "oui"}, {{"WGETRC=/tmp/wgetrc"}, "", ""});
  EXPECT_THAT(
      result.err,
      EndsWith(": a redirect leads to the loopback address 127.0.0.1; ask who runs the server\n"));
  const CommandResult missing =
      RunCommand({kTool, "update", "oui"}, {{"WGETRC=/tmp/missing"}, "", ""});
  EXPECT_THAT(missing.err, EndsWith("the settings for wget in /tmp/missing cannot be read\n"));
}

TEST_F(TolmdbudLinksTest, WgetsLastLinesAreLoggedWhenItFails) {
  Server().Reset(kPackagePath);
  fs::remove(publisher_.FullPackage("oui", 2));
  const CommandResult result = Tool({"update", "oui", "-vv"});
  EXPECT_THAT(result.err, HasSubstr("/usr/bin/wget failed with status 8"));
  EXPECT_THAT(result.err, HasSubstr("/usr/bin/wget: "));
  EXPECT_THAT(result.err, HasSubstr("ERROR 404"));
}

TEST_F(TolmdbudLinksTest, CredentialsInALinkAreUsedAndNowhereToBeRead) {
  HttpAnswer slow = Text(package_);
  slow.pause_at = 1;
  Server().SetHandler(kPackagePath, Guarded(kMine, slow));
  DescribeLink("http://" + Address("me:s3cret@") + kPackagePath);
  RunningCommand tool({kTool, "update", "oui", "-vv"});
  ASSERT_TRUE(Server().WaitForRequest(kPackagePath, 2));
  std::string command_lines;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    if (fs::exists(entry.path() / "cmdline")) {
      command_lines += ReadFile(entry.path() / "cmdline");
    }
  }
  EXPECT_THAT(command_lines, AllOf(HasSubstr("/usr/bin/wget"), HasSubstr(kPackagePath)));
  EXPECT_THAT(command_lines, Not(HasSubstr("s3cret")));
  Server().Release();
  const CommandResult result = tool.Wait();
  EXPECT_EQ(result.out, "oui: updated to 2\n");
  ExpectNoSecret(result);
}

TEST_F(TolmdbudLinksTest, CredentialsOfTheConfiguredServerAreUsedAndNowhereToBeRead) {
  Server().SetHandler(kDescriptionPath,
                      Guarded(kMine, Text(Description(Server().Url(kPackagePath)))));
  Server().SetHandler(kPackagePath, Guarded(kMine, Text(package_)));
  Configure("http", Address("me:s3cret@"));
  const CommandResult result = Tool({"update", "oui", "-vv"});
  EXPECT_EQ(result.out, "oui: updated to 2\n") << result.err;
  ExpectNoSecret(result);
}

TEST_F(TolmdbudLinksTest, RefusedCredentialsAreNowhereToBeReadEither) {
  Server().SetHandler(kPackagePath, Guarded(kYours, Text(package_)));
  DescribeLink("http://" + Address("me:s3cret@") + kPackagePath);
  const CommandResult link = Tool({"update", "oui", "-vv"});
  EXPECT_THAT(link.err, HasSubstr("401 Unauthorized from " + Server().Url(kPackagePath)));
  ExpectNoSecret(link);
  HttpServer other;
  Server().Redirect(kPackagePath, "http://me:s3cret@127.0.0.1:" + std::to_string(other.Port()));
  const CommandResult redirect = Tool({"update", "oui", "-vv"});
  EXPECT_THAT(redirect.err, HasSubstr(": a redirect leads to the loopback address 127.0.0.1"));
  ExpectNoSecret(redirect);
}

// Hosts that do not resolve are reached through a proxy, which is asked for whole addresses.
TEST_F(TolmdbudLinksTest, CredentialsGoToNoOtherHost) {
  Server().SetHandler("/first", Guarded(kMine, RedirectTo("http://you:other@b.invalid/second")));
  Server().SetHandler("/second", Guarded(kYours, RedirectTo("http://c.invalid/third")));
  Server().SetHandler("/third",
                      [](const HttpRequest&) { return RedirectTo("//a.invalid/fourth"); });
  Server().SetHandler("/fourth", Guarded(kMine, Text(package_)));
  DescribeLink("http://me:s3cret@a.invalid/first");
  WriteFile("/tmp/wgetrc", "http_proxy = " + Server().Url("") + "\nno_proxy = 127.0.0.1\n");
  const CommandResult result =
      RunCommand({kTool, "update", "oui", "-vv"}, {{"WGETRC=/tmp/wgetrc"}, "", ""});
  EXPECT_EQ(result.out, "oui: updated to 2\n") << result.err;
  ExpectNoSecret(result);
  EXPECT_THAT(result.err, Not(HasSubstr("other@")));
  std::set<std::string> sent;
  for (const HttpRequest& request : Server().Requests()) {
    if (!request.authorization.empty()) {
      sent.insert(request.target + ' ' + request.authorization);
    }
  }
  EXPECT_THAT(sent, ElementsAre(std::string("http://a.invalid/first ") + kMine,
                                std::string("http://a.invalid/fourth ") + kMine,
                                std::string("http://b.invalid/second ") + kYours));
}

TEST_F(TolmdbudLinksTest, NothingIsLeftInTheRuntimeDirectory) {
  Server().Redirect(kPackagePath, "/elsewhere");
  EXPECT_EQ(Tool({"update", "oui"}).exit_status, 1);
  for (const auto& entry : fs::directory_iterator("/run/data_update")) {
    EXPECT_EQ(entry.path().extension(), ".lock") << entry.path();
  }
}

}  // namespace
}  // namespace tolm::testing
