#include "operation/link_rules.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace tolm::operation {
namespace {

using ::testing::StartsWith;

TEST(ParseUrlTest, TakesItApart) {
  const auto url = ParseUrl("HTTP://Me:pass@Host.Example:8080/a/b?c#d");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme, "http");
  EXPECT_EQ(url->user_info, "Me:pass");
  EXPECT_EQ(url->host, "host.example");
  EXPECT_EQ(url->port, 8080);
  EXPECT_EQ(url->rest, "/a/b?c#d");
  EXPECT_EQ(TextOf(*url), "http://host.example:8080/a/b?c#d");
}

TEST(ParseUrlTest, PortIsTheSchemesWhereNoneIsWritten) {
  EXPECT_EQ(ParseUrl("http://h")->port, 80);
  EXPECT_EQ(ParseUrl("https://h:/x")->port, 443);
  EXPECT_EQ(ParseUrl("ftp://h/x")->port, 0);
  EXPECT_EQ(ParseUrl("https://[2001:db8::1]/x")->port, 443);
  EXPECT_EQ(ParseUrl("http://[2001:db8::1]:81")->port, 81);
  EXPECT_EQ(TextOf(*ParseUrl("http://h:80/x")), "http://h/x");
}

TEST(ParseUrlTest, LastAtEndsTheUserInfo) {
  const auto url = ParseUrl("http://a@127.0.0.1@h/x@y");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->user_info, "a@127.0.0.1");
  EXPECT_EQ(url->host, "h");
  EXPECT_EQ(url->rest, "/x@y");
}

TEST(ParseUrlTest, SchemeIsALetterThenLettersDigitsAndThreeSigns) {
  for (const char* scheme : {"h", "coap+tcp", "z39.50r", "ms-x", "h2", "a+", "a-", "a."}) {
    const auto url = ParseUrl(scheme + std::string("://h/"));
    ASSERT_TRUE(url) << scheme;
    EXPECT_EQ(url->scheme, scheme);
  }
  for (const char* scheme : {"h_p", "h p", "+h", ".h", "-h", "h:p", "h\xc3\xa4"}) {
    EXPECT_FALSE(ParseUrl(scheme + std::string("://h/"))) << scheme;
  }
}

TEST(ParseUrlTest, ShortestHostsAreHosts) {
  EXPECT_EQ(ParseUrl("http://[::]/x")->host, "[::]");
  EXPECT_EQ(ParseUrl("http://h:1/x")->port, 1);
  EXPECT_EQ(ParseUrl("http://h:65535/x")->port, 65535);
  EXPECT_FALSE(ParseUrl("http://[:]/"));
  EXPECT_FALSE(ParseUrl("http://[/"));
  EXPECT_FALSE(ParseUrl("http://]/"));
}

TEST(ParseUrlTest, WhatProgramsReadInDifferentWaysIsNone) {
  for (const std::string text : {"",
                                 "h/x",
                                 "http:/h/x",
                                 "http:h",
                                 "//h/x",
                                 "://h",
                                 "1http://h",
                                 "http://",
                                 "http:///x",
                                 "http://h:0/",
                                 "http://h:65536/",
                                 "http://h:8x/",
                                 "http://h:-1/",
                                 "http://h:80:80/",
                                 "http://%6cocalhost/",

                                 "http://h;x/",
                                 "http://h x/",
                                 "http://127\xe3\x80\x82"
                                 "0.0.1/",
                                 "http://[::1%25lo]/",
                                 "http://[::1/",
                                 "http://::1/",
                                 "http://[]/",
                                 "http://[h]/",
                                 "http://h\n/"}) {
    EXPECT_FALSE(ParseUrl(text)) << text;
  }
}

