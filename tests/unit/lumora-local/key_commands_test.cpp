// The commands about keys, as a user types them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "running_service.h"
#include "support/environment.h"

namespace pinwell::lumora {
namespace {

using pinwell::test::readFile;
using pinwell::test::TemporaryDirectory;
using pinwell::test::writeFile;
using test::Outcome;
using test::runProgram;
using testing::HasSubstr;

class KeyCommands : public testing::Test {
  protected:
    void init(std::vector<std::string> options = {}) const {
        options.insert(options.begin(), {"init", service_});
        const Outcome made = runProgram(options);
        ASSERT_EQ(made.exitStatus, 0) << made.err;
    }

    static void expectFailure(const Outcome& outcome, int exitStatus) {
        EXPECT_EQ(outcome.exitStatus, exitStatus) << outcome.err;
        EXPECT_EQ(outcome.out, "");
        EXPECT_TRUE(outcome.err.starts_with("lumora-local: ")) << outcome.err;
        EXPECT_EQ(outcome.err.find('\n'), outcome.err.size() - 1) << outcome.err;
    }

    const TemporaryDirectory directory_;
    const std::string service_ = directory_ / "service";
};

TEST_F(KeyCommands, RefuseUnknownWords) {
    init();
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"rotate"},
          {"rotate", service_},
          {"rotate", service_, "root"},
          {"rotate", service_, "signer", "server"},
          {"rotate", service_, "signer", "--root", "a"},
          {"rotate", service_, "signer", "--key", "file.key"},
          {"rotate", service_, "signer", "--key", "pkcs11:a", "--signer-csr", "b"},
          {"rotate", service_, "server", "--key", "pkcs11:object=a"},
          {"certify", service_},
          {"check", service_, "--warn", "soon"},
          {"check", service_, "more"}}) {
        expectFailure(runProgram(arguments), 64);
    }
    expectFailure(runProgram({"check", directory_ / "absent"}), 66);
    expectFailure(runProgram({"rotate", directory_ / "absent", "signer"}), 66);
    expectFailure(runProgram({"certify", service_, directory_ / "absent"}), 66);
}

TEST_F(KeyCommands, SayWhatIsMissingOrDoesNotGoTogether) {
    init();
    const std::string out = directory_ / "client";
    const std::pair<std::vector<std::string>, const char*> wrong[] = {
        {{"rotate", service_, "root"}, "rotate needs one word, signer or server"},
        {{"rotate", service_, "server", "--key", "pkcs11:object=a"},
         "--key and --signer-csr go with rotate signer"},
        {{"rotate", service_, "signer", "--root", "a"}, "--root goes with rotate server"},
        {{"rotate", service_, "signer", "--key", "pkcs11:object=a", "--signer-csr", "b"},
         "--signer-csr makes a key of its own and does not go with --key"},
        {{"rotate", service_, "signer", "--key", "file.key"}, "file.key is not a pkcs11: URI"},
        {{"certify", service_}, "certify needs one file with the chain of certificates"},
        {{"client-certificate", service_, "--out", out}, "client-certificate needs one NAME"},
        {{"client-certificate", service_, "ci.example"}, "client-certificate needs --out DIRECTORY"},
        {{"client-certificate", service_, "a\tb", "--out", out},
         "a\\tb is not a client's name: 1 to 64 bytes without control characters"},
        {{"backup", service_}, "backup needs one FILE to make"},
        {{"restore"}, "restore needs a FILE that backup has made"},
        {{"check", service_, "--warn", "soon"}, "soon is not a length of time: 12h, 30d or 8w"},
    };
    for (const auto& [arguments, message] : wrong) {
        const Outcome outcome = runProgram(arguments);
        expectFailure(outcome, 64);
        EXPECT_EQ(outcome.err, "lumora-local: " + std::string(message) + "\n");
    }
    EXPECT_FALSE(std::filesystem::exists(out));
}

TEST_F(KeyCommands, MakeACertificateForAClientAndItsAuthorityOnce) {
    init();
    const Outcome first =
        runProgram({"client-certificate", service_, "ci.example", "--out", directory_ / "first"});
    EXPECT_EQ(first.exitStatus, 0) << first.err;
    EXPECT_TRUE(readFile(directory_ / "first/client.key").starts_with("-----BEGIN PRIVATE KEY-----"));
    const std::string authority = readFile(service_ + "/service/clients/ca.pem");
    EXPECT_EQ(
        runProgram({"client-certificate", service_, "b.example", "--out", directory_ / "second"}).exitStatus,
        0);
    EXPECT_EQ(readFile(service_ + "/service/clients/ca.pem"), authority);
    expectFailure(runProgram({"client-certificate", service_, "c.example", "--out", directory_ / "first"}),
                  73);
}

