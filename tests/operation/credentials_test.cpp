#include "operation/credentials.h"

#include <gtest/gtest.h>

#include <string>

namespace tolm::operation {
namespace {

std::string Found(const std::string& address) {
  const auto credentials = CredentialsFor(*ParseUrl(address));
  return credentials ? credentials->user + '|' + credentials->password : "none";
}

std::string Remember(const std::string& address, StatedBy by = StatedBy::kLink) {
  return RememberCredentials(address, by);
}

TEST(CredentialsTest, AddressLosesThemAndTheyAreKnownForItsHostOnly) {
  EXPECT_EQ(Remember("http://me:word@a.example:81/x?y@z"), "http://a.example:81/x?y@z");
  EXPECT_EQ(Found("http://A.example:81/other"), "me|word");
  EXPECT_EQ(Found("http://a.example/x"), "none");
  EXPECT_EQ(Found("https://a.example:81/x"), "none");
  EXPECT_EQ(Found("http://b.example:81/x"), "none");
}

TEST(CredentialsTest, AddressWithoutThemIsLeftAsItIs) {
  for (const std::string address :
       {"http://b.example/x@y//u@z", "HTTP://B.example:80", "oui_v2", "", "http://%62/"}) {
    EXPECT_EQ(Remember(address), address);
  }
  EXPECT_EQ(Found("http://b.example/"), "none");
}

TEST(CredentialsTest, TheyAreDecoded) {
  Remember("http://m%40e:%3a%25%2@c.example/");
  EXPECT_EQ(Found("http://c.example/"), "m@e|:%%2");
  Remember("http://only@d.example/");
  EXPECT_EQ(Found("http://d.example/"), "only|");
}

TEST(CredentialsTest, ThoseThatWouldBeSettingsOfWgetAreForgotten) {
  EXPECT_EQ(Remember("http://me:x%0ause_proxy=on@e.example/"), "http://e.example/");
  EXPECT_EQ(Found("http://e.example/"), "none");
}

TEST(CredentialsTest, OnesThatCannotBeUsedAreTakenOutAllTheSame) {
  EXPECT_EQ(Remember("ftp://me:word@h/x"), "ftp://h/x");
  EXPECT_EQ(Remember("http://me:word@h%st/x"), "http://h%st/x");
}

// RFC 3986 allows some of them there; in texts they end an address.
TEST(CredentialsTest, PasswordMayHoldWhatEndsAddressesInTexts) {
  EXPECT_EQ(Remember("http://me:it's \"so\"@h.example/x?y"), "http://h.example/x?y");
  EXPECT_EQ(Found("http://h.example/"), "me|it's \"so\"");
  EXPECT_EQ(Remember("http://me:it's@h%st:x/"), "http://h%st:x/");
}

TEST(CredentialsTest, LinkDoesNotReplaceWhatIsConfigured) {
  Remember("http://me:configured@f.example", StatedBy::kConfiguration);
  Remember("http://me:linked@f.example/x");
  EXPECT_EQ(Found("http://f.example/"), "me|configured");
  Remember("http://me:changed@f.example", StatedBy::kConfiguration);
  EXPECT_EQ(Found("http://f.example/"), "me|changed");
  Remember("http://me:one@g.example/");
  Remember("http://me:two@g.example/");
  EXPECT_EQ(Found("http://g.example/"), "me|two");
}

TEST(CredentialsTest, LinksWithoutEndForgetEarlierLinksAndNothingThatIsConfigured) {
  Remember("http://me:configured@i.example", StatedBy::kConfiguration);
  Remember("http://me:linked@j.example");
  for (int i = 0; i < 1000; ++i) {
    Remember("http://me:word@" + std::to_string(i) + ".example/");
  }
  EXPECT_EQ(Found("http://i.example/"), "me|configured");
  EXPECT_EQ(Found("http://j.example/"), "none");
  EXPECT_EQ(Found("http://999.example/"), "me|word");
}

}  // namespace
}  // namespace tolm::operation
