// Keys that are encrypted, stored elsewhere, certified elsewhere and replaced; and the check of a service.
#include "lumora-local/upkeep.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "certificates.h"
#include "fixed_now.h"
#include "lumora-local/authority.h"
#include "lumora-local/failure.h"
#include "lumora-local/key_file.h"
#include "lumora-local/signing_key.h"
#include "support/environment.h"
#include "support/temporary_directory.h"

namespace pinwell::lumora {
namespace {

using base::Data;
using pinwell::test::readFile;
using pinwell::test::ScopedVariable;
using pinwell::test::TemporaryDirectory;
using pinwell::test::writeFile;
using values::Date;

constexpr std::int64_t kOneDay = 24 * 60 * 60;
constexpr std::int64_t kMonth = 30 * kOneDay;

template <class Work>
int failureOf(Work&& work) {
    try {
        work();
    } catch (const Failure& failure) {
        return failure.exitStatus();
    }
    return EX_OK;
}

template <class Work>
std::string textOfFailure(Work&& work) {
    try {
        work();
    } catch (const Failure& failure) {
        EXPECT_EQ(failure.exitStatus(), EX_CONFIG) << failure.what();
        return failure.what();
    }
    return "";
}

Data ticketFrom(const ServiceDirectory& directory) {
    return directory.openSigner().makeTicket({{{2, Data(20)}}, false, kNow});
}

/// Whether a ticket by the directory's signer begins with this certificate.
bool hasCertificateOf(const Data& ticket, const std::string& pemPath) {
    const auto certificate = test::certificateFromPem(readFile(pemPath));
    const std::string wanted = base::toString(crypto::encodedBy<X509>(i2d_X509, certificate.get()));
    return base::toString(ticket).find(wanted) != std::string::npos;
}

class Keys : public testing::Test {
  protected:
    ServiceDirectory create(const NewService& service = {}) const {
        return ServiceDirectory::create(path_, service, kNow);
    }
    ServiceDirectory open() const { return ServiceDirectory::open(path_); }
    std::string inService(const std::string& name) const { return path_ + "/service/" + name; }

    int check(Date now = kNow, std::int64_t warning = kMonth) const {
        const auto findings = checkService(open(), now, warning);
        last_ = describeFindings(findings);
        return exitStatusOf(findings);
    }

