// vorrel-build: writes a game data file from a game description.
//   vorrel-build [--broken VARIANT] [--any-argument-count] -o OUT.win PROJECT.txt   (also writes OUT.zbdebug)
//   --any-argument-count builds calls of builtins whatever their argument
//   counts (test games that pass wrong counts on purpose)
//   vorrel-build --list-broken

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "GameDataBuilder.h"

namespace {

int usage() {
    std::fputs(
        "usage: vorrel-build [--broken VARIANT] [--any-argument-count] -o OUTPUT PROJECT\n"
        "       vorrel-build --list-broken\n",
        stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace vorrel::builder;
    std::string output, input, broken;
    bool anyArgumentCount = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--list-broken") {
            for (const auto& n : BrokenVariantNames()) std::printf("%-22s %s\n", n.name, n.description);
            return 0;
        }
        if (a == "--any-argument-count") {
            anyArgumentCount = true;
        } else if ((a == "-o" || a == "--broken") && i + 1 < argc) {
            (a == "-o" ? output : broken) = argv[++i];
        } else if (!a.empty() && a[0] == '-') {
            return usage();
        } else if (input.empty()) {
            input = a;
        } else {
            return usage();
        }
    }
    if (input.empty() || output.empty()) return usage();

    BrokenVariant variant{};
    if (!broken.empty() && !FindBrokenVariant(broken, variant)) {
        std::fprintf(stderr, "vorrel-build: unknown broken variant '%s' (see --list-broken)\n", broken.c_str());
        return 2;
    }
    try {
        const GameProject project = LoadProjectFile(input);
        // Code the loader would refuse is refused here, with its line.
        CheckProjectCode(project, !anyArgumentCount);
        GameImage image = BuildGameImage(project);
        std::vector<uint8_t> bytes = broken.empty() ? image.bytes : MakeBrokenVariant(image, variant);
        // The debug-symbol file goes beside the game: same name, extension
        // ".zbdebug" in place of the last one.
        const size_t slash = output.find_last_of("/\\");
        const size_t dot = output.find_last_of('.');
        const std::string symbols =
            (dot != std::string::npos && (slash == std::string::npos || dot > slash) ? output.substr(0, dot) : output) +
            ".zbdebug";
        std::vector<std::pair<std::string, std::vector<uint8_t>>> files{{output, bytes},
                                                                        {symbols, BuildDebugSymbols(project)}};
        // Audio group files go beside the game under their own names.
        const std::string folder = slash == std::string::npos ? std::string() : output.substr(0, slash + 1);
        for (auto& [name, data] : image.groupFiles) files.emplace_back(folder + name, data);
        // Data files too, in folders made as needed.
        for (auto& [name, data] : image.dataFiles) {
            files.emplace_back(folder + name, data);
            const std::filesystem::path parent = std::filesystem::path(folder + name).parent_path();
            std::error_code ec;
            if (!parent.empty()) std::filesystem::create_directories(parent, ec);
        }
        for (const auto& [path, data] : files) {
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
            out.close();
            if (!out) {
                std::fprintf(stderr, "vorrel-build: cannot write %s\n", path.c_str());
                return 1;
            }
        }
    } catch (const BuildError& e) {
        std::fprintf(stderr, "vorrel-build: %s\n", e.what());
        return 1;
    }
    return 0;
}
