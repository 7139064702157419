// URL normalising, splitting, joining and redirect resolution, as tables.
#include "http/url.h"

#include <gtest/gtest.h>

#include <string>

#include "base/utf.h"

namespace hv {
namespace {

WString W(const std::string& s) { return Utf8ToWide(s); }
std::string N(const WString& s) { return WideToUtf8(s); }

const char kVerifyUrl[] =
    "http://127.0.0.1/interface/newauth/index.php?c=Ab12%2B%2F%3D%3D";

// Before the query, bytes outside the safe set are escaped; in the query
// and fragment, only blanks, control bytes, non-ASCII bytes and the
// characters no query allows are (so that none reaches a request line
// raw); a "%" without two hex digits after it is escaped as "%25"; the
// authority is left as it stands.
TEST(NormalizeUrl, EscapesThePathAndNothingRawStaysInTheQuery) {
  struct Case { const char* in; const char* out; } cases[] = {
      {kVerifyUrl, kVerifyUrl},
      {"", ""},
      {"http://h/a b?x y", "http://h/a%20b?x%20y"},
      {"http://h/\xC3\xA9", "http://h/%c3%a9"},
      {"http://h/50%#frag ment", "http://h/50%25#frag%20ment"},
      {"http://h/p?a=\xC3\xA9&b=<\x01\x7F>", "http://h/p?a=%c3%a9&b=%3c%01%7f%3e"},
      {"http://[::1]:8080/x", "http://[::1]:8080/x"},
      {"http://[fe80::1%25eth0]/", "http://[fe80::1%25eth0]/"},
      {"http://h/!'()*-._~:", "http://h/!'()*-._~:"},
      {"http://h/<>\"", "http://h/%3c%3e%22"},
  };
  for (const auto& c : cases) {
    WString out;
    ASSERT_TRUE(NormalizeUrl(W(c.in), &out)) << c.in;
    EXPECT_EQ(N(out), c.out);
  }
}

TEST(NormalizeUrl, LengthLimitIs2082Characters) {
  std::string base = "http://h/";
  WString out;
  EXPECT_TRUE(NormalizeUrl(W(base + std::string(2082 - base.size(), 'a')), &out));
  EXPECT_FALSE(NormalizeUrl(W(base + std::string(2083 - base.size(), 'a')), &out));
  // An escape that would begin at position 2080 already fails.
  EXPECT_TRUE(NormalizeUrl(W(base + std::string(2079 - base.size(), 'a') + " "), &out));
  EXPECT_FALSE(NormalizeUrl(W(base + std::string(2080 - base.size(), 'a') + " "), &out));
}

TEST(SplitUrl, SplitsTheParts) {
  struct Case {
    const char* url;
    bool ok;
    const char *host, *user, *password, *path, *extra;
    uint16_t port;
    int32_t scheme;
  } cases[] = {
      {"http://host:8080/p?q", true, "host", "", "", "/p", "?q", 8080, kSchemeHttp},
      {"http://host/p", true, "host", "", "", "/p", "", 80, kSchemeHttp},
      {"HTTPS://host/p", true, "host", "", "", "/p", "", 443, kSchemeHttps},
      {"http://host?c=1", true, "host", "", "", "", "?c=1", 80, kSchemeHttp},
      {"http://u:pw@host/", true, "host", "u", "pw", "/", "", 80, kSchemeHttp},
      {"http://u@host", true, "host", "u", "", "", "", 80, kSchemeHttp},
      {"http://:pw@host/", false, "", "", "", "", "", 0, kSchemeUnknown},
      {"http://a@b@host/", false, "", "", "", "", "", 0, kSchemeUnknown},
      // RFC 3986 allows no "\\" in userinfo; WHATWG readers end the host at it.
      {"http://h:1\\@host/", false, "", "", "", "", "", 0, kSchemeUnknown},
      {"no-colon-here", false, "", "", "", "", "", 0, kSchemeUnknown},
      {"mailto://x", false, "", "", "", "", "", 0, kSchemeUnknown},
      {"mailto:me@host", true, "host", "me", "", "", "", 0, kSchemeMailto},
      {"file://c:/dir/f?x", true, "", "", "", "c:/dir/f?x", "", 0, kSchemeFile},
      {"gopher://h/", true, "h", "", "", "/", "", 70, kSchemeGopher},
      {"x-custom://h/", true, "h", "", "", "/", "", 0, kSchemeUnknown},
      {"http://[::1]:81/", true, "[::1]", "", "", "/", "", 81, kSchemeHttp},
      {"http://h:/", true, "h", "", "", "/", "", 80, kSchemeHttp},
      // A port is 1 to 65535, digits only: nothing wraps or takes a sign.
      {"http://h:70000/", false, "", "", "", "", "", 0, kSchemeUnknown},
      {"http://h:99999/", false, "", "", "", "", "", 0, kSchemeUnknown},
      {"http://h:0/", false, "", "", "", "", "", 0, kSchemeUnknown},
      {"http://h:+80/", false, "", "", "", "", "", 0, kSchemeUnknown},
      {"http://h:-1/", false, "", "", "", "", "", 0, kSchemeUnknown},
      {"http://h: 80/", false, "", "", "", "", "", 0, kSchemeUnknown},
      {"/a:b", false, "", "", "", "", "", 0, kSchemeUnknown},
      // "http:foo" is no URL with a host "foo": a host comes after "//".
      {"http:foo", false, "", "", "", "", "", 0, kSchemeUnknown},
      {"https:foo/x", false, "", "", "", "", "", 0, kSchemeUnknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    CUrlParts p;
    ASSERT_EQ(SplitUrl(W(c.url), &p), c.ok);
    EXPECT_EQ(N(p.host_name), c.host);
    EXPECT_EQ(N(p.user_name), c.user);
    EXPECT_EQ(N(p.password), c.password);
    EXPECT_EQ(N(p.path), c.path);
    EXPECT_EQ(N(p.extra), c.extra);
    EXPECT_EQ(p.port, c.port);
    EXPECT_EQ(p.scheme, c.scheme);
  }
}

TEST(SplitUrl, PartsOverTheirLimitsFail) {
  CUrlParts p;
  EXPECT_TRUE(SplitUrl(W("http://" + std::string(256, 'h') + "/"), &p));
  EXPECT_FALSE(SplitUrl(W("http://" + std::string(257, 'h') + "/"), &p));
  EXPECT_FALSE(SplitUrl(W("http://" + std::string(129, 'u') + "@h/"), &p));
  EXPECT_FALSE(SplitUrl(W("http://h/" + std::string(2048, 'p')), &p));
  EXPECT_FALSE(SplitUrl(W(std::string(33, 's') + "://h/"), &p));
  EXPECT_EQ(p.scheme, kSchemeUnknown);
  EXPECT_EQ(N(p.host_name), "");
}

TEST(JoinUrl, ComposesAndReportsTheCapacityNeeded) {
  CUrlParts p;
  ASSERT_TRUE(SplitUrl(W("http://u:pw@host:8080/p?q"), &p));
  WString out;
  size_t needed = 0;
  ASSERT_TRUE(JoinUrl(p, &out, 100, &needed));
  EXPECT_EQ(N(out), "http://u:pw@host:8080/p?q");
  EXPECT_EQ(needed, out.size() + 1);
  EXPECT_FALSE(JoinUrl(p, &out, needed - 1, &needed));
  p.port = 80;
  p.path = W("rel");
  ASSERT_TRUE(JoinUrl(p, &out, 100, &needed));
  EXPECT_EQ(N(out), "http://u:pw@host/rel?q");
}

TEST(ResolveLocation, AbsoluteRootedAndRelativeTargets) {
  struct Case { const char* current; const char* location; const char* result; } cases[] = {
      {"http://h/a/b?c=1", "http://other:81/x", "http://other:81/x"},
      {"http://h/a/b?c=1", "  /root  ", "http://h/root?c=1"},
      {"http://h/a/b?c=1", "file.php", "http://h/a/file.php?c=1"},
      {"http://h:8080/a/b", "c", "http://h:8080/a/c"},
      {"http://h?c=1", "x", "http://h/x?c=1"},
      {"http://h/a", "/x:y", "http://h/x:y"},
      // A location with its own query keeps it, and only it.
      {"http://h/index.php?c=1", "/new/index.php?c=ABC", "http://h/new/index.php?c=ABC"},
      {"http://h/a/b?c=1", "?d=2", "http://h/a/b?d=2"},
      {"http://h/a/b?c=1", "", "http://h/a/b?c=1"},
      {"http://h/a/b?c=1", "x?", "http://h/a/x?"},
      // Dot segments are removed, a fragment is never carried.
      {"http://h/a/b/c", "../d/./e", "http://h/a/d/e"},
      {"http://h/a/b", "../../../x", "http://h/x"},
      {"http://h/a/b", "/x/../y/.", "http://h/y/"},
      {"http://h/a?c=1", "/x#frag", "http://h/x?c=1"},
      {"http://h/a?c=1", "http://o/p/../q?z#f", "http://o/q?z"},
      // A network-path reference keeps the scheme and takes the authority.
      {"http://h/a?c=1", "//other:81/x", "http://other:81/x"},
      // Blanks, control and non-ASCII bytes come out escaped.
      {"http://h/a", "/a b?q r", "http://h/a%20b?q%20r"},
      // Bytes beyond ASCII are taken as they came, never through a code
      // page: each one is escaped, none dropped or converted.
      {"http://h/a", "/caf\xE9?q=\xC3\xA9\xFF", "http://h/caf%e9?q=%c3%a9%ff"},
      {"http://h/a", "http://o/\x80\xE9x", "http://o/%80%e9x"},
  };
  for (const auto& c : cases) {
    CUrlParts current;
    ASSERT_TRUE(SplitUrl(W(c.current), &current));
    WString location;
    ASSERT_TRUE(ResolveLocation(c.location, current, &location)) << c.location;
    EXPECT_EQ(N(location), c.result);
  }
}

TEST(ResolveLocation, BadPortsAndHostlessReferencesFail) {
  CUrlParts current;
  ASSERT_TRUE(SplitUrl(W("http://h/a"), &current));
  // A scheme that names a host takes it after "//" only.
  for (const char* bad : {"http://h:99999/", "http://h:+80/", "//h:0/", "http:foo", "https:foo/x"}) {
    WString location;
    CUrlParts parts;
    EXPECT_FALSE(ResolveLocation(bad, current, &location) && SplitUrl(location, &parts)) << bad;
  }
}

// A redirect carries no userinfo (RFC 9110 4.2.4): it could only pass a
// credential or hide its host ("http://127.0.0.2:8080\@127.0.0.1/x" went to
// 127.0.0.1 where WHATWG readers go to 127.0.0.2).
TEST(ResolveLocation, UserinfoInALocationFails) {
  CUrlParts current;
  ASSERT_TRUE(SplitUrl(W("http://h/a"), &current));
  for (const char* bad : {"http://u@h/x", "http://u:p@h/", "http://@h/", "//u@h/x", "http://127.0.0.2:8080\\@127.0.0.1:8080/x",
                          "HTTP://a%40b@h?x"}) {
    WString location;
    EXPECT_FALSE(ResolveLocation(bad, current, &location)) << bad;
  }
  // An "@" in the path or query is no userinfo.
  WString location;
  EXPECT_TRUE(ResolveLocation("http://h/a@b?c@d", current, &location));
  EXPECT_TRUE(ResolveLocation("/x@y", current, &location));
}

TEST(ResolveLocation, ComposedUrlOverTheLimitFails) {
  CUrlParts current;
  ASSERT_TRUE(SplitUrl(W("http://h/"), &current));
  WString location;
  EXPECT_FALSE(ResolveLocation("/" + std::string(2040, 'x'), current, &location));
}

}  // namespace
}  // namespace hv
