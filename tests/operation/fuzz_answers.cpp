// A target for libFuzzer: what a server makes wget write, and the addresses that it sends a device
// to. The first byte says what the rest is. Whatever the bytes are: no crash, no access beyond what
// is there, the same result however they come in pieces, and nobody's password in what is told.

#include <algorithm>
#include <optional>
#include <string>

#include "operation/credentials.h"
#include "operation/download_failure.h"
#include "operation/link_rules.h"
#include "operation/wget_log.h"
#include "tests/support/fuzzing.h"

namespace {

using namespace tolm::operation;
using tolm::testing::Expect;

const Url& Asked() {
  static const Url url = *ParseUrl("https://user:secret@updates.example.org/data/oui_v7?dlid=1");
  return url;
}

// All of it is said of both alike.
void ExpectSame(const WgetLog& one, const WgetLog& other) {
  Expect(one.Redirect() == other.Redirect() && one.Status() == other.Status());
  Expect(one.HasSentRequest() == other.HasSentRequest() && one.Cause() == other.Cause());
  Expect(one.Peer() == other.Peer() && one.LastLines() == other.LastLines());
}

void ReadAddress(const std::string& text) {
  ShownUrl(text);
  IsBaseAddress(text);
  const std::optional<Url> url = ParseUrl(text);
  if (!url) {
    return;
  }
  Expect(!url->host.empty() && !url->scheme.empty());
  Url shown = *url;
  shown.user_info.clear();
  const std::optional<Url> again = ParseUrl(TextOf(*url));
  Expect(again && TextOf(*again) == TextOf(shown) && again->user_info.empty());
  Expect(OriginOf(*again) == OriginOf(*url));
  Expect(ParseUrl(ShownUrl(*url)).has_value());
}

std::string PathOf(const Url& url) {
  return url.rest.substr(0, url.rest.find_first_of("?#"));
}

bool HasDots(const std::string& path) {
  return (path + '/').find("/../") != std::string::npos;
}

// What a redirect leads to is an address of its own, whose path leads nowhere above its root,
// unless that of who was asked does.
void ReadRedirect(const Url& base, const std::string& reference) {
  const std::optional<Url> url = Resolve(base, reference);
  if (!url) {
    return;
  }
  ReadAddress(TextOf(*url));
  Expect(HasDots(PathOf(base)) || !HasDots(PathOf(*url)));
  Expect(url->rest.find('#') == std::string::npos);
}

void ReadLog(const std::string& text) {
  WgetLog whole;
  whole.Add(text);
  WgetLog pieces;
  for (const char& c : text) {
    pieces.Add({&c, 1});
  }
  ExpectSame(whole, pieces);
  Expect(whole.LastLines().size() <= 20);
  for (const std::string& line : whole.LastLines()) {
    Expect(line.size() <= 200 && line.find('\n') == std::string::npos);
  }
  for (const int exit_status : {0, 1, 3, 4, 7, 8, 143}) {
    const Failure failure = DownloadFailure(Asked(), exit_status, whole, "/nowhere/file");
    Expect(exit_status == 0 || !failure.reason.empty());
    Expect(failure.text.find("secret") == std::string::npos ||
           text.find("secret") != std::string::npos);
  }
  if (const auto redirect = whole.Redirect()) {
    ReadRedirect(Asked(), *redirect);
  }
}

// "user:password@" is gone of every address in a text, however the text is cut.
void ReadText(const std::string& text) {
  const std::string told = WithoutUserInfo(text);
  Expect(told.size() <= text.size() && WithoutUserInfo(told) == told);
  const std::string address = AddressWithoutUserInfo(text);
  Expect(address.size() <= text.size());
  const std::string kept = RememberCredentials(text, StatedBy::kLink);
  if (const std::optional<Url> url = ParseUrl(kept)) {
    Expect(url->user_info.empty());
    CredentialsFor(*url);
  }
}

}  // namespace

int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto [kind, rest] = tolm::testing::ToInput(data, size);
  switch (kind) {
    case 'w':
      ReadLog(rest);
      break;
    case 'u':
      ReadAddress(rest);
      break;
    case 'r':
      if (const auto base = ParseUrl(rest.substr(0, rest.find('\n')))) {
        ReadRedirect(*base, rest.substr(std::min(rest.find('\n'), rest.size() - 1) + 1));
      }
      ReadRedirect(Asked(), rest);
      break;
    case 't':
      ReadText(rest);
      break;
    default:
      break;
  }
  return 0;
}