// The examples of RFC 3986, 5.4.
TEST(ResolveTest, ReferencesAreResolvedAsTheStandardHasIt) {
  const Url base = *ParseUrl("http://a/b/c/d;p?q");
  const std::vector<std::pair<std::string, std::string>> examples = {
      {"g", "http://a/b/c/g"},        {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},      {"/g", "http://a/g"},
      {"//g", "http://g/"},           {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},    {"#s", "http://a/b/c/d;p?q"},
      {"g#s", "http://a/b/c/g"},      {";x", "http://a/b/c/;x"},
      {"g;x", "http://a/b/c/g;x"},    {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"},         {"./", "http://a/b/c/"},
      {"..", "http://a/b/"},          {"../", "http://a/b/"},
      {"../g", "http://a/b/g"},       {"../..", "http://a/"},
      {"../../g", "http://a/g"},      {"../../../g", "http://a/g"},
      {"/./g", "http://a/g"},         {"/../g", "http://a/g"},
      {"g.", "http://a/b/c/g."},      {"..g", "http://a/b/c/..g"},
      {"./../g", "http://a/b/g"},     {"g/./h", "http://a/b/c/g/h"},
      {"g/../h", "http://a/b/c/h"},   {"g?y/../x", "http://a/b/c/g?y/../x"},
      {"https://g/x", "https://g/x"}, {"HTTP://G:81", "http://g:81/"}};
  for (const auto& [reference, target] : examples) {
    const auto resolved = Resolve(base, reference);
    ASSERT_TRUE(resolved) << reference;
    EXPECT_EQ(TextOf(*resolved), target) << reference;
  }
  EXPECT_FALSE(Resolve(base, "http:g"));
  EXPECT_FALSE(Resolve(base, "file:///etc/passwd"));
}

TEST(ResolveTest, EmptyPathAndQueryOfAReferenceAreTheBases) {
  const auto target = [](const std::string& base, const std::string& reference) {
    const auto url = Resolve(*ParseUrl(base), reference);
    return url ? TextOf(*url) : "none";
  };
  EXPECT_EQ(target("http://a/b?q#f", "#s"), "http://a/b?q");
  EXPECT_EQ(target("http://a/b?q", "?y"), "http://a/b?y");
  EXPECT_EQ(target("http://a", "?y"), "http://a?y");
  EXPECT_EQ(target("http://a?q", "c"), "http://a/c");
  EXPECT_EQ(target("http://a/b/", "//c//d/./"), "http://c//d/");
  EXPECT_EQ(target("http://a/b", "/c//../d"), "http://a/c/d");
  EXPECT_EQ(target("https://a/b", "//c"), "https://c/");
}

TEST(BaseAddressTest, IsOneOfHttpOrHttpsWithoutQueryFragmentAndBlanks) {
  for (const char* base : {"http://h", "https://h", "HTTPS://h:8443/a/b/", "http://me:word@h/x",
                           "http://h/\xc3\xa4"}) {
    EXPECT_TRUE(IsBaseAddress(base)) << base;
  }
  for (const char* other : {"ftp://h/", "h", "", "http://", "/v/copy", "http://h/?", "http://h/x?y",
                            "http://h/#", "http://h/x#y", "http://h/ ", "http://h/x y",
                            "http://h/\tx", "http://h/\x7f", "http://h/\n", "https://h/x\x01"}) {
    EXPECT_FALSE(IsBaseAddress(other)) << other;
  }
}

TEST(ResolveTest, UserInfoIsNotTakenAlong) {
  EXPECT_EQ(Resolve(*ParseUrl("http://u:p@a/b"), "c")->user_info, "");
}

TEST(WithoutUserInfoTest, IsTakenOutOfEveryAddress) {
  EXPECT_EQ(WithoutUserInfo("Location: http://u:p@h/x [following] to //me@i, x@y"),
            "Location: http://h/x [following] to //i, x@y");
  EXPECT_EQ(WithoutUserInfo("http://h/x@y"), "http://h/x@y");
  EXPECT_EQ(WithoutUserInfo(""), "");
  EXPECT_EQ(WithoutUserInfo("http://@h/x"), "http://h/x");
  EXPECT_EQ(WithoutUserInfo("a@b //h and 'http://u@h' x@y"), "a@b //h and 'http://h' x@y");
  EXPECT_EQ(WithoutUserInfo("mail a@b of http://h/x and then http://h?x@y"),
            "mail a@b of http://h/x and then http://h?x@y");
  EXPECT_EQ(WithoutUserInfo("http://u@h"), "http://h");
}

TEST(WithoutUserInfoTest, IsTakenOutOfOneAddressUpToItsHost) {
  EXPECT_EQ(AddressWithoutUserInfo("http://u:p@h:81/x@y?a@b"), "http://h:81/x@y?a@b");
  EXPECT_EQ(AddressWithoutUserInfo("//me@h"), "//h");
  EXPECT_EQ(AddressWithoutUserInfo("http://u@v@h/"), "http://h/");
  EXPECT_EQ(AddressWithoutUserInfo("http://@h/"), "http://h/");
  EXPECT_EQ(AddressWithoutUserInfo("a@b://h/"), "a@b://h/");
  for (const char* const plain : {"http://h/x@y", "me@h", ""}) {
    EXPECT_EQ(AddressWithoutUserInfo(plain), plain);
  }
}

std::string KindOf(const std::string& text) {
  sockaddr_storage storage{};
  if (text.find(':') == std::string::npos) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    EXPECT_EQ(inet_pton(AF_INET, text.c_str(), &address.sin_addr), 1) << text;
    std::memcpy(&storage, &address, sizeof address);
  } else {
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    EXPECT_EQ(inet_pton(AF_INET6, text.c_str(), &address.sin6_addr), 1) << text;
    std::memcpy(&storage, &address, sizeof address);
  }
  return KindOfLocalAddress(reinterpret_cast<const sockaddr&>(storage));
}