    const TemporaryDirectory parent_;
    const std::string path_ = parent_ / "site";
    mutable std::string last_;  // the output of check
};

TEST_F(Keys, AreEncryptedWithAPassphraseFromAFile) {
    writeFile(parent_ / "words", "correct horse\nsecond line");
    NewService service;
    service.passphraseFile = parent_ / "words";
    create(service);
    for (const char* name : {"root.key", "ticket-intermediate.key", "ticket-signer.key", "server.key"}) {
        EXPECT_TRUE(readFile(inService(name)).starts_with("-----BEGIN ENCRYPTED PRIVATE KEY-----")) << name;
    }
    EXPECT_FALSE(ticketFrom(open()).empty());
    EXPECT_EQ(check(), 0) << last_;

    writeFile(parent_ / "words", "wrong");
    EXPECT_EQ(failureOf([&] { ticketFrom(open()); }), EX_CONFIG);
    EXPECT_EQ(check(), EX_CONFIG);
    std::filesystem::remove(parent_ / "words");
    EXPECT_EQ(failureOf([&] { ticketFrom(open()); }), EX_NOINPUT);
}

TEST_F(Keys, AreOpenedWithACredential) {
    std::filesystem::create_directory(parent_ / "credentials");
    writeFile(parent_ / "credentials/lumora", "a word");
    const ScopedVariable credentials("CREDENTIALS_DIRECTORY", parent_ / "credentials");
    NewService service;
    service.passphraseFile = "credential:lumora";
    create(service);
    EXPECT_FALSE(ticketFrom(open()).empty());
    const ScopedVariable elsewhere("CREDENTIALS_DIRECTORY", parent_ / "nowhere");
    EXPECT_EQ(failureOf([&] { ticketFrom(open()); }), EX_NOINPUT);
}

TEST_F(Keys, AreNotMadeWithAnInvalidPassphrase) {
    NewService service;
    for (const std::string& text : {std::string(), std::string("\nword"), std::string(1025, 'x')}) {
        writeFile(parent_ / "words", text);
        service.passphraseFile = parent_ / "words";
        EXPECT_EQ(failureOf([&] { create(service); }), EX_CONFIG) << text.size();
    }
    service.passphraseFile = "credential:../words";
    EXPECT_EQ(failureOf([&] { create(service); }), EX_CONFIG);
    EXPECT_FALSE(std::filesystem::exists(path_));
}

TEST_F(Keys, AreNotMadeWithAPassphraseFromASpecialFile) {
    NewService service;
    std::filesystem::create_directory(parent_ / "folder");
    ASSERT_EQ(::mkfifo((parent_ / "pipe").c_str(), 0600), 0);
    for (const char* name : {"folder", "pipe"}) {
        service.passphraseFile = parent_ / name;
        EXPECT_EQ(textOfFailure([&] { create(service); }),
                  "the passphrase file " + service.passphraseFile + " is no regular file");
    }
    EXPECT_FALSE(std::filesystem::exists(path_));
}

TEST_F(Keys, AreNotMadeWithACredentialOutsideOfSystemd) {
    const ScopedVariable none("CREDENTIALS_DIRECTORY", "");
    NewService service;
    service.passphraseFile = "credential:lumora";
    EXPECT_EQ(textOfFailure([&] { create(service); }),
              "credential:lumora: there is no CREDENTIALS_DIRECTORY, which systemd sets");
}

TEST_F(Keys, ForTicketsAreOnP256) {
    for (const crypto::KeyHandle& key : {crypto::KeyHandle(EVP_EC_gen("P-384")),
                                         crypto::KeyHandle(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"))}) {
        writeFile(parent_ / "other.key", encodeKey(key.get(), ""));
        EXPECT_EQ(textOfFailure([&] { openSigningKey(parent_ / "other.key", ""); }),
                  "the key in " + (parent_ / "other.key") + " is no EC key on P-256, as tickets need it");
    }
}

TEST_F(Keys, AreNotUsedEncryptedWithoutAPassphrase) {
    writeFile(parent_ / "words", "word");
    NewService service;
    service.passphraseFile = parent_ / "words";
    create(service);
    writeFile(inService("service.json"), R"({"hosts":["localhost"]})");
    EXPECT_EQ(failureOf([&] { ticketFrom(open()); }), EX_CONFIG);
}

TEST_F(Keys, OfTheRootCanBeKeptElsewhere) {
    NewService service;
    service.rootDirectory = parent_ / "safe";
    create(service);
    EXPECT_FALSE(std::filesystem::exists(inService("root.key")));
    struct stat status {};
    ASSERT_EQ(::stat((parent_ / "safe/root.key").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777U, 0600U);
    EXPECT_EQ(readFile(parent_ / "safe/root.pem"), readFile(inService("root.pem")));
    EXPECT_EQ(check(), 0) << last_;

    const ServiceDirectory directory = open();
    EXPECT_EQ(failureOf([&] { rotateServer(directory, "", kNow); }), EX_CONFIG);
    rotateServer(directory, parent_ / "safe", kNow);
    EXPECT_NE(open().serverKeyPath(), directory.serverKeyPath());
    EXPECT_EQ(check(), 0) << last_;
}

TEST_F(Keys, OfTheRootAreRemovedIfTheServiceCannotBeMade) {
    NewService service;
    service.rootDirectory = parent_ / "safe";
    service.signerRequest = parent_ / "missing/request.pem";
    EXPECT_EQ(failureOf([&] { create(service); }), EX_CANTCREAT);
    EXPECT_FALSE(std::filesystem::exists(parent_ / "safe"));
    EXPECT_FALSE(std::filesystem::exists(path_));
}

TEST_F(Keys, OfASignerAreReplacedUnderTheSameIntermediate) {
    const ServiceDirectory before = create();
    const std::string oldCertificate = inService("ticket-signer.pem");
    rotateSigner(before, {}, kNow);
    const ServiceDirectory after = open();
    EXPECT_NE(after.signerKeyPath(), before.signerKeyPath());
    EXPECT_EQ(after.signerChainPaths()[1], before.signerChainPaths()[1]);
    EXPECT_TRUE(hasCertificateOf(ticketFrom(after), after.signerChainPaths()[0]));
    EXPECT_FALSE(hasCertificateOf(ticketFrom(after), oldCertificate));
    EXPECT_TRUE(hasCertificateOf(ticketFrom(before), oldCertificate)) << "whoever read the old names goes on";
    EXPECT_EQ(check(), 0) << last_;
    rotateSigner(after, {}, kNow);  // within the same second
    EXPECT_NE(open().signerKeyPath(), after.signerKeyPath());
    EXPECT_EQ(check(), 0) << last_;
}

TEST_F(Keys, OfASignerAreReplacedInAServiceNamedByARelativePath) {
    create();
    const auto workingDirectory = std::filesystem::current_path();
    std::filesystem::current_path(parent_.path());
    rotateSigner(ServiceDirectory::open("site"), {}, kNow);
    rotateSigner(ServiceDirectory::open("site/"), {}, kNow);
    std::filesystem::current_path(workingDirectory);
    EXPECT_EQ(check(), 0) << last_;
}

TEST_F(Keys, OfTheServerAreReplacedForTheSameHosts) {
    NewService service;
    service.hosts = {"tickets.example", "192.0.2.1"};
    rotateServer(create(service), "", kNow);
    const auto server = test::certificateFromPem(readFile(open().serverCertificatePath()));
    EXPECT_EQ(X509_check_host(server.get(), "tickets.example", 0, 0, nullptr), 1);
    EXPECT_EQ(X509_check_ip_asc(server.get(), "192.0.2.1", 0), 1);
    EXPECT_EQ(check(), 0) << last_;
}

/// A service with a signer that another service's authority certifies.
class CertifiedElsewhere : public Keys {
  protected:
    CertifiedElsewhere() {
        NewService service;
        service.signerRequest = request_;
        create(service);
    }

    std::string inAuthority(const std::string& name) const { return authority_.servicePath(name); }

    /// The chain that the authority returns for a request.
    std::string answer(const std::string& request) const {
        const test::BioHandle bio(BIO_new_mem_buf(request.data(), static_cast<int>(request.size())));
        X509_REQ* read = PEM_read_bio_X509_REQ(bio.get(), nullptr, nullptr, nullptr);
        EXPECT_EQ(X509_REQ_verify(read, X509_REQ_get0_pubkey(read)), 1);
        const Data key = crypto::encodedBy<EVP_PKEY>(i2d_PUBKEY, X509_REQ_get0_pubkey(read));
        X509_REQ_free(read);
        return certifySigner(
                   {inAuthority("ticket-intermediate.pem"), inAuthority("ticket-intermediate.key"), ""}, key,
                   kNow) +
               readFile(inAuthority("ticket-intermediate.pem")) + readFile(inAuthority("root.pem"));
    }

    std::string chainFile(const std::string& chain) const {
        writeFile(parent_ / "chain.pem", chain);
        return parent_ / "chain.pem";
    }

    const std::string request_ = parent_ / "signer.csr";
    const ServiceDirectory authority_ = ServiceDirectory::create(parent_ / "authority", {}, kNow);
};

TEST_F(CertifiedElsewhere, SignsNothingBeforeItsCertificateIsInstalled) {
    EXPECT_EQ(failureOf([&] { ticketFrom(open()); }), EX_CONFIG);
    EXPECT_EQ(check(), EX_CONFIG);
    EXPECT_FALSE(std::filesystem::exists(inService("ticket-intermediate.key")));
}

TEST_F(CertifiedElsewhere, SignsWithTheInstalledCertificate) {
    certifySignerElsewhere(open(), chainFile(answer(readFile(request_))), "", kNow);
    EXPECT_TRUE(hasCertificateOf(ticketFrom(open()), inAuthority("ticket-intermediate.pem")));
    EXPECT_TRUE(open().settings().signer.requested.empty());
    EXPECT_EQ(check(), 0) << last_;
    std::size_t roots = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(path_ + "/platform/roots"))
        ++roots;
    EXPECT_EQ(roots, 2U) << "the server's and the signer's";
}

TEST_F(CertifiedElsewhere, ReplacesItsSignerByAnotherRequest) {
    certifySignerElsewhere(open(), chainFile(answer(readFile(request_))), "", kNow);
    EXPECT_EQ(failureOf([&] { rotateSigner(open(), {}, kNow); }), EX_CONFIG) << "the authority is not here";
    const std::string key = open().signerKeyPath();
    rotateSigner(open(), {"", parent_ / "next.csr"}, kNow);
    EXPECT_EQ(open().signerKeyPath(), key) << "the old one signs until the new one is certified";
    EXPECT_FALSE(ticketFrom(open()).empty());
    certifySignerElsewhere(open(), chainFile(answer(readFile(parent_ / "next.csr"))), "", kNow);
    EXPECT_NE(open().signerKeyPath(), key);
    EXPECT_EQ(check(), 0) << last_;
}

TEST_F(CertifiedElsewhere, RefusesAChainThatClientsWouldRefuse) {
    const std::string good = answer(readFile(request_));
    const std::string end = "-----END CERTIFICATE-----\n";
    const std::string signer = good.substr(0, good.find(end) + end.size());
    const std::string intermediate = readFile(inAuthority("ticket-intermediate.pem"));
    const std::string root = readFile(inAuthority("root.pem"));
    const std::string before = readFile(inService("service.json"));
    for (const std::string& chain :
         {std::string("nothing"), signer, signer + intermediate, signer + root + intermediate,
          signer + intermediate + readFile(inService("root.pem")), good + root,
          readFile(inAuthority("server.pem")) + intermediate + root,
          readFile(inAuthority("ticket-signer.pem")) + intermediate + root}) {
        const int status = failureOf([&] { certifySignerElsewhere(open(), chainFile(chain), "", kNow); });
        EXPECT_TRUE(status == EX_DATAERR || (chain == "nothing" && status == EX_CONFIG)) << status << chain;
    }
    EXPECT_EQ(readFile(inService("service.json")), before);
    EXPECT_EQ(failureOf([&] { certifySignerElsewhere(open(), parent_ / "absent.pem", "", kNow); }),
              EX_NOINPUT);
}

TEST_F(Keys, AreCheckedForTheirDates) {
    create();
    const Date end{kNow.seconds + 3653 * kOneDay};
    EXPECT_EQ(check(), 0) << last_;
    EXPECT_EQ(check(Date{end.seconds - 31 * kOneDay}), 0) << last_;
    EXPECT_EQ(check(Date{end.seconds - 29 * kOneDay}), 1) << last_;
    EXPECT_EQ(check(Date{end.seconds - 29 * kOneDay}, 7 * kOneDay), 0) << last_;
    EXPECT_EQ(check(Date{end.seconds + kOneDay}), EX_CONFIG) << last_;
}

TEST_F(Keys, AreCheckedForFittingTheirCertificates) {
    create();
    const ServiceDirectory other = ServiceDirectory::create(parent_ / "other", {}, kNow);
    for (const char* name : {"root.key", "ticket-intermediate.key", "ticket-signer.key", "server.key",
                             "server.pem", "ticket-signer.pem", "ticket-intermediate.pem"}) {
        const std::string kept = readFile(inService(name));
        writeFile(inService(name), readFile(other.servicePath(name)));
        EXPECT_EQ(check(), EX_CONFIG) << name << '\n' << last_;
        writeFile(inService(name), kept);
    }
    EXPECT_EQ(check(), 0) << last_;
    std::filesystem::remove(path_ + "/platform/roots/lumora-local.pem");
    EXPECT_EQ(check(), EX_CONFIG);
    EXPECT_NE(last_.find("it holds no root"), std::string::npos) << last_;
}

TEST_F(Keys, AreCheckedWithTheStoreAndThePlatform) {
    create();
    const ServiceDirectory directory = open();
    directory.advertise({"elsewhere.example", 8443});
    EXPECT_EQ(check(), EX_CONFIG);
    EXPECT_NE(last_.find("does not name elsewhere.example"), std::string::npos) << last_;
    directory.advertise({"localhost", 8443});
    EXPECT_EQ(check(), 0) << last_;
    writeFile(directory.storePath(), "no database");
    EXPECT_EQ(check(), EX_CONFIG);
    EXPECT_NE(last_.find("wrong\trecord store\t"), std::string::npos) << last_;
}

TEST(Duration, IsANumberAndAUnit) {
    EXPECT_EQ(parseDuration("30d"), kMonth);
    EXPECT_EQ(parseDuration("12h"), 12 * 3600);
    EXPECT_EQ(parseDuration("0d"), 0);
    EXPECT_EQ(parseDuration("2w"), 14 * kOneDay);
    for (const char* text : {"", "d", "30", "30m", "-1d", "1 d", "4000000000d", "99999999999d", "1.5d"}) {
        EXPECT_EQ(parseDuration(text), std::nullopt) << text;
    }
}

}  // namespace
}  // namespace pinwell::lumora
