// Runs of pinwell-ticket request, against a server that requires the client's certificate.
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <filesystem>

#include "base/text.h"
#include "batch_fixture.h"
#include "values/json.h"

namespace pinwell::test {
namespace {

using testing::AllOf;
using testing::Each;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;
using testing::SizeIs;
using testing::StartsWith;

class TicketRequest : public BatchTest {
  protected:
    TicketRequest() {
        writeFile(certificate, clientChain.serverPem());
        writeFile(key, clientChain.leaf.key.pem());
    }

    static IssuedChain chainFor(const std::string& name, const std::string& use = "clientAuth") {
        ChainFields fields = ServerChain(name);
        fields.root.subject = commonName("Clients of " + name);
        fields.root.key = SigningKey::cached(KeyKind::p256, "authority of " + name);
        fields.leaf.subject = commonName(name);
        fields.leaf.key = SigningKey::cached(KeyKind::p256, "client " + name);
        fields.leaf.extendedKeyUsage = use;
        return fields.issue();
    }

    /// Starts the service. It is trusted, and accepts every certificate of the clients' authority.
    HostileServer& administration(TLSVersion version = TLSVersion::tls13) {
        trust(serverChain.root);
        return startService(identityOf(serverChain), "127.0.0.1",
                            {.maximum = version, .clientAuthority = clientChain.root.pem()});
    }
    /// Issues a ticket for every record in `records`.
    void serveTickets() {
        administration().setHandler([this](const RecordedRequest& request) { return answerTo(request); });
    }
    Response answerTo(const RecordedRequest& request) const {
        const std::lock_guard lock(serving);
        const auto body = values::parseJSON(base::asBytes(request.body));
        const std::string& name = *(*body)["record"].string();
        const auto found = records.find(name);
        if (found == records.end() || !found->second)
            return {.status = 403,
                    .headers = {{"Content-Type", "application/problem+json"}},
                    .body = R"({"type":"about:blank","title":"Forbidden","status":403,"detail":"no role"})"};
        return {.status = 201,
                .headers = {{"Content-Type", "application/json"}},
                .body = R"({"record":")" + name +
                        R"(","label":"x","environment":"production","action":"issued",)"
                        R"("ticket":")" +
                        base::encodeBase64(*found->second) + R"(","event":")" + std::string(64, 'e') + "\"}"};
    }

    std::vector<std::string> withService(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {"request", "--url", service().url(""), "--cert", certificate,
                                             "--key", key, "--out", tickets, "--retry-delay", "0"});
        return arguments;
    }
    ProcessResult request(std::vector<std::string> arguments, const std::vector<Artefact>& artefacts) {
        for (const Artefact& one : artefacts) arguments.push_back(one.path);
        return ticketTool(withService(std::move(arguments)));
    }
    static void expectValid(const ProcessResult& result) { BatchTest::expectValid(result, TICKET_SCHEMA); }
    std::string kept(const Artefact& artefact) const {
        std::string name = recordNameOf(artefact) + ".ticket";
        std::replace(name.begin(), name.end(), '/', '-');
        return tickets + "/" + name;
    }

    const IssuedChain clientChain = chainFor("ci.example");
    const std::string certificate = directory / "client.pem";
    const std::string key = directory / "client.key";
    const std::string tickets = directory / "builds/tickets";
};

TEST_F(TicketRequest, KeepsTheTicketsThatTheServiceIssues) {
    std::vector<Artefact> artefacts;
    for (const Artefact& one : {signedImage(), unsignedImage(), signedPackage(), signedBundle()}) {
        artefacts.push_back(writeArtefact(one, directory / ("builds/" + one.name)));
        records[recordNameOf(artefacts.back())] = ticketOf(artefacts.back());
    }
    serveTickets();
    const ProcessResult result = request({"--json"}, artefacts);
    EXPECT_EQ(result.exitStatus, 0) << result.output << result.errors;
    EXPECT_THAT(reportsOf(result), AllOf(SizeIs(4), Each(Reports("worked", 0))));
    EXPECT_EQ(*reportsOf(result).at(0)["action"].string(), "issued");
    expectValid(result);
    for (const Artefact& one : artefacts) {
        EXPECT_EQ(base::toData(readFile(kept(one))), issuedFor(one));
        EXPECT_EQ(readFile(one.file()), one.contents);
    }
    EXPECT_THAT(service().requests(), SizeIs(4));
    for (const RecordedConnection& one : service().connections()) EXPECT_EQ(one.clientName, "ci.example");
    const RecordedRequest first = service().requests().at(0);
    EXPECT_EQ(first.target, "/v1/tickets");
    EXPECT_THAT(first.body, AllOf(HasSubstr(recordNameOf(artefacts[0])),
                                  HasSubstr("\"label\":\"" + artefacts[0].name + "\"")));

    // They can be attached like fetched tickets.
    std::vector<std::string> attach{"attach", "--tickets", tickets};
    for (const Artefact& one : artefacts) attach.push_back(one.path);
    EXPECT_EQ(ticketTool(attach).exitStatus, 0);
    EXPECT_EQ(countStapled(artefacts), 4U);
}

