// files_bench [MB] [pairs] [json|zip|csv]: the engine's JSON parse and stringify, zip
// extraction and CSV loading on generated fixtures against the reference
// tools on the same files, in paired runs (engine, then reference, `pairs`
// times, default 5): each row prints both sides' minimum and median and the
// median of the per-pair ratios (engine / reference). A third argument runs
// that part alone.
//   json: a fixture of about MB megabytes (default 45): json_parse's
//         conversion (Json_Parse) and json_stringify's (Json_Render, the
//         text written from the values) against Python's json.loads/json.dumps (the same
//         process times both), and json-c's own parse (the tree alone: its
//         building and its release apart) and the conversion of that tree
//         alone, each beside json.loads; the pools are on, as in a game;
//   zip:  10^4 small entries and one 2*MB-megabyte entry, Zip_Unzip into a
//         new folder against `unzip -qo` into a new folder (the whole
//         command);
//   csv:  a 2*MB-megabyte file, Csv_Load against Python's csv.reader.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "JsonCPhases.h"
#include "PairedRuns.h"
#include "core/MemoryManager.h"
#include "core/RValue.h"
#include "io/FileArea.h"
#include "library/ds/Ds.h"
#include "library/files/Csv.h"
#include "library/files/Json.h"
#include "library/files/ZipArchive.h"
#include "platform/Thread.h"
#include "vm/ObjectModelBuiltins.h"
#include "vm/VMInit.h"
#include "vm/Variables.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// Wall time of a shell command.
double TimeCommand(const std::string& command) {
    const auto start = Clock::now();
    const int rc = std::system(command.c_str());
    return rc == 0 ? PairedRuns_Seconds(start) : -1;
}

// The numbers a command prints on its first line.
std::vector<double> CommandFigures(const std::string& command) {
    std::vector<double> figures;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return figures;
    char line[256] = {};
    if (std::fgets(line, sizeof line, p)) {
        std::istringstream in(line);
        for (double v; in >> v;) figures.push_back(v);
    }
    pclose(p);
    return figures;
}

std::string Slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

