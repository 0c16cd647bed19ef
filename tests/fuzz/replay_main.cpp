// The harness without libFuzzer, for builds that have none: runs it once on each input given,
// or writes its seeds.
//   NAME_fuzzer FILE_OR_DIRECTORY...   every file given, and every file in each directory given
//   NAME_fuzzer --write-seeds DIR      replaces the files in DIR with the harness's seeds
#include "fuzz/harness.h"

#include <algorithm>
#include <fstream>
#include <iostream>
#include <iterator>
#include <vector>

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 2 && args[0] == "--write-seeds") {
        const fs::path dir = args[1];
        fs::create_directories(dir);
        for (const auto& entry : fs::directory_iterator(dir)) {
            if (entry.is_regular_file()) fs::remove(entry.path());
        }
        vantor::fuzz::write_seeds(dir);
        return 0;
    }
    std::vector<fs::path> inputs;
    for (const auto& arg : args) {
        if (fs::is_directory(arg)) {
            for (const auto& entry : fs::directory_iterator(arg)) {
                if (entry.is_regular_file()) inputs.push_back(entry.path());
            }
        } else {
            inputs.push_back(arg);
        }
    }
    if (inputs.empty()) {
        std::cerr << "usage: " << argv[0] << " FILE_OR_DIRECTORY... | --write-seeds DIR (no input found)\n";
        return 2;
    }
    std::sort(inputs.begin(), inputs.end());
    for (const auto& input : inputs) {
        std::ifstream in(input, std::ios::binary);
        if (!in) {
            std::cerr << input.string() << ": cannot be read\n";
            return 2;
        }
        const std::string bytes(std::istreambuf_iterator<char>(in), {});
        std::cerr << input.string() << '\n';
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    }
    std::cerr << inputs.size() << " inputs, no finding\n";
    return 0;
}