TEST_F(TicketRequest, ReportsARefusalAndContinues) {
    const auto images = writeImages(2);
    records[recordNameOf(images[0])] = std::nullopt;
    serveTickets();
    const ProcessResult result = request({"--json"}, images);
    EXPECT_EQ(result.exitStatus, 65);
    EXPECT_THAT(reportsOf(result), ElementsAre(Reports("notIssued", 65), Reports("worked", 0)));
    EXPECT_THAT(result.output, HasSubstr("403 (forbidden): no role"));
    expectValid(result);
    EXPECT_THAT(request({}, {images[0]}).output, HasSubstr("403 (forbidden): no role (notIssued)"));
}

TEST_F(TicketRequest, SendsLabelCommentAndReinstatement) {
    const auto images = writeImages(1);
    serveTickets();
    EXPECT_EQ(request({"--label", "App 2", "--reinstate", "--comment", "built anew"}, images).exitStatus, 0);
    EXPECT_THAT(service().requests().at(0).body,
                AllOf(HasSubstr(R"("label":"App 2")"), HasSubstr(R"("reinstate":true)"),
                      HasSubstr(R"("comment":"built anew")")));
}

TEST_F(TicketRequest, RequestsOneTicketForArtefactsWithOneRecord) {
    auto images = writeImages(1);
    std::filesystem::copy_file(images[0].path, directory / "builds/Copy.dmg");
    images.push_back(images[0]);
    images.back().path = directory / "builds/Copy.dmg";
    serveTickets();
    EXPECT_THAT(reportsOf(request({"--json"}, images)), SizeIs(1));
    EXPECT_THAT(service().requests(), SizeIs(1));
}

TEST_F(TicketRequest, ReadsItsPathsFromAList) {
    const auto images = writeImages(2);
    serveTickets();
    writeFile(directory / "builds/list", images[0].path + "\n" + images[1].path + "\n");
    EXPECT_THAT(reportsOf(request({"--json", "--from", directory / "builds/list"}, {})), SizeIs(2));
    writeFile(directory / "builds/list", std::string_view("\n"));
    EXPECT_EQ(request({"--from", directory / "builds/list"}, {}).exitStatus, 64);
}

TEST_F(TicketRequest, RepeatsTheSameRequestAfterALostResponse) {
    const auto images = writeImages(1);
    administration();
    service().enqueue(Script().readRequest().cut());
    service().enqueue(Script().respond({.status = 503, .headers = {{"Retry-After", "0"}}}));
    service().setHandler([this](const RecordedRequest& request) { return answerTo(request); });
    const ProcessResult result = request({"--json"}, images);
    EXPECT_EQ(result.exitStatus, 0) << result.output;
    const auto requests = service().requests();
    ASSERT_THAT(requests, SizeIs(3));
    EXPECT_TRUE(requests[0].header("Idempotency-Key"));
    for (const RecordedRequest& one : requests) {
        EXPECT_EQ(one.header("Idempotency-Key"), requests[0].header("Idempotency-Key"));
        EXPECT_EQ(one.body, requests[0].body);
    }
    ASSERT_EQ(request({"-q"}, images).exitStatus, 0);
    EXPECT_NE(service().requests().back().header("Idempotency-Key"), requests[0].header("Idempotency-Key"));
}

