// Stand-in for libFuzzer where the compiler has none: feeds the fuzz target random byte strings
// for a given time.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

// The return value is ignored, so a failing input shows only when the target ends the process, as
// abort() does.
extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size);

int main(int argc, char** argv) {
    double seconds = 10;
    for (int i = 1; i + 1 < argc; i += 2)
        if (!std::strcmp(argv[i], "--seconds"))
            seconds = std::atof(argv[i + 1]);
    // With a fixed seed each run repeats the same inputs; the time limit decides how many.
    std::mt19937_64 random(20261229);
    const auto start = std::chrono::steady_clock::now();
    unsigned long long done = 0;
    std::string bytes;
    for (;; ++done) {
        // Input 0 is checked too, so zero seconds, or text atof cannot read, runs none.
        if (done % 4096 == 0 &&
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() >=
                seconds)
            break;
        bytes.resize(random() % 256);
        // About one byte in eight is 255, Telnet's IAC, instead of one in 256.
        for (char& c : bytes)
            c = char(random() % 8 == 0 ? 255 : random());
        LLVMFuzzerTestOneInput(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    }
    std::printf("fuzz: %llu inputs, no fault\n", done);
    return 0;
}
