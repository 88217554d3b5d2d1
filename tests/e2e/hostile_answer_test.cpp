// Misleading responses: their compression, announcement, address or form differs from an honest server's.
#include <filesystem>

#include "fixture.h"
#include "support/archive_builder.h"

namespace pinwell::test {
namespace {

using testing::AllOf;
using testing::Each;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::MatchesRegex;
using testing::Not;
using testing::SizeIs;
using testing::StartsWith;

struct Row {
    std::string title;
    std::string text;
};

std::string titleOf(const testing::TestParamInfo<Row>& row) {
    return row.param.title;
}

class HostileAnswer : public EndToEndTest {
  protected:
    ProcessResult stapleWith(const std::string& body) {
        serve(answer(body));
        return staple();
    }
    testing::Matcher<const ProcessResult&> Worked() const {
        return Ended(0, ElementsAre(processing(), processing(), kWorked));
    }
    testing::Matcher<const ProcessResult&> FoundNoTicketBecause(const std::string& line) const {
        return Ended(65, ElementsAre(processing(), line, noTicketLine(), stapleFailed(65)));
    }
    /// The message for a body that is not JSON: it has no record, and so no reason either.
    testing::Matcher<const ProcessResult&> FoundNoJSON() const {
        return FoundNoTicketBecause("Lumora query for Sample.app (" + prettyHash() +
                                    ") failed due to \"(null)\".");
    }
    void expectUntouched() const {
        EXPECT_EQ(stapled(), std::nullopt);
        EXPECT_THAT(temporaryFiles(), IsEmpty());
    }