TEST_F(TicketRequest, TakesOnlyATicketThatVouchesForTheArtefact) {
    const auto images = writeImages(4);
    records[recordNameOf(images[0])] = ticketForOthers();
    records[recordNameOf(images[1])] = sealed(images[1].payload().revoked());
    Data spoilt = ticketOf(images[2]);
    spoilt.back() ^= std::byte{1};
    records[recordNameOf(images[2])] = spoilt;
    serveTickets();
    const ProcessResult result = request({"--json"}, images);
    EXPECT_EQ(result.exitStatus, 77);
    EXPECT_THAT(reportsOf(result), ElementsAre(Reports("notAcceptable", 65), Reports("revoked", 77),
                                               Reports("notAcceptable", 65), Reports("worked", 0)));
    expectValid(result);
    EXPECT_FALSE(std::filesystem::exists(kept(images[0])));
    EXPECT_FALSE(std::filesystem::exists(kept(images[2])));
}

TEST_F(TicketRequest, ShowsItsCertificateToNoServerThatThePlatformDoesNotTrust) {
    const auto images = writeImages(2);
    startService(identityOf(chainFor("127.0.0.1", "serverAuth")), "127.0.0.1",
                 {.clientAuthority = clientChain.root.pem()});
    const ProcessResult result = request({"--json"}, images);
    EXPECT_EQ(result.exitStatus, 68);
    EXPECT_THAT(reportsOf(result), AllOf(SizeIs(2), Each(Reports("untrusted", 68))));
    expectValid(result);
    ASSERT_TRUE(service().waitForEndedConnections(1));
    ASSERT_THAT(service().connections(), SizeIs(1));
    EXPECT_FALSE(service().connections()[0].presentedClientCertificate);
    EXPECT_THAT(service().requests(), IsEmpty());
}

TEST_F(TicketRequest, IsNotRedirected) {
    const auto images = writeImages(1);
    administration().setHandler([this](const RecordedRequest&) {
        return Response{.status = 307, .headers = {{"Location", service().url("/elsewhere")}}};
    });
    const ProcessResult result = request({"--json"}, images);
    EXPECT_EQ(result.exitStatus, 68);
    EXPECT_THAT(result.output, HasSubstr("redirects a request that must not be redirected"));
    EXPECT_THAT(service().requests(), SizeIs(1));
}

TEST_F(TicketRequest, ReportsThatTheServiceDoesNotKnowTheClient) {
    const auto images = writeImages(2);
    const IssuedChain stranger = chainFor("stranger.example");
    writeFile(certificate, stranger.serverPem());
    writeFile(key, stranger.leaf.key.pem());
    // In this version the refusal always comes before the request is sent.
    administration(TLSVersion::tls12);
    const ProcessResult result = request({"--json"}, images);
    EXPECT_EQ(result.exitStatus, 68);
    EXPECT_THAT(reportsOf(result), AllOf(SizeIs(2), Each(Reports("unreachable", 68))));
    EXPECT_THAT(result.output, HasSubstr("does not accept this client's certificate (unknown CA)"));
    EXPECT_THAT(service().connections(), SizeIs(1));
}

