// The redirects that are followed, and the next request.
#include "https/http_message.h"

#include "session_fixture.h"

namespace pinwell::test {
namespace {

using https::URLErrorCode;
using ::testing::ElementsAre;

Response redirect(int status, const std::string& location) {
    return {.status = status, .headers = {{"Location", location}}, .body = "moved"};
}

class Redirect : public SessionTest {
  protected:
    RecordedRequest followPost(int status) {
        server.enqueue(Script().respond(redirect(status, "/next")));
        server.enqueue(Script().respond({.body = "arrived"}));
        const Outcome outcome = fetch(post(server.url("/first"), "body"));
        EXPECT_EQ(outcome.text(), "arrived");
        EXPECT_EQ(outcome.response->url.absoluteString(), server.url("/next"));
        return server.requests().at(1);
    }
};

TEST_F(Redirect, TurnsAPostIntoAGetFor301And302And303) {
    for (const int status : {301, 302, 303}) {
        HostileServer fresh(identity());
        fresh.enqueue(Script().respond(redirect(status, "/next")));
        fresh.enqueue(Script().respond({.body = "arrived"}));
        EXPECT_EQ(fetch(post(fresh.url("/first"), "body")).text(), "arrived") << status;
        const RecordedRequest second = fresh.requests().at(1);
        EXPECT_EQ(second.method, "GET") << status;
        EXPECT_EQ(second.target, "/next");
        EXPECT_EQ(second.body, "");
        EXPECT_FALSE(second.header("Content-Type")) << status;
        EXPECT_FALSE(second.header("Content-Length")) << status;
    }
}

TEST_F(Redirect, KeepsAPostFor307) {
    const RecordedRequest second = followPost(307);
    EXPECT_EQ(second.method, "POST");
    EXPECT_EQ(second.body, "body");
    EXPECT_EQ(second.header("Content-Type"), "application/json");
}

TEST_F(Redirect, KeepsAPostFor308) {
    const RecordedRequest second = followPost(308);
    EXPECT_EQ(second.method, "POST");
    EXPECT_EQ(second.body, "body");
}

TEST_F(Redirect, HasEachHostJudged) {
    HostileServer other(identity());
    other.enqueue(Script().respond({.body = "arrived"}));
    server.enqueue(Script().respond(redirect(302, other.url("/", "localhost"))));
    EXPECT_EQ(fetch(server.url()).text(), "arrived");
    EXPECT_THAT(delegate.events, ElementsAre("challenge 127.0.0.1", "challenge localhost", "completion"));
}

TEST_F(Redirect, HasTheSameHostJudgedAgain) {
    followPost(302);
    EXPECT_THAT(delegate.events, ElementsAre("challenge 127.0.0.1", "challenge 127.0.0.1", "completion"));
}

TEST_F(Redirect, FailsWhenTheSecondHostIsRefused) {
    HostileServer other(identity());
    server.enqueue(Script().respond(redirect(307, other.url("/", "localhost"))));
    delegate.onChallenge = [](auto& challenge, auto& completion) {
        if (challenge.host == "localhost")
            completion(https::Disposition::cancelChallenge, std::nullopt);
        else
            RecordingDelegate::accept(challenge, completion);
    };
    expectFailure(fetch(post(server.url(), "secret")), URLErrorCode::cancelled,
                  "\"localhost\" was cancelled");
    EXPECT_TRUE(other.requests().empty());
}

TEST_F(Redirect, DropsTheBodyOfTheRedirectItself) {
    server.enqueue(Script().respond(redirect(302, "/next")));
    server.enqueue(Script().respond({}));
    EXPECT_EQ(fetch(server.url()).text(), "");
}

TEST_F(Redirect, DropsSecretsForAnotherHost) {
    HostileServer other(identity());
    other.enqueue(Script().respond({}));
    server.enqueue(Script().respond(redirect(302, other.url("/"))));
    https::Request request = get(server.url());
    request.addHeader("Authorization", "Bearer t");
    request.addHeader("X-Kept", "1");
    fetch(request);
    EXPECT_FALSE(other.requests().at(0).header("Authorization"));
    EXPECT_EQ(other.requests().at(0).header("X-Kept"), "1");
}

TEST_F(Redirect, FollowsTen) {
    for (int i = 0; i < 10; ++i) server.enqueue(Script().respond(redirect(302, "/again")));
    server.enqueue(Script().respond({.body = "arrived"}));
    EXPECT_EQ(fetch(server.url()).text(), "arrived");
}

TEST_F(Redirect, RefusesTheEleventh) {
    server.setHandler([](const RecordedRequest&) { return redirect(302, "/loop"); });
    expectFailure(fetch(server.url()), URLErrorCode::tooManyRedirects, "after 10 redirects");
    EXPECT_EQ(server.requests().size(), 11U);
}

TEST_F(Redirect, RefusesOtherSchemesThanHTTPS) {
    for (const std::string target :
         {"http://127.0.0.1/", "ftp://127.0.0.1/", "file:///etc/passwd", "data:,x"}) {
        server.enqueue(Script().respond(redirect(302, target)));
        expectFailure(fetch(server.url()), URLErrorCode::unsupportedURL, "not an https URL");
    }
}

TEST_F(Redirect, RefusesAUserNameInTheTarget) {
    server.enqueue(Script().respond(redirect(302, "https://user:secret@127.0.0.1/")));
    expectFailure(fetch(server.url()), URLErrorCode::unsupportedURL, "user name");
}

TEST_F(Redirect, RefusesTwoTargets) {
    server.enqueue(Script().respond({.status = 302, .headers = {{"Location", "/a"}, {"Location", "/b"}}}));
    server.setHandler([](const RecordedRequest&) { return Response{.body = "arrived"}; });
    expectFailure(fetch(server.url()), URLErrorCode::unsupportedURL, "more than one target");
}

TEST_F(Redirect, RefusesRedirectsOfOtherKinds) {
    for (const int status : {300, 304, 305, 306, 399}) {
        server.enqueue(Script().respond(redirect(status, "/next")));
        expectFailure(fetch(server.url()), URLErrorCode::unsupportedURL, "unknown redirect");
    }
}

TEST_F(Redirect, WithoutATargetIsAResponseLikeAnyOther) {
    const Outcome outcome = fetchFrom(Script().respond({.status = 302, .body = "here"}));
    EXPECT_EQ(outcome.status(), 302);
    EXPECT_EQ(outcome.text(), "here");
}

TEST_F(Redirect, KeepsAHeadRequestAHeadRequest) {
    https::Request request = get("https://a.example/");
    request.method = "HEAD";
    const auto next = https::requestAfterRedirect(request, 303, "https://a.example/next");
    ASSERT_TRUE(next);
    EXPECT_EQ(next->method, "HEAD");
}

}  // namespace
}  // namespace pinwell::test
