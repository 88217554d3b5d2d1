// The identity of a session.
#include "https/session.h"

#include <openssl/pem.h>

#include <filesystem>

#include "crypto/openssl.h"
#include "session_fixture.h"

namespace pinwell::test {
namespace {

using https::ClientIdentity;
using https::URLErrorCode;
using testing::HasSubstr;

constexpr const char* kPassphrase = "correct horse";

// PKCS #8, encrypted.
std::string encryptedPem(const SigningKey& key) {
    const crypto::BioHandle bio(BIO_new(BIO_s_mem()));
    if (PEM_write_bio_PKCS8PrivateKey(bio.get(), key.native(), EVP_aes_256_cbc(), kPassphrase, 13, nullptr,
                                      nullptr) != 1)
        throw std::runtime_error("the key cannot be encrypted");
    return crypto::textOf(bio.get());
}

class ClientIdentityTest : public SessionTest {
  protected:
    ClientIdentityTest() { writeFiles(); }

    static IssuedChain clientChain(const SigningKey& leafKey = SigningKey::cached(KeyKind::p256, "client")) {
        ChainFields fields = ServerChain("ci.example");
        fields.leaf.subject = commonName("ci.example");
        fields.leaf.extendedKeyUsage = "clientAuth";
        fields.leaf.key = leafKey;
        return fields.issue();
    }
    void writeFiles() const {
        writeFile(certificate, chain.serverPem());
        writeFile(key, chain.leaf.key.pem());
    }

    /// The fault of the files; empty if they have none.
    std::string fault() const {
        const auto identity = ClientIdentity::read(certificate, key);
        return identity ? std::string() : identity.error().localizedDescription();
    }
    void present() {
        auto identity = ClientIdentity::read(certificate, key);
        ASSERT_TRUE(identity) << identity.error().localizedDescription();
        options.identity = *std::move(identity);
    }
    HostileServerOptions demanding(const IssuedCertificate& authority) const {
        return {.maximum = version, .clientAuthority = authority.pem()};
    }