int main(int argc, char** argv) {
    const int mb = argc > 1 ? std::max(1, std::atoi(argv[1])) : 45;
    const int pairs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    const std::string only = argc > 3 ? argv[3] : "";
    auto runs = [&](const char* part) { return only.empty() || only == part; };
    MemoryManager_StartUp();  // the pools, as a game runs
    VM_InstallCoreServices();
    Thread_SetMainMarker();
    Variable_InitTables(0, 0);
    ObjectModel_InstallHooks();
    Json_InstallHooks();
    const fs::path dir = fs::temp_directory_path() / ("vorrel-files-bench-" + std::to_string(getpid()));
    fs::create_directories(dir / "save");
    FileArea_SetSaveDirectory((dir / "save").string().c_str());
    FileArea_SetProgramDirectory(dir.string().c_str());

    // ---- JSON
    if (runs("json")) {
        const fs::path jsonFile = dir / "big.json";
        const std::string gen =
            "python3 -c 'import json, random\nrandom.seed(1)\n"
            "def rec(i): return {\"id\": i, \"name\": \"item%d\" % i, \"score\": random.random()*1000,"
            " \"tags\": [\"a\", \"b/c\", \"\\u00e9\"], \"big\": random.randrange(2**40), \"ok\": i % 2 == 0,"
            " \"nested\": {\"x\": [1, 2, 3], \"y\": None}}\n"
            "n = " +
            std::to_string(mb) +
            " * 1024 * 1024 // 175\n"
            "json.dump([rec(i) for i in range(n)], open(\"" +
            jsonFile.string() + "\", \"w\"))'";
        if (std::system(gen.c_str()) != 0) return 1;
        const std::string text = Slurp(jsonFile);
        std::printf("json fixture: %.1f MB, %d pairs\n", double(text.size()) / 1048576.0, pairs);
        const std::string python = "python3 -c 'import json, time\ns = open(\"" + jsonFile.string() +
                                   "\").read()\nt = time.perf_counter()\nv = json.loads(s)\nu = time.perf_counter()\n"
                                   "s = json.dumps(v)\nprint(u - t, time.perf_counter() - u)'";
        PairedRuns parseRuns, stringifyRuns, treeRuns, buildRuns, convertRuns, releaseRuns;
        size_t length = 0;
        for (int pair = 0; pair < pairs; ++pair) {
            auto t = Clock::now();
            RValue value;
            Json_Parse(&value, text.c_str());
            const double parse = PairedRuns_Seconds(t);
            t = Clock::now();
            std::string rendered;
            bool none = false;
            Json_Render(&value, false, &rendered, &none);
            length = rendered.size();
            const double stringify = PairedRuns_Seconds(t);
            RValue_Free(&value);
            // json-c's own parse, and its phases apart: the tree, its
            // conversion and its release.
            const auto [build, convert, release] = JsonCPhases_Time(text);
            const double jsonc = build + release;
            const std::vector<double> py = CommandFigures(python);
            if (py.size() < 2) return 1;
            parseRuns.Add(parse, py[0]);
            treeRuns.Add(jsonc, py[0]);
            buildRuns.Add(build, py[0]);
            convertRuns.Add(convert, py[0]);
            releaseRuns.Add(release, py[0]);
            stringifyRuns.Add(stringify, py[1]);
        }
        parseRuns.Print("json_parse", "python json.loads", "s");
        treeRuns.Print("json-c tree alone", "python json.loads", "s");
        buildRuns.Print("  its building", "python json.loads", "s");
        releaseRuns.Print("  its release", "python json.loads", "s");
        convertRuns.Print("conversion alone", "python json.loads", "s");
        stringifyRuns.Print("json_stringify", "python json.dumps", "s");
        std::printf("(stringified %.1f MB)\n", double(length) / 1048576.0);
    }

    // ---- zip
    if (runs("zip")) {
        const std::string makeZips =
            "python3 -c 'import zipfile, os\n"
            "with zipfile.ZipFile(\"" +
            (dir / "save" / "small.zip").string() +
            "\", \"w\", zipfile.ZIP_DEFLATED) as z:\n"
            "  for i in range(10000): z.writestr(\"d%d/f%d.txt\" % (i % 50, i), (\"entry %d \" % i) * 20)\n"
            "with zipfile.ZipFile(\"" +
            (dir / "save" / "large.zip").string() +
            "\", \"w\", zipfile.ZIP_DEFLATED) as z:\n"
            "  z.writestr(\"large.bin\", os.urandom(" +
            std::to_string(mb) + " * 1024 * 1024) + bytes(" + std::to_string(mb) + " * 1024 * 1024))'";
        if (std::system(makeZips.c_str()) != 0) return 1;
        for (const char* name : {"small", "large"}) {
            const std::string archive = (dir / "save" / (std::string(name) + ".zip")).string();
            const fs::path engineOut = dir / "save" / (std::string("e_") + name);
            const fs::path unzipOut = dir / (std::string("u_") + name);
            PairedRuns zipRuns;
            for (int pair = 0; pair < pairs; ++pair) {
                fs::remove_all(engineOut);
                fs::remove_all(unzipOut);
                const auto t = Clock::now();
                Zip_Unzip(archive.c_str(), engineOut.string().c_str());
                const double engine = PairedRuns_Seconds(t);
                const double ref = TimeCommand("unzip -qo '" + archive + "' -d '" + unzipOut.string() + "' >/dev/null");
                if (ref < 0) return 1;
                zipRuns.Add(engine, ref);
            }
            zipRuns.Print(name[0] == 's' ? "zip_unzip 10^4 entries" : "zip_unzip one large entry", "Info-ZIP unzip",
                          "s");
        }
    }

    // ---- CSV
    if (runs("csv")) {
        const fs::path csvFile = dir / "save" / "big.csv";
        const std::string makeCsv =
            "python3 -c 'import csv, random\nrandom.seed(2)\n"
            "w = csv.writer(open(\"" +
            csvFile.string() +
            "\", \"w\", newline=\"\"))\n"
            "n = " +
            std::to_string(2 * mb) +
            " * 1024 * 1024 // 60\n"
            "for i in range(n): w.writerow([i, \"name %d\" % i, \"a, quoted \\\"field\\\"\", "
            "random.random(), \"x\"])'";
        if (std::system(makeCsv.c_str()) != 0) return 1;
        const std::string pyCsv =
            "python3 -c 'import csv, time\nt = time.perf_counter()\n"
            "rows = list(csv.reader(open(\"" +
            csvFile.string() + "\", newline=\"\")))\nprint(time.perf_counter() - t)'";
        PairedRuns csvRuns;
        for (int pair = 0; pair < pairs; ++pair) {
            const auto t = Clock::now();
            Csv_Load("big.csv");
            const double engine = PairedRuns_Seconds(t);
            Ds_DestroyAll();
            const std::vector<double> py = CommandFigures(pyCsv);
            if (py.empty()) return 1;
            csvRuns.Add(engine, py[0]);
        }
        csvRuns.Print("load_csv", "python csv.reader", "s");
    }
    fs::remove_all(dir);
    return 0;
}
