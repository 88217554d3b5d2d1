// Requests for tickets, with a service that responds in any way.
#include "retrieval/ticket_request.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "base/text.h"
#include "support/answering_sessions.h"
#include "support/test_platform.h"
#include "values/json.h"
#include "values/value.h"

namespace pinwell::test {
namespace {

using base::Data;
using retrieval::Cancellation;
using retrieval::Cause;
using retrieval::Clock;
using retrieval::RequestedTicket;
using retrieval::TicketRequests;
using retrieval::TicketWish;
using testing::AllOf;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;
using testing::SizeIs;
using values::Value;

using Reply = AnsweringSessions::Reply;

const std::string kEvent(64, 'e');

Data hashOf(unsigned value) {
    return Data(20, static_cast<std::byte>(value));
}

std::string quoted(const std::string& text) {
    return "\"" + text + "\"";
}

/// A service that by default issues every requested ticket.
class Request : public testing::Test {
  protected:
    Request() { retry = {.retries = 3, .firstDelay = std::chrono::duration<double>(0)}; }

    static TicketWish wishFor(unsigned value) { return {.hashes = {{2, hashOf(value)}}, .label = "App"}; }
    static std::string nameOf(unsigned value) { return "2/2/" + base::toHex(hashOf(value)); }

    /// The members of a valid response, each changeable by name.
    static std::map<std::string, std::string> issued(unsigned value, const Data& ticket) {
        return {{"record", quoted(nameOf(value))},
                {"label", quoted("App")},
                {"environment", quoted("production")},
                {"action", quoted("issued")},
                {"ticket", quoted(base::encodeBase64(ticket))},
                {"event", quoted(kEvent)}};
    }
    static Reply replyOf(const std::map<std::string, std::string>& members, int status = 201) {
        std::string body;
        for (const auto& [key, value] : members)
            body += (body.empty() ? "{" : ",") + quoted(key) + ":" + value;
        return {.status = status, .headers = {{"Content-Type", "application/json"}}, .body = body + "}"};
    }
    static Reply problem(int status, const std::string& detail, https::Headers more = {}) {
        more.emplace("Content-Type", "application/problem+json");
        return {.status = status,
                .headers = std::move(more),
                .body = R"({"type":"about:blank","title":"x","status":1,"detail":")" + detail + "\"}"};
    }
    void answer(const Reply& reply) {
        sessions.answerBy([reply](const https::Request&) { return reply; });
    }
    void issue(unsigned value) { answer(replyOf(issued(value, unsignedTicket({hashOf(value)})))); }

    TicketRequests requests() {
        return {platformWith(platform.services(), sessions),
                {*retrieval::serviceURLOf("https://service.example:8444"), retry, deadline},
                cancellation};
    }
    RequestedTicket request(const TicketWish& wish) { return requests().request(wish); }

    void expectEnd(const RequestedTicket& result, Cause cause, int status, std::size_t attempts = 1) {
        EXPECT_EQ(result.fetched.cause, cause) << nameOf(result.fetched.cause);
        EXPECT_EQ(result.fetched.exitStatus, status);
        EXPECT_EQ(result.fetched.attempts, attempts);
        EXPECT_THAT(sessions.requests(), SizeIs(attempts));
    }
    static std::string_view nameOf(Cause cause) { return retrieval::nameOf(cause); }

    TestPlatform platform;
    AnsweringSessions sessions{[](const https::Request&) { return Reply{.status = 404}; }};
    retrieval::RetryPolicy retry;
    std::optional<Clock::time_point> deadline;
    Cancellation cancellation;
};

// The request.

TEST_F(Request, HasTheTicketsHashesAndItsLabel) {
    TicketWish wish = wishFor(1);
    wish.hashes.push_back({4, Data(48, std::byte{2})});
    wish.label = "My \"App\"";
    request(wish);
    const https::Request sent = sessions.requests().at(0);
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.url->absoluteString(), "https://service.example:8444/v1/tickets");
    EXPECT_EQ(sent.headers.find("Content-Type")->second, "application/json");
    EXPECT_EQ(base::toString(sent.body), R"({"hashes":[")" + nameOf(1) + R"(","2/4/)" +
                                             base::toHex(Data(48, std::byte{2})) +
                                             R"("],"label":"My \"App\"","record":")" + nameOf(1) + "\"}");
}

