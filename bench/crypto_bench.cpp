// Throughput of the cipher, hash and key derivation of AES entries
// (format/sha1.c, format/aes.c, format/zip_aes.c) against OpenSSL's libcrypto
// in the same run: SHA-1 over bulk data (the entry's code), AES-256 in the
// entry's counter mode, and the key derivation that every entry starts with
// (PBKDF2-HMAC-SHA1, 1,000 iterations). Ours runs twice, on the code chosen
// for this processor and on the portable code. Not a test: it prints MB/s
// (keys/s for the key derivation) and the ratios ours/libcrypto.
// The same source builds as a 32-bit Windows program, the crypto compiled as
// in the stub, without libcrypto; given --wine PREFIX EXE, the native program
// runs it under Wine after its own report and sets its figures against the
// native libcrypto's of this run.
// Usage: korvel_crypto_bench [--wine PREFIX EXE]
#ifndef _WIN32
#include <openssl/evp.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "format/cpu_features.h"
#include "format/zip_aes.h"
#include "thread_seconds.h"

namespace {

constexpr size_t kBufferSize = 1 << 20;      // bulk data per call, as from a large entry
constexpr double kLeastSeconds = 0.25;       // a trial; Wine counts thread time in 10 ms ticks
constexpr int kTrials = 5;
const uint8_t kPassword[] = "correct horse battery staple";
const uint8_t kSalt[ZIP_AES_SALT_MAX] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// Units of work per second: `step` does `units` of them per call and is
// repeated until a trial is long enough to trust. The best of several
// trials counts: on a shared machine another program on the same core can
// only slow a trial down.
double Rate(const std::function<void()> &step, double units)
{
    double best = 0;
    step();                                  // warm the caches and the tables
    for (int trial = 0; trial < kTrials; trial++) {
        double start = ThreadSeconds(), elapsed = 0;
        long calls = 0;
        do {
            step();
            calls++;
            elapsed = ThreadSeconds() - start;
        } while (elapsed < kLeastSeconds);
        best = std::max(best, calls * units / elapsed);
    }
    return best;
}

std::vector<uint8_t> buffer(kBufferSize, 0x5A);

double OursSha1()
{
    Sha1Context context;
    Sha1Init(&context);
    return Rate([&] { Sha1Update(&context, buffer.data(), kBufferSize); }, kBufferSize / 1e6);
}

double OursAes()
{
    AesKey key;
    uint8_t counter[AES_BLOCK_SIZE] = {1};
    BuildAesSbox();
    AesSetKey(&key, buffer.data(), 32);
    return Rate([&] { AesCounterMode(&key, counter, buffer.data(), kBufferSize / AES_BLOCK_SIZE); },
                kBufferSize / 1e6);
}

double OursKeys()
{
    ZipAesStream stream;
    uint8_t verifier[ZIP_AES_VERIFIER_SIZE];
    return Rate([&] {
        ZipAesStart(&stream, kPassword, sizeof kPassword - 1, kSalt, ZIP_AES_STRENGTH_256, verifier);
    }, 1);
}

// Each figure of ours: on the code chosen for this processor, then on the
// portable code.
using Figures = std::map<std::string, std::pair<double, double>>;

Figures MeasureOurs()
{
    Figures ours;
    const std::pair<const char *, double (*)()> kinds[] = {
        {"sha1", OursSha1}, {"aes-256", OursAes}, {"pbkdf2", OursKeys}};
    for (const auto &kind : kinds) {
        SelectCryptoCode();
        double chosen = kind.second();
        CryptoUsePortable();
        ours[kind.first] = {chosen, kind.second()};
    }
    SelectCryptoCode();
    return ours;
}

#ifndef _WIN32
std::map<std::string, double> MeasureLibcrypto()
{
    std::map<std::string, double> theirs;
    EVP_MD_CTX *digest = EVP_MD_CTX_new();
    EVP_DigestInit_ex(digest, EVP_sha1(), nullptr);
    theirs["sha1"] = Rate([&] { EVP_DigestUpdate(digest, buffer.data(), kBufferSize); }, kBufferSize / 1e6);
    EVP_MD_CTX_free(digest);

    EVP_CIPHER_CTX *cipher = EVP_CIPHER_CTX_new();
    uint8_t iv[16] = {1};
    EVP_EncryptInit_ex(cipher, EVP_aes_256_ctr(), nullptr, buffer.data(), iv);
    theirs["aes-256"] = Rate([&] {
        int length = 0;
        EVP_EncryptUpdate(cipher, buffer.data(), &length, buffer.data(), kBufferSize);
    }, kBufferSize / 1e6);
    EVP_CIPHER_CTX_free(cipher);

    // The same derived bytes as an AES-256 entry needs: two keys and the verifier.
    uint8_t derived[2 * 32 + ZIP_AES_VERIFIER_SIZE];
    theirs["pbkdf2"] = Rate([&] {
        PKCS5_PBKDF2_HMAC_SHA1(reinterpret_cast<const char *>(kPassword), sizeof kPassword - 1, kSalt, 16,
                               ZIP_AES_ITERATIONS, sizeof derived, derived);
    }, 1);
    return theirs;
}

void Report(const char *what, const Figures &ours, const std::map<std::string, double> &theirs)
{
    printf("%s (processor's SHA instructions: %s, AES instructions: %s)\n", what,
           ProcessorCryptoInstructions() & CRYPTO_SHA_INSTRUCTIONS ? "yes" : "no",
           ProcessorCryptoInstructions() & CRYPTO_AES_INSTRUCTIONS ? "yes" : "no");
    printf("  %-22s %10s %10s %10s\n", "", "ours", "portable", "libcrypto");
    for (const auto &[name, figures] : ours)
        printf("  %-22s %10.1f %10.1f %10.1f\n", (name + (name == "pbkdf2" ? " (keys/s)" : " (MB/s)")).c_str(),
               figures.first, figures.second, theirs.at(name));
    for (const auto &[name, figures] : ours)
        printf("  %s: ours/libcrypto %.2f (portable %.2f)\n", name.c_str(), figures.first / theirs.at(name),
               figures.second / theirs.at(name));
    fflush(stdout);
}

// The Windows build's figures: one line "NAME OURS PORTABLE" each.
bool MeasureUnderWine(const std::string &prefix, const std::string &program, Figures &ours)
{
    std::string wine = "WINEPREFIX='" + prefix + "' WINEDEBUG=-all ";
    FILE *pipe = popen((wine + "wine '" + program + "'").c_str(), "r");
    if (!pipe)
        return false;
    char name[32];
    double chosen, portable;
    while (fscanf(pipe, "%31s %lf %lf", name, &chosen, &portable) == 3)
        ours[name] = {chosen, portable};
    int status = pclose(pipe);
    // The prefix's server lingers a few seconds after its last program.
    if (system((wine + "wineserver -w").c_str()) != 0)
        fprintf(stderr, "wineserver -w failed\n");
    return status == 0 && ours.size() == 3;
}
#endif

} // namespace

int main(int argc, char **argv)
{
#ifdef _WIN32
    (void)argc;
    (void)argv;
    for (const auto &[name, figures] : MeasureOurs())
        printf("%s %.1f %.1f\n", name.c_str(), figures.first, figures.second);
    return 0;
#else
    if (argc != 1 && argc != 4) {
        fprintf(stderr, "usage: %s [--wine PREFIX EXE]\n", argv[0]);
        return 2;
    }
    std::map<std::string, double> theirs = MeasureLibcrypto();
    Report("native (x86-64)", MeasureOurs(), theirs);
    if (argc == 4) {
        Figures wine;
        if (!MeasureUnderWine(argv[2], argv[3], wine)) {
            fprintf(stderr, "the Windows build did not run under Wine: %s\n", argv[3]);
            return 1;
        }
        Report("\n32-bit Windows build under Wine, as compiled in the stub, against the native libcrypto", wine,
               theirs);
    }
    return 0;
#endif
}
