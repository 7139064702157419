// StartVerify through forward proxies: Squid and tinyproxy (the
// forward_proxies fixture) in front of the reference endpoint, plain and
// over TLS; bypassed hosts; the machine's own setting; and scripted
// proxies for every way the proxy stage can fail.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/utf.h"
#include "platform/proxy.h"
#include "platform/system.h"
#include "platform/tls.h"
#include "tests/support/fixtures.h"
#include "tests/support/script_server.h"
#include "tests/support/verify_run.h"
#include "verify/verify_service.h"

namespace hv {
namespace {

using testing::Script;
using testing::ScriptServer;
using testing::Step;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string InDir(const char* variable, const std::string& name) {
  const char* dir = std::getenv(variable);
  return std::string(dir == nullptr ? "" : dir) + "/" + name;
}

// "name port" lines of the forward proxy fixture.
std::string ProxyPort(const std::string& name) {
  std::istringstream lines(ReadAll(InDir("HV_FORWARD_PROXY_DIR", "ports")));
  for (std::string key, port; lines >> key >> port;) {
    if (key == name) return port;
  }
  return "";
}

// Whether `name`'s log shows `fragment`; Squid logs a tunnel only after it
// has closed, so the log is read again for a few seconds.
bool ProxyLogged(const std::string& name, const std::string& fragment) {
  std::string path = InDir("HV_FORWARD_PROXY_DIR", name == "squid" ? "squid-access.log" : "tinyproxy.log");
  for (int i = 0; i < 50; ++i) {
    if (ReadAll(path).find(fragment) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

using Outcome = testing::VerifyOutcome;

Outcome Verify(const std::string& endpoint, const std::string& proxy, const std::string& bypass = "",
               const std::string& pin = "", const WString& password = HV_W("right-pw")) {
  HvVerifyImpl service(Utf8ToWide(endpoint), Utf8ToWide(pin));
  service.SetProxySettings(Utf8ToWide(proxy), Utf8ToWide(bypass));
  service.set_wait_limit_ms(1500);
  return testing::VerifyOnce(service, password, HV_W("3"));
}

std::string Accepted() { return "result=accepted"; }

class ForwardProxies : public ::testing::Test {
 protected:
  void SetUp() override {
    endpoint_ = "127.0.0.1:" + testing::FixturePort("HV_VERIFY_ENDPOINT_DIR");
    std::ifstream tls(InDir("HV_TLS_DIR", "valid.port"));
    tls >> tls_port_;
    pin_ = ReadAll(InDir("HV_TLS_DIR", "valid.sha256"));
    while (!pin_.empty() && (pin_.back() == '\n' || pin_.back() == '\r')) pin_.pop_back();
    ASSERT_NE(endpoint_, "127.0.0.1:") << "the endpoint fixture did not start";
    ASSERT_FALSE(ProxyPort("squid").empty()) << "the forward proxy fixture did not start";
  }

  void ExpectAccepted(const Outcome& outcome, const std::string& what) {
    EXPECT_EQ(outcome.result.ResultType, VERIFY_RESULT_OK) << what;
    EXPECT_EQ(WideToUtf8(outcome.result.ResultValue), Accepted()) << what;
  }

  // Both verifications, plain and (where the build has TLS) over TLS,
  // through `proxy`; each must show in `log_of`'s log.
  void ExpectCarried(const std::string& proxy, const std::string& log_of, const std::string& name) {
    ExpectAccepted(Verify(endpoint_, proxy), name + " plain");
    Outcome wrong = Verify(endpoint_, proxy, "", "", HV_W("wrong"));
    EXPECT_EQ(WideToUtf8(wrong.result.ResultValue), "result=rejected") << name;
    EXPECT_TRUE(ProxyLogged(log_of, endpoint_ + "/interface/newauth/index.php")) << name;
    if (!platform::TlsAvailable()) return;
    ExpectAccepted(Verify("https://127.0.0.1:" + tls_port_, proxy, "", pin_), name + " tls");
    EXPECT_TRUE(ProxyLogged(log_of, "CONNECT 127.0.0.1:" + tls_port_)) << name;
  }

  std::string endpoint_, tls_port_, pin_;
};

TEST_F(ForwardProxies, SquidAndTinyproxyCarryPlainAndTlsVerifications) {
  for (const std::string name : {"squid", "tinyproxy"}) {
    ExpectCarried("127.0.0.1:" + ProxyPort(name), name, name);
    ExpectCarried("http://127.0.0.1:" + ProxyPort(name), name, name + " with http://");
  }
}

// A proxy that refuses everything: a request that reached it would fail.
Script Refusing() { return {Step::Read(), Step::Send(testing::HttpResponse(403, "no"))}; }

TEST_F(ForwardProxies, BypassedHostsGoDirect) {
  ScriptServer refusing({Refusing()});
  std::string proxy = "127.0.0.1:" + std::to_string(refusing.port());
  ExpectAccepted(Verify(endpoint_, proxy, "10.0.0.1, 127.0.0.1"), "by address");
  ExpectAccepted(Verify("localhost:" + testing::FixturePort("HV_VERIFY_ENDPOINT_DIR"), proxy, "<local>"),
                 "a name without a dot");
  EXPECT_EQ(refusing.connections(), 0);
  // Nothing is bypassed without a rule, loopback included.
  EXPECT_EQ(Verify(endpoint_, proxy).result.ResultType, VERIFY_RESULT_SEND_FAILED);
  EXPECT_EQ(refusing.connections(), 1);
}

// The machine's setting: WinHTTP's default proxy where the platform keeps
// one (set in the test's own Wine prefix), else the process environment.
TEST_F(ForwardProxies, SystemSettingFollowsTheMachine) {
  std::string squid = "127.0.0.1:" + ProxyPort("squid");
  ScriptServer refusing({Refusing()});
  std::string refuse = "127.0.0.1:" + std::to_string(refusing.port());
  if (platform::SetSystemProxyForTest(Utf8ToWide(squid), WString())) {
    RecordProperty("system_source", "WinHTTP default proxy");
    ExpectCarried("system", "squid", "WinHTTP default proxy");
    ASSERT_TRUE(platform::SetSystemProxyForTest(Utf8ToWide(refuse), HV_W("<local>;127.0.0.*")));
    ExpectAccepted(Verify(endpoint_, "system"), "WinHTTP bypass list");
    EXPECT_TRUE(platform::SetSystemProxyForTest(WString(), WString()));
  } else {
    RecordProperty("system_source", "environment");
    platform::SetEnvironmentValue("http_proxy", squid.c_str());
    platform::SetEnvironmentValue("https_proxy", ("http://" + squid + "/").c_str());
    ExpectCarried("system", "squid", "environment");
    // The upper-case HTTP_PROXY is never read for plain http (a CGI
    // request's "Proxy:" header can set it), and no_proxy is honoured.
    platform::SetEnvironmentValue("http_proxy", "");
    platform::SetEnvironmentValue("HTTP_PROXY", refuse.c_str());
    ExpectAccepted(Verify(endpoint_, "system"), "HTTP_PROXY");
    platform::SetEnvironmentValue("http_proxy", refuse.c_str());
    platform::SetEnvironmentValue("no_proxy", "example.com,127.0.0.1");
    ExpectAccepted(Verify(endpoint_, "system"), "no_proxy");
    platform::SetEnvironmentValue("no_proxy", "");
    platform::SetEnvironmentValue("http_proxy", "http://user:secret@127.0.0.1:1");
    Outcome credentials = Verify(endpoint_, "system");
    EXPECT_EQ(credentials.result.ResultType, VERIFY_RESULT_SEND_FAILED);
    EXPECT_TRUE(credentials.Logged("system proxy setting is malformed (http_proxy)"));
    EXPECT_FALSE(credentials.Logged("secret"));
    for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY"}) platform::SetEnvironmentValue(name, "");
  }
  EXPECT_EQ(refusing.connections(), 0);
}

TEST(ProxySettingsInUse, AMalformedSettingFailsBeforeAnyRequestNamingIt) {
  ScriptServer never({Refusing()});
  std::string endpoint = "127.0.0.1:" + std::to_string(never.port());
  for (auto setting : {std::pair<std::string, std::string>{"proxy:3128/x", ""}, {"user:pw@proxy:1", ""},
                       {"https://proxy:1", ""}, {endpoint, "a,,b"}}) {
    Outcome outcome = Verify(endpoint, setting.first, setting.second);
    EXPECT_EQ(outcome.result.ResultType, VERIFY_RESULT_ENCRYPT_FAILED) << setting.first;
    const char* name = setting.second.empty() ? "VerifyProxy " : "VerifyProxyBypass ";
    EXPECT_TRUE(outcome.Logged(std::string("proxy setting ") + name + "is invalid")) << setting.first;
    EXPECT_FALSE(outcome.Logged("pw@")) << setting.first;
  }
  EXPECT_EQ(never.connections(), 0);
}

// A machine setting the module cannot use in any part fails the
// verification before any connection, naming its source and never its
// value: WinHTTP's list where the platform keeps one (a SOCKS-only list
// went straight to the endpoint), else the environment.
TEST(ProxySettingsInUse, ASystemSettingTheModuleCannotUseFailsBeforeAnyConnection) {
  ScriptServer endpoint({Refusing()});
  ScriptServer proxy({Refusing()});
  std::string at = "127.0.0.1:" + std::to_string(endpoint.port());
  std::string via = "127.0.0.1:" + std::to_string(proxy.port());
  struct Case {
    std::string first, second;  // WinHTTP: list and bypass; else http_proxy and no_proxy
    const char* source;
  };
  std::vector<Case> cases;
  bool winhttp = platform::SetSystemProxyForTest(HV_W(""), HV_W(""));
  if (winhttp) {
    const char* list = "(WinHTTP default proxy)";
    cases = {{"socks=127.0.0.1:1080", "", list},
             {"socks=127.0.0.1:1080;ftp=127.0.0.1:21", "", list},
             {"https=" + via + ";socks=127.0.0.1:1080", "", list},
             {"https=" + via, "", list},  // nothing for plain http while the list has an entry
             {"gopher=" + via, "", list},
             {"http=secret@" + via, "", list},
             {"http=" + via, "<local>;127.0.0.1/8", "(WinHTTP default proxy bypass list)"}};
  } else {
    cases = {{"socks5://127.0.0.1:1080", "", "(http_proxy)"},
             {"https://" + via, "", "(http_proxy)"},
             {"http://secret@" + via, "", "(http_proxy)"},
             {via, "127.*", "(no_proxy)"},
             {via, "127.0.0.0/8", "(no_proxy)"},
             {via, "example.com,*", "(no_proxy)"}};
  }
  for (const Case& c : cases) {
    if (winhttp) {
      ASSERT_TRUE(platform::SetSystemProxyForTest(Utf8ToWide(c.first), Utf8ToWide(c.second)));
    } else {
      platform::SetEnvironmentValue("http_proxy", c.first.c_str());
      platform::SetEnvironmentValue("no_proxy", c.second.c_str());
    }
    Outcome outcome = Verify(at, "system");
    EXPECT_EQ(outcome.result.ResultType, VERIFY_RESULT_SEND_FAILED) << c.first << " | " << c.second;
    EXPECT_TRUE(outcome.Logged(std::string("proxy stage failed: the system proxy setting is malformed ") + c.source))
        << c.first << " | " << c.second << "\n" << ::testing::PrintToString(outcome.log);
    EXPECT_FALSE(outcome.Logged("secret")) << c.first;
    EXPECT_FALSE(outcome.Logged("1080")) << c.first;
  }
  // curl's reading of no_proxy: "0.0.1" and ".0.0.1" are no rule for the
  // address 127.0.0.1, nor the address with a port or a dot around it:
  // each goes through the proxy.
  if (!winhttp) {
    for (const std::string& no_proxy : {std::string("0.0.1"), std::string(".0.0.1"), at, std::string("127.0.0.1.")}) {
      platform::SetEnvironmentValue("http_proxy", via.c_str());
      platform::SetEnvironmentValue("no_proxy", no_proxy.c_str());
      EXPECT_EQ(Verify(at, "system").result.ResultType, VERIFY_RESULT_SEND_FAILED) << no_proxy;
    }
    EXPECT_EQ(proxy.connections(), 4);
    // Another scheme's variable, or all_proxy, is part of the setting even
    // when it does not serve this exchange: a SOCKS one fails it (a plain
    // endpoint went direct past a SOCKS-only https_proxy).
    platform::SetEnvironmentValue("no_proxy", "");
    for (auto c : {std::pair<std::string, const char*>{"", "https_proxy"}, {via, "all_proxy"}}) {
      platform::SetEnvironmentValue("http_proxy", c.first.c_str());
      platform::SetEnvironmentValue(c.second, "socks5://127.0.0.1:1080");
      Outcome outcome = Verify(at, "system");
      EXPECT_EQ(outcome.result.ResultType, VERIFY_RESULT_SEND_FAILED) << c.second;
      EXPECT_TRUE(outcome.Logged(std::string("the system proxy setting is malformed (") + c.second + ")"))
          << c.second << "\n" << ::testing::PrintToString(outcome.log);
      EXPECT_FALSE(outcome.Logged("1080")) << c.second;
      platform::SetEnvironmentValue(c.second, "");
    }
    EXPECT_EQ(proxy.connections(), 4);
  }
  if (winhttp) {
    EXPECT_TRUE(platform::SetSystemProxyForTest(WString(), WString()));
  } else {
    platform::SetEnvironmentValue("http_proxy", "");
    platform::SetEnvironmentValue("no_proxy", "");
  }
  EXPECT_EQ(endpoint.connections(), 0);
}

// Redirects are resolved against the endpoint's URL and go through the
// proxy again: on the same connection to it, or on a new one when the
// target's host changes (never directly to the new host).
TEST(ScriptedProxy, RedirectsGoThroughTheProxyAgain) {
  std::string moved = "HTTP/1.1 302 Found\r\nLocation: /moved/x\r\nContent-Length: 0\r\n\r\n";
  std::string away = "HTTP/1.1 302 Found\r\nLocation: http://10.255.255.1:7/y\r\nContent-Length: 0\r\n\r\n";
  ScriptServer proxy({{Step::Read(), Step::Send(moved), Step::Read(), Step::Send(away)},
                      {Step::Read(), Step::Send(testing::HttpResponse(404, ""))}});
  Outcome outcome = Verify("127.0.0.1:9", "127.0.0.1:" + std::to_string(proxy.port()));
  EXPECT_EQ(outcome.result.ResultType, VERIFY_RESULT_SEND_FAILED);
  std::vector<std::string> requests = proxy.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(requests[0].find("\r\n\r\nGET http://127.0.0.1:9/moved/x?c="), std::string::npos) << requests[0];
  EXPECT_EQ(requests[1].rfind("GET http://10.255.255.1:7/y HTTP/1.1\r\n", 0), 0u) << requests[1];
  EXPECT_NE(requests[1].find("\r\nHost: 10.255.255.1:7\r\n"), std::string::npos) << requests[1];
}

// The bypass list is asked again for every redirect target: a bypassed
// endpoint's redirect to another host goes through the proxy, and a
// proxied endpoint's redirect to a bypassed host goes direct.
TEST(ScriptedProxy, EachRedirectTargetIsMatchedAgainstTheBypassList) {
  ScriptServer proxy({{Step::Read(), Step::Send(testing::HttpResponse(404, ""))}});
  std::string via = "127.0.0.1:" + std::to_string(proxy.port());
  ScriptServer bypassed({{Step::Read(), Step::Send("HTTP/1.1 302 Found\r\nLocation: http://localhost:9/elsewhere\r\n"
                                                   "Content-Length: 0\r\n\r\n")}});
  Outcome outward = Verify("127.0.0.1:" + std::to_string(bypassed.port()), via, "127.0.0.1");
  EXPECT_EQ(outward.result.ResultType, VERIFY_RESULT_SEND_FAILED);
  ASSERT_EQ(proxy.Requests().size(), 1u);
  EXPECT_EQ(proxy.Requests()[0].rfind("GET http://localhost:9/elsewhere HTTP/1.1\r\n", 0), 0u) << proxy.Requests()[0];

  ScriptServer direct({{Step::Read(), Step::Send(testing::HttpResponse(404, ""))}});
  std::string back = "Location: http://127.0.0.1:" + std::to_string(direct.port()) + "/direct\r\n";
  ScriptServer redirecting({{Step::Read(), Step::Send("HTTP/1.1 302 Found\r\n" + back + "Content-Length: 0\r\n\r\n")}});
  Outcome inward = Verify("localhost:9", "127.0.0.1:" + std::to_string(redirecting.port()), "127.0.0.1");
  EXPECT_EQ(inward.result.ResultType, VERIFY_RESULT_SEND_FAILED);
  EXPECT_EQ(redirecting.connections(), 1);
  ASSERT_EQ(direct.Requests().size(), 1u);
  EXPECT_EQ(direct.Requests()[0].rfind("GET /direct HTTP/1.1\r\n", 0), 0u) << direct.Requests()[0];
}

// Interim answers before the CONNECT's final one are skipped (not 101,
// which refuses), within the header limit; a line in any of the heads that
// is no field makes the answer none (a tunnel was opened on it).
TEST(ScriptedProxy, InterimAnswersBeforeTheConnectAnswerAreSkipped) {
  using namespace std::string_literals;
  if (!platform::TlsAvailable()) return;
  std::string interim = "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 102 Processing\r\nX: y\r\n\r\n";
  std::string endless;
  while (endless.size() < 300 * 1024) endless += "HTTP/1.1 100 Continue\r\n\r\n";
  struct Case {
    std::string answer, line;
  } cases[] = {
      {interim + testing::HttpResponse(403, "no"), "the proxy refused CONNECT with status 403"},
      {"HTTP/1.1 101 Switching Protocols\r\n\r\n", "the proxy refused CONNECT with status 101"},
      {endless, "no valid answer from the proxy"},
      {"HTTP/1.1 200 Connection established\r\nProxy-Agent squid\r\n\r\n", "no valid answer from the proxy"},
      {"HTTP/1.1 200 Connection established\r\nVia\0: 1.1 p\r\n\r\n"s, "no valid answer from the proxy"},
      {"HTTP/1.1 100 Continue\r\n(x): y\r\n\r\n" + testing::HttpResponse(200, ""), "no valid answer from the proxy"},
  };
  for (const Case& c : cases) {
    ScriptServer proxy({{Step::Read(), Step::Send(c.answer), Step::Hold()}});
    Outcome outcome = Verify("https://127.0.0.1:9", "127.0.0.1:" + std::to_string(proxy.port()), "",
                             std::string(64, 'a'));
    EXPECT_EQ(outcome.result.ResultType, VERIFY_RESULT_SEND_FAILED) << c.line;
    EXPECT_TRUE(outcome.Logged("SendVerifyUrl : proxy stage failed: " + c.line)) << ::testing::PrintToString(outcome.log);
    EXPECT_LT(outcome.spent, std::chrono::milliseconds(3500)) << c.line;
  }
}

TEST(ScriptedProxy, IPv6LiteralsForTheProxyAndTheEndpointKeepTheirBrackets) {
  ScriptServer proxy({{Step::Read(), Step::Send(testing::HttpResponse(404, ""))}}, true);
  Outcome outcome = Verify("[::1]:9", "[::1]:" + std::to_string(proxy.port()));
  EXPECT_EQ(outcome.result.ResultType, VERIFY_RESULT_SEND_FAILED);
  ASSERT_EQ(proxy.Requests().size(), 1u);
  std::string request = proxy.Requests()[0];
  EXPECT_EQ(request.rfind("GET http://[::1]:9/interface/newauth/index.php?c=", 0), 0u) << request;
  EXPECT_NE(request.find("\r\nHost: [::1]:9\r\n"), std::string::npos) << request;
}

TEST(ScriptedProxy, EveryFailureOfTheProxyStageEndsInTheSendStageWithinTheDeadline) {
  const std::string tunnel_ok = "HTTP/1.1 200 Connection established\r\n\r\n";
  const std::string challenge =
      "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"corp\"\r\n"
      "Content-Length: 0\r\n\r\n";
  // `error`: the number of the Navigate line (refusals and time-outs once
  // logged 0).
  struct Case {
    const char* name;
    Script script;
    bool tls;
    const char* line;
    const char* error;
  } cases[] = {
      {"407 to CONNECT", {Step::Read(), Step::Send(challenge)}, true, "the proxy asks for authentication (407), which is not supported!", "12015"},
      {"407 to a plain request", {Step::Read(), Step::Send(challenge)}, false, "the proxy asks for authentication (407), which is not supported!", "12015"},
      {"CONNECT refused", {Step::Read(), Step::Send(testing::HttpResponse(403, "<html>"))}, true,
       "the proxy refused CONNECT with status 403", "12029"},
      {"closed before answering", {Step::Read(), Step::Close()}, true, "the proxy closed the connection", "10054"},
      {"closed inside the tunnel", {Step::Read(), Step::Send(tunnel_ok), Step::Sleep(100), Step::Close()}, true,
       "the proxy closed the connection", "1005"},  // 10054 or 10057, as the platform sees the close
      {"silent", {Step::Read(), Step::Hold()}, true, "no valid answer from the proxy", "10060"},
      {"a head that never ends", {Step::Read(), Step::Drip("HTTP/1.1 200 OK\r\nX: " + std::string(400, 'x'), 10), Step::Hold()},
       true, "no valid answer from the proxy", "10060"},
  };
  for (Case& c : cases) {
    if (c.tls && !platform::TlsAvailable()) continue;
    ScriptServer proxy({c.script});
    // The endpoint is never reached: nothing listens there.
    std::string endpoint = c.tls ? "https://127.0.0.1:9" : "127.0.0.1:9";
    Outcome outcome = Verify(endpoint, "127.0.0.1:" + std::to_string(proxy.port()), "",
                             c.tls ? std::string(64, 'a') : "");
    EXPECT_EQ(outcome.result.ResultType, VERIFY_RESULT_SEND_FAILED) << c.name;
    EXPECT_TRUE(outcome.Logged(std::string("SendVerifyUrl : proxy stage failed: ") + c.line))
        << c.name << "\n" << ::testing::PrintToString(outcome.log);
    EXPECT_TRUE(outcome.Logged(std::string("Navigate GetLastError is ") + c.error))
        << c.name << "\n" << ::testing::PrintToString(outcome.log);
    EXPECT_TRUE(outcome.Logged("SendVerifyUrl : Navigate failed: ")) << c.name;
    EXPECT_LT(outcome.spent, std::chrono::milliseconds(3500)) << c.name;
    EXPECT_FALSE(outcome.Logged("right-pw")) << c.name;
    ASSERT_FALSE(proxy.Requests().empty()) << c.name;
    std::string request = proxy.Requests()[0];
    if (c.tls) {
      EXPECT_EQ(request.substr(0, request.find("\r\n\r\n") + 4),
                "CONNECT 127.0.0.1:9 HTTP/1.1\r\nHost: 127.0.0.1:9\r\n"
                "User-Agent: Microsoft-ATL-Native/8.00\r\n\r\n") << c.name;
    } else {
      EXPECT_EQ(request.rfind("GET http://127.0.0.1:9/interface/newauth/index.php?c=", 0), 0u) << request;
      EXPECT_NE(request.find("\r\nHost: 127.0.0.1:9\r\n"), std::string::npos) << request;
    }
  }
  // Unreachable: the port of a proxy that has just gone.
  uint16_t gone = ScriptServer({Refusing()}).port();
  for (const char* endpoint : {"127.0.0.1:9", "https://127.0.0.1:9"}) {
    bool tls = std::string(endpoint).find("https") == 0;
    if (tls && !platform::TlsAvailable()) continue;
    Outcome outcome = Verify(endpoint, "127.0.0.1:" + std::to_string(gone), "", tls ? std::string(64, 'a') : "");
    EXPECT_EQ(outcome.result.ResultType, VERIFY_RESULT_SEND_FAILED) << endpoint;
    EXPECT_TRUE(outcome.Logged("SendVerifyUrl : proxy stage failed: the proxy is unreachable!")) << endpoint;
  }
}

}  // namespace
}  // namespace hv