TEST_F(TicketRequest, DoesNotBelieveAHostileService) {
    const auto images = writeImages(1);
    administration();
    const auto headed = [](const std::string& head) {
        return "HTTP/1.1 201 Created\r\nContent-Type: application/json\r\n" + head + "\r\n";
    };
    std::string deep(100'000, '[');
    const std::vector<std::pair<int, Script>> scripts{
        {65, Script().respond({.headers = {{"Content-Type", "application/json"}}, .body = "{\"record\":1}"})},
        {65, Script().respond({.headers = {{"Content-Type", "application/json"}}, .body = deep})},
        {65, Script().respond({.status = 200})},
        {65, Script().respond({.status = 204})},
        {68, Script().respond({.status = 500, .body = "\x1b[2J"})},
        {68, Script().readRequest().send(headed("Content-Length: 99999999999999999999\r\n"))},
        {68, Script().readRequest().send(headed("Content-Length: 30000000\r\n"))},
        {68, Script().readRequest().send(headed("Transfer-Encoding: chunked\r\n") + "ffffffffffffffff\r\n")},
        {68, Script().readRequest().send("no HTTP at all\r\n\r\n")},
        {68, Script()
                 .readRequest()
                 .send(headed("Transfer-Encoding: chunked\r\n"))
                 .sendEndlessly("10000\r\n" + std::string(0x10000, ' ') + "\r\n")}};
    for (std::size_t i = 0; i < scripts.size(); ++i) {
        service().enqueue(scripts[i].second);
        const ProcessResult result = request({"--json", "--retries", "0"}, images);
        EXPECT_EQ(result.exitStatus, scripts[i].first) << i << result.output << result.errors;
        EXPECT_THAT(reportsOf(result), SizeIs(1)) << i;
        EXPECT_THAT(result.output, Not(HasSubstr("\x1b"))) << i;
        EXPECT_FALSE(std::filesystem::exists(kept(images[0]))) << i;
        expectValid(result);
    }
}

TEST_F(TicketRequest, EndsAtItsDeadlineAndWithASignal) {
    const auto images = writeImages(2);
    administration();
    service().enqueue(Script().readRequest().waitFor(Gate()));
    const ProcessResult late = request({"--json", "--deadline", "0.3"}, images);
    EXPECT_EQ(late.exitStatus, 68);
    EXPECT_THAT(reportsOf(late), AllOf(SizeIs(2), Each(Reports("timedOut", 68))));
    expectValid(late);
    const Gate gate;
    service().enqueue(Script().readRequest().waitFor(gate));
    RunningProcess run(ticketCommand(withService({"--json", images[0].path, images[1].path, "missing.dmg"})));
    ASSERT_TRUE(gate.waitUntilReached());
    run.sendSignal(SIGINT);
    const ProcessResult result = run.wait();
    EXPECT_EQ(result.exitStatus, 130);
    EXPECT_THAT(reportsOf(result), AllOf(SizeIs(3), Each(Reports("interrupted", 130))));
    expectValid(result);
}

TEST_F(TicketRequest, ReportsTheFaultOfItsCertificateAndKey) {
    const auto images = writeImages(1);
    serveTickets();
    const auto complains = [&](const std::string& words) {
        const ProcessResult result = request({}, images);
        EXPECT_EQ(result.exitStatus, 66);
        EXPECT_THAT(linesOf(result.errors),
                    ElementsAre(AllOf(StartsWith("pinwell-ticket: "), HasSubstr(words))));
        EXPECT_EQ(result.output, "");
    };
    writeFile(key, std::string_view("-----BEGIN ENCRYPTED PRIVATE KEY-----\nMIIB\n"));
    complains("no private key");
    writeFile(key, chainFor("other.example").leaf.key.pem());
    complains("is not that of the first certificate");
    std::filesystem::remove(key);
    complains(key);
    writeFile(certificate, std::string_view("text"));
    complains("There is no certificate in " + certificate);
    EXPECT_THAT(service().connections(), IsEmpty());
    EXPECT_FALSE(std::filesystem::exists(tickets));
}

TEST_F(TicketRequest, RefusesWrongUsage) {
    const std::vector<std::string> needed{
        "request", "--url", "https://a.example", "--cert", "c", "--key", "k", "--out", "d"};
    const auto with = [&](std::vector<std::string> more) {
        more.insert(more.begin(), needed.begin(), needed.end());
        return more;
    };
    std::vector<std::vector<std::string>> lines{
        {"request", "x"},
        with({}),
        with({"--label", "l", "x", "y"}),
        with({"--label", "l", "--from", "f"}),
        with({"--reinstate", "x"}),
        with({"--label", "\xff", "x"}),
        with({"--comment", "\xff", "x"}),
        with({"--url", "https://b.example", "x"}),
        with({"--wait", "1", "x"}),
        {"request", "--url", "http://a.example", "--cert", "c", "--key", "k", "--out", "d", "x"},
        {"request", "--url", "https://u:p@a.example", "--cert", "c", "--key", "k", "--out", "d", "x"}};
    for (std::size_t left = 1; left < needed.size(); left += 2) {
        lines.push_back(with({"x"}));
        lines.back().erase(lines.back().begin() + static_cast<std::ptrdiff_t>(left),
                           lines.back().begin() + static_cast<std::ptrdiff_t>(left) + 2);
    }
    expectWrongUsage(PINWELL_TICKET_PROGRAM, lines);
}

}  // namespace
}  // namespace pinwell::test
