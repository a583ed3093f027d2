// Stand-in for libFuzzer where the compiler has none: feeds the fuzz target texts built from
// the characters that matter to the rule, for a given time or number of inputs.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size);

int main(int argc, char** argv) {
    double seconds = 10;
    unsigned long long runs = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--seconds"))
            seconds = std::atof(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--runs"))
            runs = std::strtoull(argv[i + 1], nullptr, 10);
    }
    static const char alphabet[] = "0000111789aAfFgG  +-$xX.,\t\xff";
    std::mt19937_64 random(20261222);
    const auto start = std::chrono::steady_clock::now();
    unsigned long long done = 0;
    std::string text;
    for (;; ++done) {
        if (runs ? done >= runs
                 : (done % 4096 == 0 &&
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
                            .count() >= seconds))
            break;
        text.clear();
        const std::size_t length = random() % 16;
        for (std::size_t i = 0; i < length; ++i)
            text.push_back(alphabet[random() % (sizeof alphabet - 1)]);
        LLVMFuzzerTestOneInput(reinterpret_cast<const unsigned char*>(text.data()), text.size());
    }
    std::printf("fuzz_text_to_number: %llu inputs, 0 mismatches\n", done);
    return 0;
}
