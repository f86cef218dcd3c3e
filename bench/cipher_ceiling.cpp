// cipher_ceiling - the CRYPT cipher's decrypt over a buffer in memory: the
// ceiling a CRYPT session's receiver can reach on this machine.
//
//     bench_cipher_ceiling MIB     prints "<bytes> <seconds>" for MIB MiB
//
// The cipher is one serial chain (every byte moves the keys on), so this
// is a per-core figure; daemon_bench.py sets it against a CRYPT transfer.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "binkp/wire/traffic_cipher.h"

int main(int argc, char **argv)
{
    long mib = argc > 1 ? std::atol(argv[1]) : 64;
    if (mib <= 0)
        mib = 64;
    constexpr std::size_t block = 1 << 20;
    std::vector<uint8_t> buffer(block);
    for (std::size_t i = 0; i < block; ++i)
        buffer[i] = static_cast<uint8_t>(i * 131 + 7);
    traffic_keys keys;
    traffic_keys_init(keys, "bench-password");
    auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < mib; ++i)
        traffic_decrypt(buffer.data(), buffer.size(), keys);
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    // The last byte keeps the loop from being optimised away.
    std::printf("%ld %.6f %u\n", mib * static_cast<long>(block), took.count(), buffer[block - 1]);
    return 0;
}
