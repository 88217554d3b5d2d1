// The request of a data task, and its results for ordinary responses.
#include "session_fixture.h"

namespace pinwell::test {
namespace {

using https::URLErrorCode;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

class DataTask : public SessionTest {};

TEST_F(DataTask, DeliversBodyStatusHeadersAndURL) {
    server.enqueue(
        Script().respond({.status = 404, .headers = {{"X-Ostrel-Request-UUID", "A-1"}}, .body = "no"}));
    const Outcome outcome = fetch(server.url("/path?q=1"));
    ASSERT_FALSE(outcome.error) << outcome.error->localizedDescription();
    EXPECT_EQ(outcome.text(), "no");
    EXPECT_EQ(outcome.status(), 404);
    EXPECT_EQ(outcome.response->url.absoluteString(), server.url("/path?q=1"));
    EXPECT_EQ(outcome.response->header("x-ostrel-request-uuid"), "A-1");
}

TEST_F(DataTask, SendsMethodBodyAndHeadersOfTheRequestAndNothingOfItsOwnBesides) {
    server.enqueue(Script().respond({}));
    fetch(post(server.url("/lookup"), R"({"records":[]})"));
    const RecordedRequest request = server.requests().at(0);
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/lookup");
    EXPECT_EQ(request.body, R"({"records":[]})");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_EQ(request.header("User-Agent"), "pinwell/34.0");
    for (const char* name : {"Expect", "Cookie", "Authorization", "Accept-Encoding", "Referer"})
        EXPECT_FALSE(request.header(name)) << name;
}

TEST_F(DataTask, InventsNoContentType) {
    server.enqueue(Script().respond({}));
    https::Request request = post(server.url(), "body");
    request.headers.clear();
    fetch(request);
    EXPECT_FALSE(server.requests().at(0).header("Content-Type"));
}

TEST_F(DataTask, SendsAPostWithoutABody) {
    server.enqueue(Script().respond({.body = "answer"}));
    EXPECT_EQ(fetch(post(server.url(), "")).text(), "answer");
    EXPECT_EQ(server.requests().at(0).method, "POST");
    EXPECT_EQ(server.requests().at(0).header("Content-Length"), "0");
}

TEST_F(DataTask, SendsALargeBodyWithoutWaitingForPermission) {
    server.enqueue(Script().respond({.body = "answer"}));
    const std::string body(std::size_t{2} << 20U, 'x');
    EXPECT_EQ(fetch(post(server.url(), body)).text(), "answer");
    EXPECT_EQ(server.requests().at(0).body, body);
}

TEST_F(DataTask, MakesAHeadRequestWithoutWaitingForABody) {
    server.enqueue(Script().readRequest().send("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n"));
    https::Request request = get(server.url());
    request.method = "HEAD";
    EXPECT_EQ(fetch(request).text(), "");
}

TEST_F(DataTask, MakesAHeadRequestForABodyOverTheLimit) {
    server.enqueue(Script().readRequest().send("HTTP/1.1 200 OK\r\nContent-Length: 99999999999\r\n\r\n"));
    https::Request request = get(server.url());
    request.method = "HEAD";
    EXPECT_EQ(fetch(request).text(), "");
}

TEST_F(DataTask, DeliversAnEmptyBody) {
    const Outcome outcome = fetchFrom(Script().respond({}));
    EXPECT_FALSE(outcome.error);
    ASSERT_TRUE(outcome.body.has_value());
    EXPECT_TRUE(outcome.body->empty());
}

TEST_F(DataTask, ReadsAChunkedBodyAndDropsItsTrailer) {
    const Outcome outcome = fetchFrom(
        Script().readRequest().send("HTTP/1.1 200 OK\r\nTransfer-Encoding: "
                                    "chunked\r\n\r\n4\r\nPin\n\r\n4\r\nwell\r\n0\r\nLate: 1\r\n\r\n"));
    EXPECT_EQ(outcome.text(), "Pin\nwell");
    EXPECT_FALSE(outcome.response->header("Late"));
}

TEST_F(DataTask, ReadsAnHTTP10ResponseThatEndsWithTheConnection) {
    const Outcome outcome = fetchFrom(Script().readRequest().send("HTTP/1.0 200 OK\r\n\r\nold").close());
    EXPECT_EQ(outcome.text(), "old");
    EXPECT_EQ(outcome.status(), 200);
}

TEST_F(DataTask, ReadsADrippedResponse) {
    EXPECT_EQ(fetchFrom(Script().readRequest().drip(Response{.body = "slowly"}.bytes())).text(), "slowly");
}

TEST_F(DataTask, SkipsInterimResponses) {
    const Outcome outcome = fetchFrom(Script().readRequest().send(
        "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n" +
        Response{.status = 201, .body = "final"}.bytes()));
    EXPECT_EQ(outcome.status(), 201);
    EXPECT_EQ(outcome.text(), "final");
    EXPECT_FALSE(outcome.response->header("Link"));
}

TEST_F(DataTask, LeavesAnEncodedBodyAsItIs) {
    const Outcome outcome =
        fetchFrom(Script().respond({.headers = {{"Content-Encoding", "gzip"}}, .body = "not really gzip"}));
    EXPECT_EQ(outcome.text(), "not really gzip");
}

TEST_F(DataTask, JoinsHeadersOfOneName) {
    const Outcome outcome = fetchFrom(Script().respond({.headers = {{"X-Part", "a"}, {"x-part", "b"}}}));
    EXPECT_EQ(outcome.response->header("X-Part"), "a, b");
}

TEST_F(DataTask, SendsNoPasswordOnRequest) {
    const Outcome outcome = fetchFrom(Script().respond(
        {.status = 401, .headers = {{"WWW-Authenticate", "Basic realm=\"r\""}}, .body = "who?"}));
    EXPECT_EQ(outcome.status(), 401);
    EXPECT_EQ(outcome.text(), "who?");
    EXPECT_EQ(server.connections().size(), 1U);
}

TEST_F(DataTask, KeepsNoCookiesBetweenTasks) {
    server.enqueue(Script().respond({.headers = {{"Set-Cookie", "a=b; Secure"}}}));
    server.enqueue(Script().respond({}));
    fetch(server.url());
    fetch(server.url());
    EXPECT_FALSE(server.requests().at(1).header("Cookie"));
}

// Frames of RFC 9113, written out: an empty SETTINGS, HEADERS with ":status 200", DATA that ends the stream.
TEST_F(DataTask, SpeaksHTTP2WhereItIsOffered) {
    HostileServer http2(identity(), {.applicationProtocol = "h2"});
    using namespace std::string_literals;
    http2.enqueue(Script()
                      .handshake()
                      .send("\0\0\0\4\0\0\0\0\0"s + "\0\0\1\1\4\0\0\0\1\x88"s + "\0\0\3\0\1\0\0\0\1two"s)
                      .drain());
    const Outcome outcome = fetch(http2.url());
    EXPECT_EQ(outcome.text(), "two");
    EXPECT_EQ(outcome.status(), 200);
    EXPECT_THAT(http2.connections().at(0).offeredProtocols, ElementsAre("h2", "http/1.1"));
}

TEST_F(DataTask, RefusesURLsThatAreNotHTTPS) {
    for (const char* url :
         {"http://127.0.0.1/", "ftp://127.0.0.1/a", "file:///etc/passwd", "gopher://127.0.0.1/"})
        expectFailure(fetch(url), URLErrorCode::unsupportedURL, "is not an https URL");
    EXPECT_THAT(delegate.events, ::testing::Each("completion"));
}

TEST_F(DataTask, RefusesAURLThatNamesAUserAndDoesNotRepeatThePassword) {
    const Outcome outcome = fetch("https://user:secret@127.0.0.1:" + std::to_string(server.port()) + "/");
    expectFailure(outcome, URLErrorCode::unsupportedURL, "user name");
    EXPECT_EQ(values::describe(*outcome.error).find("secret"), std::string::npos);
    EXPECT_TRUE(server.connections().empty());
}

TEST_F(DataTask, RefusesADisguisedHost) {
    for (const char* host : {"127.1", "0x7f.0.0.1", "%6cocalhost"})
        expectFailure(fetch(server.url("/", host)), URLErrorCode::unsupportedURL, "ambiguous host");
    EXPECT_TRUE(server.connections().empty());
}

TEST_F(DataTask, RefusesMalformedHeadersAndMethods) {
    https::Request request = get(server.url());
    request.addHeader("X-A", "b\r\nX-Injected: c");
    expectFailure(fetch(request), URLErrorCode::invalidConfiguration, "malformed");
    request = get(server.url());
    request.addHeader("X A", "b");
    expectFailure(fetch(request), URLErrorCode::invalidConfiguration, "malformed");
    request = get(server.url());
    request.method = "GET / HTTP/1.1\r\n";
    expectFailure(fetch(request), URLErrorCode::invalidConfiguration, "malformed");
    EXPECT_TRUE(server.connections().empty());
}

TEST_F(DataTask, NamesHostPortAndReasonWithoutAListener) {
    std::uint16_t port = 0;
    {
        const HostileServer gone(identity());
        port = gone.port();
    }
    expectFailure(
        fetch("https://127.0.0.1:" + std::to_string(port) + "/"), URLErrorCode::cannotConnect,
        "127.0.0.1 port " + std::to_string(port) + ": the connection could not be made (Connection refused)");
}

TEST_F(DataTask, NamesTheHostThatCannotBeFound) {
    expectFailure(fetch("https://no-such-host.invalid/"), URLErrorCode::cannotFindHost,
                  "no-such-host.invalid");
}

TEST_F(DataTask, ErrorsCarryTheURL) {
    const Outcome outcome = fetchFrom(Script().handshake().reset());
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->url().empty(), false);
}

}  // namespace
}  // namespace pinwell::test