    TLSVersion version = TLSVersion::tls13;
    IssuedChain chain = clientChain();
    const std::string certificate = directory / "client.pem";
    const std::string key = directory / "client.key";
};

TEST_F(ClientIdentityTest, IsSentToAServerThatRequestsIt) {
    present();
    for (const TLSVersion one : {TLSVersion::tls12, TLSVersion::tls13}) {
        version = one;
        HostileServer asking(identity(), demanding(chain.root));
        asking.setHandler([](const RecordedRequest&) { return Response{.body = "hello"}; });
        EXPECT_EQ(fetch(asking.url()).text(), "hello");
        EXPECT_EQ(asking.connections().at(0).clientName, "ci.example");
    }
}

TEST_F(ClientIdentityTest, IsNotShownToAServerThatDoesNotAsk) {
    present();
    fetchFrom(Script().respond({.body = "hello"}));
    EXPECT_FALSE(server.connections().at(0).presentedClientCertificate);
}

TEST_F(ClientIdentityTest, IsNotSentToARefusedServer) {
    present();
    delegate.onChallenge = [](auto&, auto& completion) {
        completion(https::Disposition::cancelChallenge, std::nullopt);
    };
    for (const TLSVersion one : {TLSVersion::tls12, TLSVersion::tls13}) {
        version = one;
        HostileServer asking(identity(), demanding(chain.root));
        expectFailure(fetch(asking.url()), URLErrorCode::cancelled, "is not trusted");
        ASSERT_TRUE(asking.waitForEndedConnections(1));
        EXPECT_FALSE(asking.connections().at(0).handshakeDone);
        EXPECT_FALSE(asking.connections().at(0).presentedClientCertificate);
    }
}

TEST_F(ClientIdentityTest, IsMissedByAServerThatDemandsOne) {
    HostileServer asking(identity(), demanding(chain.root));
    expectFailure(fetch(asking.url()), URLErrorCode::secureConnectionFailed,
                  "the server asks for a certificate");
}

TEST_F(ClientIdentityTest, OfAnotherAuthorityEndsWithTheServersObjection) {
    present();
    ChainFields other = ServerChain("ci.example");
    other.root.key = SigningKey::cached(KeyKind::p256, "other authority");
    other.root.subject = commonName("Other Authority");
    version = TLSVersion::tls12;  // here the refusal always comes before the request is sent
    HostileServer asking(identity(), demanding(other.issue().root));
    expectFailure(fetch(asking.url()), URLErrorCode::secureConnectionFailed,
                  "does not accept this client's certificate (unknown CA)");
}

TEST_F(ClientIdentityTest, MayBeOfRSA) {
    chain = clientChain(SigningKey::cached(KeyKind::rsa2048, "client"));
    writeFiles();
    present();
    HostileServer asking(identity(), demanding(chain.root));
    EXPECT_EQ(fetch(asking.url()).status(), 404);
}

TEST_F(ClientIdentityTest, NamesTheFileThatIsMissing) {
    writeFile(certificate, chain.serverPem());
    std::filesystem::remove(key);
    EXPECT_THAT(fault(), HasSubstr(key));
    std::filesystem::remove(certificate);
    EXPECT_THAT(fault(), HasSubstr(certificate));
}

TEST_F(ClientIdentityTest, ReportsAnEncryptedKey) {
    writeFile(key, encryptedPem(chain.leaf.key));
    EXPECT_EQ(fault(), "The key in " + key + " is encrypted. Keys are taken unencrypted only.");
}

TEST_F(ClientIdentityTest, ReportsAKeyOfAnotherCertificate) {
    writeFile(key, chain.intermediate.key.pem());
    EXPECT_THAT(fault(), HasSubstr("is not that of the first certificate"));
}

TEST_F(ClientIdentityTest, RefusesFilesThatHoldNone) {
    for (const std::string& text :
         {std::string(), std::string("-----BEGIN PRIVATE KEY-----\n"), chain.leaf.pem(),
          std::string("-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n")}) {
        writeFile(key, std::string_view(text));
        EXPECT_THAT(fault(), HasSubstr("There is no private key in " + key));
    }
    for (const std::string& text : {std::string(), chain.leaf.key.pem()}) {
        writeFile(certificate, std::string_view(text));
        EXPECT_THAT(fault(), HasSubstr("There is no certificate in " + certificate));
    }
    writeFile(certificate, toPem("CERTIFICATE", base::toData("no certificate")));
    EXPECT_THAT(fault(), HasSubstr("Certificate number 1 in " + certificate + " cannot be read"));
}

TEST_F(ClientIdentityTest, RefusesACutCertificateAfterAGoodOne) {
    writeFile(certificate, chain.leaf.pem() + chain.intermediate.pem().substr(0, 200));
    EXPECT_THAT(fault(), HasSubstr("Certificate number 2 in " + certificate + " cannot be read"));
}

TEST_F(ClientIdentityTest, MayBeInOneFileWithItsKey) {
    for (const std::string& text : {chain.leaf.key.pem() + chain.serverPem(),
                                    "some text\n" + chain.serverPem() + chain.leaf.key.pem()}) {
        writeFile(certificate, std::string_view(text));
        writeFile(key, std::string_view(text));
        EXPECT_EQ(fault(), "");
    }
}

TEST_F(ClientIdentityTest, RefusesFilesThatAreTooLong) {
    writeFile(key, chain.leaf.key.pem() + std::string(https::kMaximumIdentityKey, ' '));
    EXPECT_THAT(fault(), HasSubstr(key));
    writeFile(certificate, chain.leaf.pem() + std::string(https::kMaximumIdentityCertificates, ' '));
    EXPECT_THAT(fault(), HasSubstr(certificate));
}

TEST_F(ClientIdentityTest, RefusesMoreCertificatesThanAChainHas) {
    std::string many;
    for (int i = 0; i < 17; ++i) many += chain.leaf.pem();
    writeFile(certificate, std::string_view(many));
    EXPECT_THAT(fault(), HasSubstr("more than 16 certificates"));
}

TEST_F(ClientIdentityTest, RefusesAKeyThatTLSFindsTooWeak) {
    chain = clientChain(SigningKey::cached(KeyKind::rsa1024, "weak"));
    writeFiles();
    EXPECT_THAT(fault(), HasSubstr("too weak"));
}

}  // namespace
}  // namespace pinwell::test