TEST(KindOfLocalAddressTest, LoopbackAndLinkLocalAreKnownInEveryForm) {
  for (const char* text : {"127.0.0.1", "127.255.255.254", "0.0.0.0", "0.1.2.3", "::1",
                           "::", "::ffff:127.0.0.1", "::ffff:0.0.0.0", "::127.0.0.1"}) {
    EXPECT_EQ(KindOf(text), "loopback") << text;
  }
  for (const char* text :
       {"169.254.0.1", "169.254.169.254", "fe80::1", "febf::1", "::ffff:169.254.169.254"}) {
    EXPECT_EQ(KindOf(text), "link-local") << text;
  }
  for (const char* text : {"126.255.255.255", "128.0.0.1", "1.0.0.0", "169.253.0.1", "10.0.0.1",
                           "192.168.1.1", "fec0::1", "fd00::1", "2001:db8::1", "::ffff:10.0.0.1"}) {
    EXPECT_EQ(KindOf(text), "") << text;
  }
}

std::string Refusal(const std::string& link, const std::string& server = "",
                    const std::string& before = "") {
  return LinkRefusal("it", ParseUrl(link), ParseUrl(server), ParseUrl(before));
}

TEST(LinkRefusalTest, OnlyHttpAndHttpsAreFollowed) {
  EXPECT_EQ(Refusal("ftp://192.0.2.1/x"), "it is no address of http or https");
  EXPECT_EQ(Refusal("oui_v2"), "it is no address of http or https");
  EXPECT_EQ(Refusal("http://192.0.2.1/x"), "");
  EXPECT_EQ(Refusal("https://192.0.2.1/x"), "");
}

TEST(LinkRefusalTest, NothingLeadsFromHttpsToHttp) {
  EXPECT_EQ(Refusal("http://192.0.2.1/", "", "https://192.0.2.1/"), "it leads from https to http");
  EXPECT_EQ(Refusal("https://192.0.2.1/", "", "https://192.0.2.1/"), "");
  EXPECT_EQ(Refusal("https://192.0.2.1/", "", "http://192.0.2.1/"), "");
}

TEST(LinkRefusalTest, ThisMachineIsRefusedInWhateverWayItIsWritten) {
  for (const char* host : {"127.0.0.1", "127.1", "0x7f000001", "2130706433", "0177.0.0.1", "0",
                           "[::1]", "[::ffff:127.0.0.1]", "[0:0:0:0:0:0:0:1]", "[::]"}) {
    EXPECT_THAT(Refusal(std::string("http://") + host + "/x"),
                StartsWith("it leads to the loopback address "))
        << host;
  }
  EXPECT_EQ(Refusal("http://127.0.0.1/x"), "it leads to the loopback address 127.0.0.1");
  EXPECT_EQ(Refusal("http://169.254.169.254/x"),
            "it leads to the link-local address 169.254.169.254");
}

TEST(LinkRefusalTest, ServerThatIsConfiguredThereIsExcepted) {
  const std::string server = "http://127.0.0.1:8080";
  EXPECT_EQ(Refusal("http://127.0.0.1:8080/x", server), "");
  EXPECT_NE(Refusal("http://127.0.0.1:8081/x", server), "");
  EXPECT_NE(Refusal("http://127.1:8080/x", server), "") << "it is not written the same";
  EXPECT_EQ(Refusal("http://127.0.0.1/x", "http://127.0.0.1"), "");
  EXPECT_NE(Refusal("http://127.0.0.1:8080/", "", server), "") << "no server is configured";
}

TEST(LinkRefusalTest, NameThatDoesNotResolveIsLeftToWget) {
  EXPECT_EQ(Refusal("http://no-such-host.invalid/x"), "");
}

}  // namespace
}  // namespace tolm::operation