TEST_F(KeyCommands, FindTheServiceInTheEnvironment) {
    init();
    const pinwell::test::ScopedVariable directory("LUMORA_DIR", service_);
    for (const std::vector<std::string>& arguments : {std::vector<std::string>{"rotate", "signer"},
                                                      {"rotate", "server"},
                                                      {"check"},
                                                      {"check", "--warn", "8w"}}) {
        const Outcome outcome = runProgram(arguments);
        EXPECT_EQ(outcome.exitStatus, 0) << outcome.out << outcome.err;
        EXPECT_NE(outcome.out, "");
    }
}

TEST_F(KeyCommands, PrintTheirFindings) {
    init();
    const Outcome good = runProgram({"check", service_});
    EXPECT_EQ(good.exitStatus, 0) << good.out;
    EXPECT_EQ(good.out.find("wrong"), std::string::npos) << good.out;
    EXPECT_NE(good.out.find("ok\tserver\tlocalhost is valid until 20"), std::string::npos) << good.out;
    EXPECT_EQ(runProgram({"check", service_, "--warn", "1000w"}).exitStatus, 1);
    std::filesystem::remove(service_ + "/service/server.key");
    const Outcome bad = runProgram({"check", service_});
    EXPECT_EQ(bad.exitStatus, 78) << bad.out;
    EXPECT_NE(bad.out.find("wrong\tserver\t"), std::string::npos) << bad.out;
}

TEST_F(KeyCommands, CheckTheAccessListAndTheClientAuthority) {
    init();
    EXPECT_EQ(runProgram({"check", service_}).out.find("administration"), std::string::npos);
    ASSERT_EQ(runProgram({"client-certificate", service_, "ci", "--out", directory_ / "ci"}).exitStatus, 0);
    writeFile(service_ + "/service/access.toml", "[clients]\n\"ci\" = [\"issue\"]\n");
    const Outcome good = runProgram({"check", service_});
    EXPECT_EQ(good.exitStatus, 0) << good.out;
    EXPECT_THAT(good.out, HasSubstr("ok\tadministration\taccess.toml gives rights to 1 clients\n"));
    EXPECT_THAT(good.out, HasSubstr("ok\tadministration\tLumora Local Clients is valid until 20"));

    writeFile(service_ + "/service/access.toml", "[clients]\n\"ci\" = [\"isue\"]\n");
    const Outcome fault = runProgram({"check", service_});
    EXPECT_EQ(fault.exitStatus, 78);
    EXPECT_THAT(fault.out, HasSubstr("wrong\tadministration\t" + service_ + "/service/access.toml:2: "));

    writeFile(service_ + "/service/access.toml", "[clients]\n\"ci\" = [\"issue\"]\n");
    std::filesystem::copy_file(service_ + "/service/root.key", service_ + "/service/clients/ca.key",
                               std::filesystem::copy_options::overwrite_existing);
    const Outcome foreign = runProgram({"check", service_});
    EXPECT_EQ(foreign.exitStatus, 78);
    EXPECT_THAT(foreign.out, HasSubstr("is not the one of the certificate in"));
}

TEST_F(KeyCommands, WriteTheRootAndTheRequestToTheNamedPlaces) {
    init({"--root-out", directory_ / "safe", "--signer-csr", directory_ / "signer.csr"});
    EXPECT_TRUE(std::filesystem::exists(directory_ / "safe/root.key"));
    EXPECT_TRUE(readFile(directory_ / "signer.csr").starts_with("-----BEGIN CERTIFICATE REQUEST-----"));
    const Outcome issued = runProgram({"issue", service_, "--record", "2/2/" + std::string(40, 'a')});
    expectFailure(issued, 78);
    EXPECT_NE(issued.err.find("certify"), std::string::npos) << issued.err;
    expectFailure(runProgram({"rotate", service_, "server"}), 78);
    EXPECT_EQ(runProgram({"rotate", service_, "server", "--root", directory_ / "safe"}).exitStatus, 0);
}

TEST_F(KeyCommands, RefuseInvalidSettings) {
    init();
    writeFile(service_ + "/service/service.json", R"({"hosts":["localhost"],"pasphraseFile":"x"})");
    for (const char* command : {"check", "list", "serve"}) {
        const Outcome outcome = runProgram({command, service_});
        expectFailure(outcome, 78);
        EXPECT_NE(outcome.err.find("service.json: unknown key \"pasphraseFile\""), std::string::npos)
            << outcome.err;
    }
}

}  // namespace
}  // namespace pinwell::lumora