    const Data genuine = ticket();
    const std::string record = inlineRecord(genuine);
};

// Informational responses.

TEST_F(HostileAnswer, HundredsOfInformationalResponsesComeBeforeTheFinalOne) {
    for (const std::string line : {"100 Continue", "102 Processing", "199 Other"}) {
        std::string many;
        for (int i = 0; i < 300; ++i) many += "HTTP/1.1 " + line + "\r\n\r\n";
        service().enqueue(Script().readRequest().send(many + answer(record).bytes()));
        EXPECT_THAT(staple(), Worked()) << line;
    }
}

TEST_F(HostileAnswer, AnInformationalResponseHasNoBodyWhateverItsHead) {
    service().enqueue(Script().readRequest().send("HTTP/1.1 100 Continue\r\nContent-Length: 30\r\n\r\n" +
                                                  answer(record).bytes()));
    EXPECT_THAT(staple(), Worked());
}

TEST_F(HostileAnswer, EndlessInformationalResponsesAreRefused) {
    service().enqueue(Script().readRequest().sendEndlessly("HTTP/1.1 100 Continue\r\n\r\n"));
    EXPECT_THAT(staple(), FailedOnTheWay(kTooLarge));
    expectUntouched();
}

TEST_F(HostileAnswer, AnUnrequestedProtocolSwitchIsRefused) {
    for (const std::string upgrade : {"h2c", "websocket"}) {
        service().enqueue(Script()
                              .readRequest()
                              .send("HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\nUpgrade: " +
                                    upgrade + "\r\n\r\n" + answer(record).bytes())
                              .close());
        EXPECT_THAT(staple(), FailedOnTheWay(kAnyCode)) << upgrade;
    }
    expectUntouched();
}

// Compression without a request for it.

/// 80 MiB of blanks, more than the limit of a response, in some 80 kB.
const std::string& zlibBomb() {
    static const std::string bomb = base::toString(deflated(std::string(std::size_t{80} << 20U, ' ')));
    return bomb;
}
std::string gzipBomb() {
    using namespace std::string_literals;
    const std::string& stream = zlibBomb();
    return "\x1f\x8b\x08\0\0\0\0\0\0\xff"s + stream.substr(2, stream.size() - 6) + std::string(8, '\0');
}

TEST_F(HostileAnswer, CompressionIsNotRequested) {
    serveAsset(genuine);
    EXPECT_THAT(staple(), Worked());
    ASSERT_EQ(service().requests().size(), 2U);
    for (const RecordedRequest& request : service().requests())
        for (const char* name : {"Accept-Encoding", "TE"}) EXPECT_EQ(request.header(name), std::nullopt);
}

TEST_F(HostileAnswer, IsReadAsItIsWhateverCompressionItSpeaksOf) {
    for (const char* coding : {"gzip", "x-gzip", "deflate", "br", "zstd", "compress", "gzip, gzip", "none"}) {
        Response response = answer(record);
        response.headers.emplace_back("Content-Encoding", coding);
        serve(response);
        EXPECT_THAT(staple(), Worked()) << coding;
    }
}

TEST_F(HostileAnswer, ThatIsCompressedIsNotUnpacked) {
    for (const auto& [coding, body] : {std::pair("gzip", gzipBomb()), std::pair("deflate", zlibBomb())}) {
        ASSERT_LT(body.size(), 100000U);
        Response response = answer(body);
        response.headers.emplace_back("Content-Encoding", coding);
        serve(response);
        EXPECT_THAT(staple(), FoundNoJSON()) << coding;
    }
    expectUntouched();
}

TEST_F(HostileAnswer, AnAssetThatIsCompressedIsNotUnpacked) {
    const std::string bomb = gzipBomb();
    serveAsset(assetRecord(service().url("/${f}"), bomb.size()),
               {.headers = {{"Content-Encoding", "gzip"}}, .body = bomb});
    EXPECT_THAT(staple(), Ended(65, ElementsAre(processing(), "Could not validate ticket for " + bundle,
                                                stapleFailed(65))));
    EXPECT_EQ(readFile(temporaryPath("REQUEST.ticket")), bomb);
    EXPECT_EQ(stapled(), std::nullopt);
}

// Redirects. PORT is the port of another server, which must get no request.

class RedirectTarget : public HostileAnswer, public testing::WithParamInterface<Row> {};

TEST_P(RedirectTarget, IsNotFollowed) {
    HostileServer other(identityOf(serverChain));
    std::string target = GetParam().text;
    if (const std::size_t at = target.find("PORT"); at != std::string::npos)
        target.replace(at, 4, std::to_string(other.port()));
    for (const int status : {302, 307}) {
        service().enqueue(
            Script().respond({.status = status, .headers = {{"Location", target}}, .body = record}));
        const ProcessResult result = staple();
        EXPECT_THAT(result, FailedOnTheWay(kUnsupportedURL));
        EXPECT_THAT(result.output, Not(HasSubstr("secret")));
    }
    EXPECT_THAT(other.connections(), IsEmpty());
    expectUntouched();
}

INSTANTIATE_TEST_SUITE_P(
    Server, RedirectTarget,
    testing::Values(
        Row{"WithAPassword", "https://user:secret@127.0.0.1:PORT/"},
        Row{"WithAUser", "https://user@127.0.0.1:PORT/"}, Row{"WithAnEmptyUser", "https://@127.0.0.1:PORT/"},
        Row{"WithTwoAtSigns", "https://127.0.0.1@user:secret@127.0.0.1:PORT/"},
        Row{"WithAPasswordAndNoScheme", "//user:secret@127.0.0.1:PORT/"},
        Row{"PlainHTTP", "http://127.0.0.1:PORT/"}, Row{"PlainHTTPInCapitals", "HTTP://127.0.0.1:PORT/"},
        Row{"FTP", "ftp://127.0.0.1:PORT/"}, Row{"FTPS", "ftps://127.0.0.1:PORT/"},
        Row{"Gopher", "gopher://127.0.0.1:PORT/_x"}, Row{"Dict", "dict://127.0.0.1:PORT/d:x"},
        Row{"WebSocket", "wss://127.0.0.1:PORT/"}, Row{"Data", "data:application/json,{}"},
        Row{"File", "file:///etc/hostname"}, Row{"FileOfAHost", "file://127.0.0.1/etc/hostname"},
        Row{"PortBeyond65535", "https://127.0.0.1:65536/"},
        Row{"PortThatIsNoNumber", "https://127.0.0.1:https/"}, Row{"NegativePort", "https://127.0.0.1:-1/"},
        Row{"HostWithABlank", "https://127.0.0.1 evil:PORT/"}, Row{"AddressThatIsNotClosed", "https://[::1/"},
        Row{"TwoTargets", "https://127.0.0.1:PORT/ https://127.0.0.1:PORT/"}),
    titleOf);

TEST_F(HostileAnswer, ARedirectsSchemeMayBeInCapitals) {
    service().enqueue(Script().respond(
        {.status = 307,
         .headers = {{"Location", "HTTPS://127.0.0.1:" + std::to_string(service().port()) + "/there"}}}));
    service().enqueue(Script().respond(answer(record)));
    EXPECT_THAT(staple(), Worked());
}

TEST_F(HostileAnswer, ALoopOfTwoHostsEnds) {
    HostileServer other(identityOf(ServerChain("localhost").issue()));
    const auto to = [](const std::string& url) {
        return [url](const RecordedRequest&) {
            return Response{.status = 307, .headers = {{"Location", url}}};
        };
    };
    other.setHandler(to(service().url("/back")));
    service().setHandler(to(other.url("/forth", "localhost")));
    EXPECT_THAT(staple(), FailedOnTheWay(kTooManyRedirects));
    EXPECT_EQ(service().requests().size() + other.requests().size(), 11U);
    expectUntouched();
}

TEST_F(HostileAnswer, ARedirectedAssetIsFetchedByHTTPSOnly) {
    for (const char* target : {"http://127.0.0.1:1/", "file:///etc/hostname", "ftp://127.0.0.1:1/"}) {
        serveAsset(assetRecord(service().url("/${f}"), genuine.size()),
                   {.status = 302, .headers = {{"Location", target}}});
        expectParked(DownloadFailed("redirects to what is not an https URL"));
    }
    expectUntouched();
}

// The stated URL of an asset.

class AssetOfAnotherKind : public HostileAnswer, public testing::WithParamInterface<Row> {};

TEST_P(AssetOfAnotherKind, IsNotFetched) {
    HostileServer other(identityOf(serverChain));
    std::string target = GetParam().text;
    if (const std::size_t at = target.find("PORT"); at != std::string::npos)
        target.replace(at, 4, std::to_string(other.port()));
    serveAsset(assetRecord(target, genuine.size()), {});
    expectParked(AllOf(DownloadFailed(), Not(HasSubstr("secret"))));
    EXPECT_THAT(other.connections(), IsEmpty());
    EXPECT_EQ(service().requests().size(), 1U);
    expectUntouched();
}

INSTANTIATE_TEST_SUITE_P(Server, AssetOfAnotherKind,
                         testing::Values(Row{"WithAUser", "https://user@127.0.0.1:PORT/${f}"},
                                         Row{"WithAPassword", "https://user:secret@127.0.0.1:PORT/${f}"},
                                         Row{"WithAnEmptyUser", "https://@127.0.0.1:PORT/${f}"},
                                         Row{"PlainHTTP", "http://127.0.0.1:PORT/${f}"},
                                         Row{"PlainHTTPInCapitals", "HTTP://127.0.0.1:PORT/${f}"},
                                         Row{"File", "file:///etc/hostname"},
                                         Row{"FileOfAHost", "FILE://127.0.0.1/etc/hostname"},
                                         Row{"FTP", "ftp://127.0.0.1:PORT/${f}"}, Row{"Data", "data:,${f}"},
                                         Row{"Port0", "https://127.0.0.1:0/${f}"},
                                         Row{"PortBeyond65535", "https://127.0.0.1:65536/${f}"},
                                         Row{"PortThatIsNoNumber", "https://127.0.0.1:${f}/"}),
                         titleOf);

TEST_F(HostileAnswer, AnAssetURLWithoutAHostIsNone) {
    for (const char* text : {"https:///${f}", "https://:443/${f}", "https:127.0.0.1/${f}", "https:/${f}",
                             "//127.0.0.1/${f}", "https://user@/${f}", "https://[::1/${f}"}) {
        serveAsset(assetRecord(text, 7), {});
        EXPECT_THAT(staple(), FoundNoTicketBecause("Large ticket was requested from an invalid URL: (null)"))
            << text;
    }
    expectUntouched();
}

// The stated size of an asset.

TEST_F(HostileAnswer, ASizeOfAnotherKindIsNone) {
    const std::string got = std::to_string(genuine.size());
    const Response asset{.body = base::toString(genuine)};
    const std::vector<std::pair<std::string, std::string>> printable{
        {'"' + got + '"', got}, {"null", "<null>"}, {"\"\"", ""}, {"\"\\u001b[2J\"", "\\x1b[2J"}};
    for (const auto& [size, printed] : printable) {
        serveAsset(assetRecord(service().url("/${f}"), size), asset);
        EXPECT_THAT(staple(), Ended(65, ElementsAre(processing(),
                                                    "We were expecting a ticket size of " + printed +
                                                        " but download a ticket of size " + got,
                                                    stapleFailed(65))))
            << size;
    }
    const std::vector<std::string> others{
        "true", "false", "-" + got, "-0.0", "9223372036854775807", "18446744073709551615", "1e19", "1e308"};
    for (const std::string& size : others) {
        serveAsset(assetRecord(service().url("/${f}"), size), asset);
        EXPECT_THAT(staple(), Ended(65, ElementsAre(processing(),
                                                    AllOf(StartsWith("We were expecting a ticket size of "),
                                                          HasSubstr("a ticket of size " + got)),
                                                    stapleFailed(65))))
            << size;
    }
    expectUntouched();
}

TEST_F(HostileAnswer, ASizeOfManyPartsIsNone) {
    const std::string got = std::to_string(genuine.size());
    for (const std::string& size : {"[" + got + "]", "{\"size\":" + got + "}"}) {
        serveAsset(assetRecord(service().url("/${f}"), size), {.body = base::toString(genuine)});
        const ProcessResult result = staple();
        EXPECT_EQ(result.exitStatus, 65) << size;
        EXPECT_EQ(result.outputLines().back(), stapleFailed(65)) << size;
    }
    expectUntouched();
}

TEST_F(HostileAnswer, ASizeThatIsNoJSONIsRefused) {
    for (const char* size : {"1e400", "0x10", "+7", "07", "NaN", "Infinity", ".5"})
        EXPECT_THAT(stapleWith(assetRecord(service().url("/${f}"), size)), FoundNoJSON()) << size;
    expectUntouched();
}

TEST_F(HostileAnswer, AFractionalSizeIsCutToItsWholePart) {
    serveAsset(assetRecord(service().url("/${f}"), std::to_string(genuine.size()) + ".9"),
               {.body = base::toString(genuine)});
    EXPECT_THAT(staple(), Worked());
}

// The request's identifier.

TEST_F(HostileAnswer, AnIdentifierNamesAFileOfTheTemporaryDirectoryOrNothing) {
    std::string climbing;
    for (int i = 0; i < 40; ++i) climbing += "../";
    std::vector<std::string> identifiers{
        climbing + "etc/x",
        climbing.substr(0, 60) + "x",
        "..\\..\\x/",
        "/",
        "./x",
        directory / "x",
        "a\x1b[2Jb",
        "a\x08"
        "b",
        "a\xc2\x9b"
        "b",
    };
    // SafeFileName.HoldsNeitherSlashNorControlCharacter has all of them.
    for (const char control : {'\x01', '\t', '\x1f'})
        identifiers.push_back("a" + std::string(1, control) + "b");
    for (const std::string& identifier : identifiers) {
        Response response = answer(record);
        response.headers = {{"X-Ostrel-Request-UUID", identifier}};
        serve(response);
        const ProcessResult result = pinwell({"staple", "-v", bundle});
        EXPECT_EQ(result.exitStatus, 0) << identifier;
        EXPECT_THAT(result.output, Not(HasSubstr("\x1b")));
    }
    EXPECT_THAT(temporaryFiles(),
                AllOf(SizeIs(identifiers.size()),
                      Each(MatchesRegex("[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\\.ticket"))));
    EXPECT_FALSE(std::filesystem::exists(directory / "x.ticket"));
}

// JSON.

TEST_F(HostileAnswer, OfTwoMembersOfOneNameTheLastCounts) {
    const std::string records = record.substr(1, record.size() - 2);  // "records":[...]
    EXPECT_THAT(stapleWith("{\"records\":[]," + records + "}"), Worked());
    EXPECT_THAT(
        stapleWith("{" + records + ",\"records\":[]}"),
        FoundNoTicketBecause("Lumora query for " + prettyHash() + " did not return expected JSON data."));
    EXPECT_THAT(stapleWith("{" + records + ",\"records\":[{\"reason\":\"withdrawn\"}]}"),
                FoundNoTicketBecause("Lumora query for Sample.app (" + prettyHash() +
                                     ") failed due to \"withdrawn\"."));
}

class NoJSON : public HostileAnswer, public testing::WithParamInterface<Row> {};

TEST_P(NoJSON, IsAResponseWithoutRecords) {
    EXPECT_THAT(stapleWith(GetParam().text), FoundNoJSON());
    expectUntouched();
}

std::string reason(const std::string& text) {
    return R"({"records":[{"reason":")" + text + "\"}]}";
}
std::string wide(const std::string& text) {
    std::string bytes;
    for (const char c : text) bytes += {c, '\0'};
    return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Server, NoJSON,
    testing::Values(Row{"ByteThatIsNoUTF8", reason("a\xff")}, Row{"SequenceCutShort", reason("a\xe2\x82")},
                    Row{"ContinuationAlone", reason("\x80")}, Row{"Overlong", reason("\xc0\xaf")},
                    Row{"OverlongZero", reason("\xc0\x80")}, Row{"Surrogate", reason("\xed\xa0\x80")},
                    Row{"BeyondUnicode", reason("\xf4\x90\x80\x80")},
                    Row{"EscapedSurrogateAlone", reason("\\ud800")},
                    Row{"EscapedSurrogatesReversed", reason("\\udc00\\ud800")},
                    Row{"UnknownEscape", reason("\\x41")}, Row{"RawNewline", reason("a\nb")},
                    Row{"RawEscape", reason("a\x1b[2Jb")}, Row{"TwoBytesACharacter", wide(reason("a"))},
                    Row{"ZeroBytes", std::string(std::size_t{1} << 20U, '\0')},
                    Row{"ZeroByteWithin", reason(std::string(1, '\0'))},
                    Row{"ZeroByteBehind", reason("a") + std::string(1, '\0')},
                    Row{"Blanks", std::string(std::size_t{1} << 20U, ' ')},
                    Row{"DeepObjects",
                        [] {
                            std::string deep;
                            for (int i = 0; i < 100000; ++i) deep += "{\"records\":";
                            return deep + "1" + std::string(100000, '}');
                        }()},
                    Row{"DeepInTheReason", R"({"records":[{"reason":)" + std::string(100000, '[') +
                                               std::string(100000, ']') + "}]}"},
                    Row{"SingleQuotes", "{'records':[]}"}, Row{"Comment", "{/**/\"records\":[]}"},
                    Row{"CommaAtTheEnd", "{\"records\":[{},]}"},
                    Row{"TwoDocuments", reason("a") + reason("b")}),
    titleOf);

TEST_F(HostileAnswer, AReasonOfManyMebibytesIsPrintedInOneLine) {
    const std::string text(std::size_t{8} << 20U, 'a');
    EXPECT_THAT(stapleWith(reason(text)),
                FoundNoTicketBecause("Lumora query for Sample.app (" + prettyHash() + ") failed due to \"" +
                                     text + "\"."));
}

TEST_F(HostileAnswer, CannotDriveTheTerminalInVerboseModeEither) {
    Response response =
        answer(R"({"records":[{"reason":"\u001b[2J","a\u001b[2Jb":{"c":["\u009b\u0007\u202e\r\n"]}}]})");
    response.headers.emplace_back("X-A", "\x1b[2J");
    response.headers.emplace_back("X-B", "\x1b[2J\xc2\x9b");
    serve(response);
    const ProcessResult result = pinwell({"staple", "-v", bundle});
    EXPECT_EQ(result.exitStatus, 65);
    for (const char* bytes : {"\x1b", "\xc2\x9b", "\x07", "\r"})
        EXPECT_THAT(result.output, Not(HasSubstr(bytes)));
}

}  // namespace
}  // namespace pinwell::test
