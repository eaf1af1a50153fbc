#include "PlatformDependent/Win/KorvoCrashHandler/Upload/HttpPost.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/HttpReceiver.h"
#include "tests/support/StdoutCapture.h"

namespace {

constexpr uint32_t kCertificateInvalidCa = 12045;
constexpr uint32_t kCannotConnect = 12029;

struct Post {
  HttpResult result;
  std::string output;
};

Post PostTo(const std::string& url, const std::string& body = "payload") {
  StdoutCapture capture;
  Post post;
  post.result = HttpPost(SplitUrl(url.c_str()), EngineString("Content-Type: text/plain\r\n"),
                         EngineString(body.c_str()));
  post.output = capture.Finish();
  return post;
}

class HttpPostTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(receiver_.Connect()) << receiver_.error(); }
  HttpReceiver receiver_;
};

TEST(SplitUrl, SplitsEveryPart) {
  const UrlParts parts = SplitUrl("https://user:secret@example.invalid:8443/api/v2/reports?x=1&y=2");
  EXPECT_EQ(parts.scheme, StringView("https"));
  EXPECT_EQ(parts.host, StringView("example.invalid"));
  EXPECT_EQ(parts.user, StringView("user"));
  EXPECT_EQ(parts.password, StringView("secret"));
  EXPECT_EQ(parts.path, StringView("/api/v2/reports"));
  EXPECT_EQ(parts.extra, StringView("?x=1&y=2"));
  EXPECT_EQ(parts.port, 8443);

  EXPECT_EQ(SplitUrl("http://127.0.0.1/a").port, 80);
  EXPECT_EQ(SplitUrl("https://127.0.0.1/a").port, 443);
}

TEST(SplitUrl, UnparsableUrlGivesEmptyParts) {
  for (const char* url : {"", "not a url"}) {
    SCOPED_TRACE(url);
    const UrlParts parts = SplitUrl(url);
    EXPECT_TRUE(parts.scheme.empty());
    EXPECT_TRUE(parts.host.empty());
    EXPECT_TRUE(parts.path.empty());
    EXPECT_EQ(parts.port, 0);
  }
}

TEST_F(HttpPostTest, AcceptedOnlyForTwoHundreds) {
  struct Case {
    const char* answer;
    uint32_t status;
  };
  const Case cases[] = {{"ok", kHttpSuccess}, {"status-204", kHttpSuccess}, {"status-299", kHttpSuccess},
                        {"status-300", kHttpFailed}, {"status-404", kHttpFailed}, {"status-500", kHttpFailed}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    const Post post = PostTo(receiver_.BaseUrl(c.answer) + "/post");
    EXPECT_EQ(post.result.status, c.status);
    EXPECT_EQ(post.result.win32Error, 0u);
    const uint32_t expectedHttp = std::string(c.answer) == "ok" ? 200 : std::stoul(std::string(c.answer).substr(7));
    EXPECT_EQ(post.result.httpStatus, expectedHttp);
    if (c.status == kHttpSuccess) {
      EXPECT_TRUE(post.result.message.empty());
    } else {
      EXPECT_EQ(post.result.message.ToStd(),
                "Server '127.0.0.1' returned HTTP status code " + std::to_string(expectedHttp));
      EXPECT_NE(post.output.find("Upload of 7 bytes to server '127.0.0.1' completed, the server responded with code " +
                                 std::to_string(expectedHttp) + "\n"),
                std::string::npos);
    }
  }
}

TEST_F(HttpPostTest, SendsTheBodyToThePathWithoutTheQuery) {
  const std::string body(100000, 'b');
  const Post post = PostTo(receiver_.BaseUrl("ok") + "/some/path?secret=1", body);
  ASSERT_EQ(post.result.status, kHttpSuccess);
  const auto requests = receiver_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/some/path");
  EXPECT_EQ(requests[0].contentType, "text/plain");
  EXPECT_TRUE(requests[0].contentLengthMatches);
  EXPECT_NE(post.output.find("Warning: Using insecure URL scheme 'http'. The connection will not be encrypted. And "
                             "might fail in production.\n"),
            std::string::npos);
}

// A redirected post would come back as a request without its body, whose 200
// would count as delivered: the redirect itself is the answer.
TEST_F(HttpPostTest, RedirectsAreNotFollowed) {
  for (const char* answer : {"redirect-301", "redirect-302", "redirect-303", "redirect-307", "redirect-308"}) {
    SCOPED_TRACE(answer);
    HttpReceiver receiver;
    ASSERT_TRUE(receiver.Connect());
    const Post post = PostTo(receiver.BaseUrl(answer) + "/post");
    EXPECT_EQ(post.result.status, kHttpFailed);
    EXPECT_EQ(post.result.httpStatus, std::stoul(std::string(answer).substr(9)));
    EXPECT_EQ(receiver.Requests().size(), 1u);
  }
}

TEST_F(HttpPostTest, ConnectionFailuresAreFailures) {
  {
    // Wine's client reports a connection closed without an answer as
    // status 0; either way it is no acceptance.
    const Post post = PostTo(receiver_.BaseUrl("close") + "/post");
    EXPECT_EQ(post.result.status, kHttpFailed);
    EXPECT_TRUE(post.result.win32Error != 0 || post.result.httpStatus == 0);
    EXPECT_FALSE(post.result.message.empty());
  }
  {
    const Post post = PostTo(HttpReceiver::RefusingBaseUrl() + "/post");
    EXPECT_EQ(post.result.status, kHttpFailed);
    EXPECT_EQ(post.result.win32Error, kCannotConnect);
    EXPECT_EQ(post.result.message.ToStd(),
              "Failed to send request to '127.0.0.1' (7 bytes): Win32 error " + std::to_string(kCannotConnect));
    EXPECT_NE(post.output.find("Failed to upload 7 bytes to server '127.0.0.1' (code " +
                               std::to_string(kCannotConnect) + ")\n"),
              std::string::npos);
  }
}

TEST_F(HttpPostTest, SelfSignedCertificateIsRefused) {
  const Post post = PostTo(receiver_.SecureBaseUrl("ok") + "/post");
  EXPECT_EQ(post.result.status, kHttpFailed);
  EXPECT_EQ(post.result.win32Error, kCertificateInvalidCa);
  EXPECT_TRUE(receiver_.Requests().empty());
  EXPECT_EQ(post.output.find("insecure"), std::string::npos);
}

// Only the exact scheme "http" goes unencrypted: "HTTP" gets the secure flag,
// so it can't talk to the plain receiver, and no warning is printed.
TEST_F(HttpPostTest, UpperCaseSchemeIsSecure) {
  std::string url = receiver_.BaseUrl("ok") + "/post";
  url.replace(0, 4, "HTTP");
  const Post post = PostTo(url);
  EXPECT_EQ(post.result.status, kHttpFailed);
  EXPECT_NE(post.result.win32Error, 0u);
  EXPECT_EQ(post.output.find("insecure"), std::string::npos);
}

TEST(AppendFormat, AppendsLongTextsWhole) {
  EngineString out("head:");
  const std::string long1(3000, 'x');
  const std::string long2(5000, 'y');
  AppendFormat(out, "%s|%d|", long1.c_str(), 42);
  AppendFormat(out, "%s", long2.c_str());
  EXPECT_EQ(out.ToStd(), "head:" + long1 + "|42|" + long2);
}

}  // namespace
