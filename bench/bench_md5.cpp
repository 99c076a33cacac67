// The file digest of SystemUtil's getMd5 slot over a 1 GiB file: fileMd5 (1 MiB pieces read from
// its descriptor into OpenSSL's MD5) against OpenSSL's MD5 (EVP) used directly, fed 1 MiB pieces
// read with QFile. Both read the same file, interleaved, alternating which goes first, several
// rounds.
//
//   bench_md5 [rounds] [folder]      (defaults 5 and /dev/shm)
//
// Peak memory: the process's VmHWM, reset before each side through /proc/self/clear_refs, so it
// is that side's own peak; printed as the growth over the VmRSS before the first digest of the run
// (a buffer freed by one pass stays in the heap, so the VmRSS just before a side would hide it).
// The file lives in tmpfs by default, so the figures are of the digest and the read copy, not of
// a disk.

#include <QFile>
#include <QFileInfo>

#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "common/FileMd5.h"
#include "common/MD5.h"

namespace {

constexpr qint64 FileSize = qint64(1) << 30;
constexpr size_t Piece = 1024 * 1024;

std::string opensslMd5(const QString& path)
{
    if (!QFileInfo(path).isFile())
        return std::string();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::string();
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    EVP_DigestInit_ex(context, EVP_md5(), nullptr);
    std::vector<char> buffer(Piece);
    std::string result;
    for (;;) {
        const qint64 read = file.read(buffer.data(), static_cast<qint64>(buffer.size()));
        if (read < 0)
            break;
        if (read == 0) {
            unsigned char bytes[EVP_MAX_MD_SIZE];
            unsigned int length = 0;
            EVP_DigestFinal_ex(context, bytes, &length);
            result = MD5::bytesToHexString(bytes, length);
            break;
        }
        EVP_DigestUpdate(context, buffer.data(), static_cast<size_t>(read));
    }
    EVP_MD_CTX_free(context);
    return result;
}

// A field of /proc/self/status in KiB.
long statusKiB(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line))
        if (line.compare(0, prefix.size(), prefix) == 0)
            return std::atol(line.c_str() + prefix.size());
    return -1;
}

bool resetPeak()
{
    std::ofstream clearRefs("/proc/self/clear_refs");
    clearRefs << "5";
    clearRefs.flush();
    return bool(clearRefs);
}

struct Sample {
    double mibPerSecond;
    double peakGrowthMiB;
    std::string digest;
};

Sample run(std::string (*digest)(const QString&), const QString& path, long baselineKiB)
{
    resetPeak();
    const auto started = std::chrono::steady_clock::now();
    Sample sample;
    sample.digest = digest(path);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    sample.mibPerSecond = double(FileSize) / (1024.0 * 1024.0) / seconds;
    sample.peakGrowthMiB = double(statusKiB("VmHWM") - baselineKiB) / 1024.0;
    return sample;
}

void print(const char* name, std::vector<double> values, const char* unit)
{
    std::sort(values.begin(), values.end());
    std::printf("  %-28s median %8.2f  min %8.2f  max %8.2f  %s\n", name, values[values.size() / 2], values.front(),
                values.back(), unit);
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const std::string folder = argc > 2 ? argv[2] : "/dev/shm";

    std::string pattern = folder + "/bench-md5-XXXXXX";
    const int descriptor = mkstemp(pattern.data());
    if (descriptor < 0) {
        std::fprintf(stderr, "bench_md5: cannot create a file in %s\n", folder.c_str());
        return 1;
    }
    const QString path = QString::fromStdString(pattern);
    {
        // Varied bytes, so nothing could shortcut on a constant input.
        std::vector<unsigned char> piece(Piece);
        unsigned int state = 12345;
        bool written = true;
        for (qint64 done = 0; written && done < FileSize; done += qint64(Piece)) {
            for (unsigned char& byte : piece) {
                state = state * 1103515245u + 12345u;
                byte = static_cast<unsigned char>(state >> 24);
            }
            written = write(descriptor, piece.data(), piece.size()) == static_cast<ssize_t>(piece.size());
        }
        close(descriptor);
        if (!written) {
            std::fprintf(stderr, "bench_md5: cannot write 1 GiB to %s\n", pattern.c_str());
            unlink(pattern.c_str());
            return 1;
        }
    }
    if (!resetPeak())
        std::fprintf(stderr, "bench_md5: /proc/self/clear_refs not writable; peaks are the process's own\n");

    {
        // OpenSSL loads its provider on the first digest (about 5 MiB); that is not the streaming's
        // cost, so it happens before the baseline. No file read here: the read buffer must not be.
        EVP_MD_CTX* context = EVP_MD_CTX_new();
        unsigned char bytes[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_DigestInit_ex(context, EVP_md5(), nullptr);
        EVP_DigestUpdate(context, "abc", 3);
        EVP_DigestFinal_ex(context, bytes, &length);
        EVP_MD_CTX_free(context);
        MD5(std::string("abc")).hexdigest();
    }
    const long baseline = statusKiB("VmRSS");
    // One unmeasured pass of each.
    const std::string expected = opensslMd5(path);
    bool agree = fileMd5(path) == expected && !expected.empty();

    std::vector<double> ourSpeed, peerSpeed, ratio, ourPeak, peerPeak;
    for (int round = 0; round < rounds; ++round) {
        Sample ours, peer;
        if (round % 2 == 0) {
            ours = run(fileMd5, path, baseline);
            peer = run(opensslMd5, path, baseline);
        } else {
            peer = run(opensslMd5, path, baseline);
            ours = run(fileMd5, path, baseline);
        }
        agree = agree && ours.digest == expected && peer.digest == expected;
        ourSpeed.push_back(ours.mibPerSecond);
        peerSpeed.push_back(peer.mibPerSecond);
        ratio.push_back(ours.mibPerSecond / peer.mibPerSecond);
        ourPeak.push_back(ours.peakGrowthMiB);
        peerPeak.push_back(peer.peakGrowthMiB);
    }
    unlink(pattern.c_str());

    std::printf("bench_md5: 1 GiB file in %s, 1 MiB reads, %d rounds, %s\n", folder.c_str(), rounds,
                OpenSSL_version(OPENSSL_VERSION));
    std::printf("  VmRSS before the first digest: %.2f MiB\n", double(baseline) / 1024.0);
    print("throughput, ours", ourSpeed, "MiB/s");
    print("throughput, OpenSSL", peerSpeed, "MiB/s");
    print("throughput, ours/OpenSSL", ratio, "");
    print("peak memory growth, ours", ourPeak, "MiB over the VmRSS before");
    print("peak memory growth, OpenSSL", peerPeak, "MiB over the VmRSS before");
    std::printf("digest %s, both sides agree: %s\n", expected.c_str(), agree ? "yes" : "NO");
    return agree ? 0 : 1;
}
