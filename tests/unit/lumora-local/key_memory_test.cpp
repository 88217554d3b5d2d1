// The traces of a private key in the memory of a process after its last use of the key.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/handle.h"
#include "crypto/crypto.h"
#include "fixed_now.h"
#include "lumora-local/key_file.h"
#include "lumora-local/service_directory.h"
#include "lumora-local/ticket_maker.h"
#include "lumora-local/tls_context.h"
#include "runtime/process.h"
#include "support/temporary_directory.h"

namespace pinwell::lumora {
namespace {

// Before main, because nothing has used the library at that time.
const bool wipes = crypto::wipeWhatOpenSSLFrees();

// A text to search for, stored so that the search does not find its own copy.
using Needle = std::vector<std::uint8_t>;

std::uint8_t hidden(std::uint8_t byte) {
    return byte ^ 0xFFU;
}

std::uint8_t sextetOf(std::uint8_t letter) {
    if (letter >= 'A' && letter <= 'Z') return static_cast<std::uint8_t>(letter - 'A');
    if (letter >= 'a' && letter <= 'z') return static_cast<std::uint8_t>(letter - 'a' + 26);
    if (letter >= '0' && letter <= '9') return static_cast<std::uint8_t>(letter - '0' + 52);
    return letter == '+' ? 62 : 63;
}

// The key's number is the bytes from 36 to 68 of the DER form: in base64, from the 48th letter on. Half of it
// is enough to recognise it.
struct KeyTraces {
    explicit KeyTraces(const std::string& path) {
        constexpr off_t kBegin = 28 + 48;  // after the line "-----BEGIN PRIVATE KEY-----"
        const base::FileDescriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
        std::uint8_t letter = 0;
        for (off_t i = 0; i < 16; ++i) {
            if (pread(file.get(), &letter, 1, kBegin + i) != 1) throw std::runtime_error("no key");
            asText.push_back(hidden(letter));
        }
        letter = 0;
        for (std::size_t i = 0; i < asText.size(); i += 4) {
            std::uint32_t group = 0;
            for (std::size_t k = 0; k < 4; ++k) group = group << 6U | sextetOf(hidden(asText[i + k]));
            for (const unsigned shift : {16U, 8U, 0U})
                asNumber.push_back(hidden(static_cast<std::uint8_t>(group >> shift)));
        }
        asLimbs.assign(asNumber.rbegin(), asNumber.rend());
    }

    Needle asText;    // PEM
    Needle asNumber;  // DER
    Needle asLimbs;   // as a processor has it that keeps the lowest byte first
};

bool isAt(const std::uint8_t* memory, const Needle& needle) {
    for (std::size_t i = 0; i < needle.size(); ++i)
        if (memory[i] != hidden(needle[i])) return false;
    return true;
}

std::size_t timesIn(std::uintptr_t begin, std::uintptr_t end, const Needle& needle) {
    const auto* memory = reinterpret_cast<const std::uint8_t*>(begin);
    const auto* const past = reinterpret_cast<const std::uint8_t*>(end) - needle.size() + 1;
    std::size_t found = 0;
    while (memory < past) {
        memory = static_cast<const std::uint8_t*>(
            std::memchr(memory, hidden(needle[0]), static_cast<std::size_t>(past - memory)));
        if (memory == nullptr) break;
        if (isAt(memory, needle)) ++found;
        ++memory;
    }
    return found;
}

// In all memory that the process can write, also in its stacks.
std::size_t timesInMemory(const Needle& needle) {
    std::size_t found = 0;
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        std::istringstream fields(line);
        std::uintptr_t begin = 0;
        std::uintptr_t end = 0;
        char dash = 0;
        std::string rights;
        fields >> std::hex >> begin >> dash >> end >> rights;
        if (rights.starts_with("rw")) found += timesIn(begin, end, needle);
    }
    return found;
}

class KeyMemory : public testing::Test {
  protected:
    void SetUp() override {
        if (runtime::kSanitized) GTEST_SKIP() << "a sanitizer keeps what was freed";
        ASSERT_TRUE(wipes);
        // In a child, because its own traces of the keys are not under test.
        const pid_t child = fork();
        if (child == 0) {
            ServiceDirectory::create(path, {}, kNow);
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_EQ(status, 0);
    }

    void expectNoTraceOf(const KeyTraces& traces) const {
        EXPECT_EQ(timesInMemory(traces.asText), 0U);
        EXPECT_EQ(timesInMemory(traces.asNumber), 0U);
        EXPECT_EQ(timesInMemory(traces.asLimbs), 0U);
    }

    const pinwell::test::TemporaryDirectory directory;
    const std::string path = directory / "site";
};

TEST_F(KeyMemory, IsFreeOfTheSigningKeyAfterTheSigner) {
    const ServiceDirectory service = ServiceDirectory::open(path);
    const KeyTraces traces(service.signerKeyPath());
    {
        const TicketSigner signer(service.signerKeyPath(), service.signerChainPaths());
        static_cast<void>(signer.makeTicket({{{2, base::Data(20)}}, false, kNow}));
        EXPECT_EQ(timesInMemory(traces.asText), 0U) << "the text of the file is not needed any more";
        EXPECT_GE(timesInMemory(traces.asLimbs) + timesInMemory(traces.asNumber), 1U)
            << "the search finds the key while it is in use";
    }
    expectNoTraceOf(traces);
}

TEST_F(KeyMemory, IsFreeOfTheServersKeyAfterItsReplacementOrEnd) {
    const ServiceDirectory service = ServiceDirectory::open(path);
    const KeyTraces traces(service.serverKeyPath());
    {
        TlsContext tls({service.serverCertificatePath(), service.serverKeyPath()});
        tls.reload();
        EXPECT_EQ(timesInMemory(traces.asText), 0U);
        EXPECT_GE(timesInMemory(traces.asLimbs) + timesInMemory(traces.asNumber), 1U);
    }
    expectNoTraceOf(traces);
}

TEST_F(KeyMemory, IsFreeOfTheKeysThatInitMade) {
    const pinwell::test::TemporaryDirectory other;
    static_cast<void>(ServiceDirectory::create(other / "site", {}, kNow));
    for (const char* const name : {"root", "ticket-intermediate", "ticket-signer", "server"})
        expectNoTraceOf(KeyTraces(other / ("site/service/" + std::string(name) + ".key")));
}

}  // namespace
}  // namespace pinwell::lumora