TEST_F(Request, ReinstatesWithACommentOnlyOnRequest) {
    TicketWish wish = wishFor(1);
    wish.reinstates = true;
    wish.comment = "built anew";
    request(wish);
    const auto body = values::parseJSON(sessions.requests().at(0).body);
    EXPECT_TRUE((*body)["reinstate"].boolValue());
    EXPECT_EQ(*(*body)["comment"].string(), "built anew");
}

TEST_F(Request, OfAHashOfUnknownTypeNamesItsRecord) {
    request({.hashes = {{0, hashOf(1)}}, .label = "App"});
    EXPECT_THAT(base::toString(sessions.requests().at(0).body),
                HasSubstr(R"("record":"1/)" + base::toHex(hashOf(1))));
}

TEST_F(Request, ThatCannotBeWrittenIsNotSent) {
    TicketWish wish = wishFor(1);
    wish.label = "\xFF";
    expectEnd(request(wish), Cause::notIssued, 65, 0);
}

TEST_F(Request, HasAUniqueKeyThatAllItsTriesShare) {
    answer(problem(503, "later", {{"Retry-After", "0"}}));
    TicketRequests all = requests();
    all.request(wishFor(1));
    all.request(wishFor(1));
    requests().request(wishFor(1));
    std::map<std::string, int> keys;
    for (const https::Request& sent : sessions.requests())
        ++keys[sent.headers.find("Idempotency-Key")->second];
    ASSERT_THAT(keys, SizeIs(3));
    for (const auto& [key, times] : keys) {
        EXPECT_EQ(times, 4);
        EXPECT_THAT(key, testing::MatchesRegex("\"[0-9a-f]{32}\""));
    }
}

// The response.

TEST_F(Request, EndsWithTheTicketThatWasIssued) {
    for (const auto& [action, status] :
         {std::pair("issued", 201), std::pair("reissued", 200), std::pair("reinstated", 200)}) {
        const Data ticket = unsignedTicket({hashOf(9), hashOf(1)});
        auto members = issued(1, ticket);
        members["action"] = quoted(action);
        answer(replyOf(members, status));
        const RequestedTicket result = request(wishFor(1));
        EXPECT_EQ(result.fetched.cause, Cause::worked);
        EXPECT_EQ(result.fetched.exitStatus, 0);
        EXPECT_EQ(result.fetched.recordName, nameOf(1));
        EXPECT_EQ(result.fetched.ticket, ticket);
        EXPECT_EQ(result.action, action);
        EXPECT_EQ(result.event, kEvent);
    }
}

TEST_F(Request, RefusesATicketThatDoesNotListEveryHash) {
    TicketWish wish = wishFor(1);
    wish.hashes.push_back({2, hashOf(2)});
    answer(replyOf(issued(1, unsignedTicket({hashOf(1), hashOf(2)}))));
    EXPECT_EQ(request(wish).fetched.cause, Cause::worked);
    issue(1);
    const RequestedTicket result = request(wish);
    EXPECT_EQ(result.fetched.cause, Cause::notAcceptable);
    EXPECT_THAT(result.fetched.ticket, IsEmpty());
    EXPECT_THAT(result.fetched.messages,
                ElementsAre("Could not validate ticket for " + nameOf(1) +
                            ": the ticket does not list every hash of the artefact."));
    EXPECT_EQ(result.action, "");
}

TEST_F(Request, RefusesATicketThatIsNotGenuine) {
    platform.trust.evaluations = {{.verdict = trust::Verdict::recoverableFailure}};
    issue(1);
    expectEnd(request(wishFor(1)), Cause::notAcceptable, 65);
}

TEST_F(Request, StatesTheRuleThatARefusedTicketBreaks) {
    answer(replyOf(issued(1, unsignedTicket({hashOf(2)}))));
    EXPECT_THAT(request(wishFor(1)).fetched.messages,
                ElementsAre("Could not validate ticket for " + nameOf(1) +
                            ": the ticket does not list this artefact."));
    Data longer = unsignedTicket({hashOf(1)});
    longer.push_back(std::byte{0});
    answer(replyOf(issued(1, longer)));
    EXPECT_THAT(request(wishFor(1)).fetched.messages,
                ElementsAre("Could not validate ticket for " + nameOf(1) +
                            ": the lengths of the parts do not add up to the container's."));
}

TEST_F(Request, KeepsATicketThatRevokes) {
    answer(replyOf(issued(1, unsignedTicket({hashOf(1)}, 1))));
    const RequestedTicket result = request(wishFor(1));
    expectEnd(result, Cause::revoked, 77);
    EXPECT_THAT(result.fetched.ticket, Not(IsEmpty()));
}

struct WrongAnswer {
    std::string title;
    std::function<Reply(std::map<std::string, std::string> members)> make;
};

class WrongRequestAnswer : public Request, public testing::WithParamInterface<WrongAnswer> {
  protected:
    static Reply with(std::map<std::string, std::string> members, const std::string& key,
                      const std::string& value) {
        if (value.empty())
            members.erase(key);
        else
            members[key] = value;
        return replyOf(members);
    }

  public:
    static std::vector<WrongAnswer> all() {
        using Members = std::map<std::string, std::string>;
        std::vector<WrongAnswer> answers;
        for (const std::string key : {"record", "action", "ticket", "event"})
            for (const auto& [title, value] : std::vector<std::pair<std::string, std::string>>{
                     {"Without", ""}, {"Number", "7"}, {"Null", "null"}, {"Array", "[]"}, {"Empty", "\"\""}})
                answers.push_back({title + key, [key, wrong = value](Members members) {
                                       return with(members, key, wrong);
                                   }});
        answers.push_back({"OtherRecord", [](Members members) {
                               return with(std::move(members), "record", quoted(Request::nameOf(2)));
                           }});
        answers.push_back({"UnknownAction", [](Members members) {
                               return with(std::move(members), "action", quoted("revoked"));
                           }});
        answers.push_back({"EventInCapitals", [](Members members) {
                               return with(std::move(members), "event", quoted(std::string(64, 'E')));
                           }});
        answers.push_back({"TicketNotBase64", [](Members members) {
                               return with(std::move(members), "ticket", quoted("***"));
                           }});
        answers.push_back({"OtherType", [](Members members) {
                               Reply reply = replyOf(members);
                               reply.headers = {{"Content-Type", "text/html"}};
                               return reply;
                           }});
        answers.push_back({"NoType", [](Members members) {
                               Reply reply = replyOf(members);
                               reply.headers.clear();
                               return reply;
                           }});
        for (const auto& [title, body] : std::vector<std::pair<std::string, std::string>>{
                 {"EmptyBody", ""}, {"Text", "issued"}, {"List", "[]"}, {"Cut", "{\"record\":"}})
            answers.push_back({title, [wrong = body](const Members& members) {
                                   Reply reply = replyOf(members);
                                   reply.body = wrong;
                                   return reply;
                               }});
        return answers;
    }
};

TEST_P(WrongRequestAnswer, IsRefused) {
    answer(GetParam().make(issued(1, unsignedTicket({hashOf(1)}))));
    const RequestedTicket result = request(wishFor(1));
    expectEnd(result, Cause::notAcceptable, 65);
    EXPECT_THAT(result.fetched.ticket, IsEmpty());
    EXPECT_THAT(result.fetched.messages, SizeIs(1));
    EXPECT_EQ(result.action + result.event, "");
}

INSTANTIATE_TEST_SUITE_P(Requests, WrongRequestAnswer, testing::ValuesIn(WrongRequestAnswer::all()),
                         [](const auto& one) { return one.param.title; });

TEST_F(Request, ShowsTheServicesDescriptionOfTheProblem) {
    for (const int status : {400, 401, 403, 404, 411, 413, 415, 422}) {
        answer(problem(status, "the role issue is missing\\u001b[2J"));
        const RequestedTicket result = request(wishFor(1));
        EXPECT_EQ(result.fetched.cause, Cause::notIssued) << status;
        EXPECT_EQ(result.fetched.exitStatus, 65);
        EXPECT_THAT(result.fetched.messages,
                    ElementsAre(AllOf(HasSubstr(std::to_string(status) + " ("),
                                      HasSubstr("the role issue is missing\\"), Not(HasSubstr("\x1b")))));
    }
}

TEST_F(Request, ShowsPartOfALongDescription) {
    std::string detail;
    for (int i = 0; i < 100'000; ++i) detail += "\xC3\xA4";
    answer(problem(403, detail));
    const auto messages = request(wishFor(1)).fetched.messages;
    ASSERT_THAT(messages, SizeIs(1));
    EXPECT_LT(messages[0].size(), 700U);
    EXPECT_THAT(messages[0], AllOf(testing::EndsWith("\xC3\xA4..."), Not(HasSubstr("\\"))));
}

TEST_F(Request, ShowsNothingOfABodyThatIsNoProblem) {
    for (const std::string& body :
         {std::string("<html>"), std::string("[]"), std::string("{\"detail\":1}")}) {
        Reply reply = problem(403, "");
        reply.body = body;
        answer(reply);
        EXPECT_THAT(request(wishFor(1)).fetched.messages, ElementsAre(testing::EndsWith("403 (forbidden)")));
    }
    answer({.status = 403, .headers = {{"Content-Type", "text/plain"}}, .body = R"({"detail":"secret"})"});
    EXPECT_THAT(request(wishFor(1)).fetched.messages, ElementsAre(testing::EndsWith("403 (forbidden)")));
}

TEST_F(Request, AboutARevokedRecordEndsAsRevoked) {
    answer(problem(409, "the record is revoked"));
    expectEnd(request(wishFor(1)), Cause::revoked, 77);
}

// Trying again.

TEST_F(Request, IsRepeatedAtTheServicesRequest) {
    for (const int status : {408, 429, 502, 503, 504}) {
        int tries = 0;
        sessions.answerBy([&](const https::Request&) {
            if (++tries < 3) return problem(status, "later", {{"Retry-After", "0"}});
            return replyOf(issued(1, unsignedTicket({hashOf(1)})));
        });
        const RequestedTicket result = request(wishFor(1));
        EXPECT_EQ(result.fetched.cause, Cause::worked) << status;
        EXPECT_EQ(result.fetched.attempts, 3U);
        EXPECT_THAT(result.fetched.messages, IsEmpty());
    }
}

TEST_F(Request, IsRepeatedAfterALostConnection) {
    using Code = https::URLErrorCode;
    for (const Code code : {Code::cannotFindHost, Code::cannotConnect, Code::timedOut, Code::connectionLost,
                            Code::proxyFailed}) {
        int tries = 0;
        sessions.answerBy([&](const https::Request&) {
            if (++tries < 3)
                return Reply{.error =
                                 base::Error(base::kURLErrorDomain, static_cast<std::int64_t>(code), "lost")};
            return replyOf(issued(1, unsignedTicket({hashOf(1)})));
        });
        EXPECT_EQ(request(wishFor(1)).fetched.attempts, 3U);
    }
}

TEST_F(Request, IsNotRepeatedMoreOftenThanAllowed) {
    answer(problem(503, "later", {{"Retry-After", "0"}}));
    expectEnd(request(wishFor(1)), Cause::unreachable, 68, 4);
}

TEST_F(Request, IsNotRepeatedAfterAFinalFailure) {
    using Code = https::URLErrorCode;
    std::size_t sent = 0;
    for (const Code code : {Code::tooManyRedirects, Code::tooLarge, Code::badServerResponse,
                            Code::secureConnectionFailed, Code::unsupportedURL}) {
        answer({.error = base::Error(base::kURLErrorDomain, static_cast<std::int64_t>(code), "x")});
        EXPECT_EQ(request(wishFor(1)).fetched.exitStatus, 68);
        EXPECT_THAT(sessions.requests(), SizeIs(++sent));
    }
    for (const int status : {500, 501, 302}) {
        answer({.status = status});
        const RequestedTicket result = request(wishFor(1));
        EXPECT_EQ(result.fetched.cause, Cause::unreachable) << status;
        EXPECT_EQ(result.fetched.exitStatus, 68);
        EXPECT_THAT(sessions.requests(), SizeIs(++sent));
    }
}

TEST_F(Request, ToAStrangerIsNotRepeated) {
    answer({.isByAStranger = true});
    expectEnd(request(wishFor(1)), Cause::untrusted, 68);
}

TEST_F(Request, AfterAServiceThatWasNotReachedIsNotMade) {
    answer({.error = base::Error(base::kURLErrorDomain,
                                 static_cast<std::int64_t>(https::URLErrorCode::cannotConnect), "x")});
    TicketRequests all = requests();
    EXPECT_EQ(all.request(wishFor(1)).fetched.attempts, 4U);
    const RequestedTicket second = all.request(wishFor(2));
    EXPECT_EQ(second.fetched.cause, Cause::unreachable);
    EXPECT_EQ(second.fetched.exitStatus, 68);
    EXPECT_EQ(second.fetched.attempts, 0U);
    EXPECT_EQ(second.fetched.recordName, nameOf(2));
    EXPECT_THAT(second.fetched.messages, Not(IsEmpty()));
    EXPECT_THAT(sessions.requests(), SizeIs(4));
}

TEST_F(Request, AfterAServiceThatCameBackIsMade) {
    int tries = 0;
    sessions.answerBy([&](const https::Request&) {
        if (++tries < 3)
            return Reply{.error = base::Error(base::kURLErrorDomain,
                                              static_cast<std::int64_t>(https::URLErrorCode::connectionLost),
                                              "x")};
        return problem(403, "no");
    });
    TicketRequests all = requests();
    EXPECT_EQ(all.request(wishFor(1)).fetched.cause, Cause::notIssued);
    EXPECT_EQ(all.request(wishFor(2)).fetched.cause, Cause::notIssued);
    EXPECT_THAT(sessions.requests(), SizeIs(4));
}

TEST_F(Request, EndsAtTheDeadlineWhateverItWaitsFor) {
    deadline = Clock::now() + std::chrono::milliseconds(50);
    answer(problem(503, "later", {{"Retry-After", "600"}}));
    EXPECT_EQ(request(wishFor(1)).fetched.cause, Cause::timedOut);
    deadline = Clock::now() + std::chrono::milliseconds(50);
    answer({.neverComes = true});
    TicketRequests all = requests();
    EXPECT_EQ(all.request(wishFor(1)).fetched.cause, Cause::timedOut);
    const RequestedTicket late = all.request(wishFor(2));
    EXPECT_EQ(late.fetched.cause, Cause::timedOut);
    EXPECT_EQ(late.fetched.exitStatus, 68);
    EXPECT_EQ(late.fetched.attempts, 0U);
    EXPECT_EQ(all.end(), Cause::timedOut);
}

TEST_F(Request, EndsWhenItIsCancelled) {
    answer({.neverComes = true});
    TicketRequests all = requests();
    std::thread canceller([&] {
        while (sessions.requests().empty()) std::this_thread::yield();
        cancellation.cancel();
    });
    EXPECT_EQ(all.request(wishFor(1)).fetched.cause, Cause::interrupted);
    canceller.join();
    EXPECT_EQ(all.request(wishFor(2)).fetched.attempts, 0U);
    EXPECT_EQ(all.end(), Cause::interrupted);
    EXPECT_EQ(requests().end(), Cause::interrupted);
}

// The URL.

TEST(ServiceURL, IsHTTPSWithAHostAndMaybeAPath) {
    const auto text = [](std::string_view given) {
        const auto url = retrieval::serviceURLOf(given);
        return url ? url->absoluteString() : std::string();
    };
    EXPECT_EQ(text("https://a.example"), "https://a.example/v1/tickets");
    EXPECT_EQ(text("https://a.example:8444/"), "https://a.example:8444/v1/tickets");
    EXPECT_EQ(text("https://[::1]:8444/records"), "https://[::1]:8444/records/v1/tickets");
    for (const char* const wrong :
         {"", "a.example", "http://a.example", "https://", "https:///x", "file:///x", "https://a.example?x",
          "https://a.example/#x", "https://user@a.example", "https://a b.example",
          "https://user:secret@a.example/"})
        EXPECT_EQ(text(wrong), "") << wrong;
}

}  // namespace
}  // namespace pinwell::test
