// files_bench [MB]: times the engine's JSON parse and stringify, zip
// extraction and CSV loading on generated fixtures against the reference
// tools on the same files, and prints each ratio (engine / reference).
//   json: a fixture of about MB megabytes (default 50): Json_Parse and
//         Json_FromValue + rendering against Python's json.loads/json.dumps
//         and json-c's own parse (the tree alone);
//   zip:  10^4 small entries and one 2*MB-megabyte entry, Zip_Unzip against
//         `unzip -qo`;
//   csv:  a 2*MB-megabyte file, Csv_Load against Python's csv.reader.
#include <json.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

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

double Seconds(const std::chrono::steady_clock::time_point& start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Wall time of a shell command (Python's own figure when it prints one).
double TimeCommand(const std::string& command) {
    FILE* p = popen(command.c_str(), "r");
    if (!p) return -1;
    char line[128] = {};
    const auto start = std::chrono::steady_clock::now();
    const bool printed = std::fgets(line, sizeof line, p) != nullptr;
    const double wall = Seconds(start);
    pclose(p);
    return printed ? std::atof(line) : wall;
}

void Row(const char* what, double engine, double reference, const char* refName) {
    std::printf("%-28s engine %8.3f s   %-22s %8.3f s   ratio %.2f\n", what, engine, refName, reference,
                reference > 0 ? engine / reference : 0.0);
}

std::string Slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

int main(int argc, char** argv) {
    const int mb = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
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
    const fs::path jsonFile = dir / "big.json";
    const std::string gen =
        "python3 -c 'import json, random\nrandom.seed(1)\n"
        "def rec(i): return {\"id\": i, \"name\": \"item%d\" % i, \"score\": random.random()*1000,"
        " \"tags\": [\"a\", \"b/c\", \"\\u00e9\"], \"big\": random.randrange(2**40), \"ok\": i % 2 == 0,"
        " \"nested\": {\"x\": [1, 2, 3], \"y\": None}}\n"
        "n = " +
        std::to_string(mb) +
        " * 1024 * 1024 // 190\n"
        "json.dump([rec(i) for i in range(n)], open(\"" +
        jsonFile.string() + "\", \"w\"))'";
    if (std::system(gen.c_str()) != 0) return 1;
    const std::string text = Slurp(jsonFile);
    std::printf("json fixture: %.1f MB\n", double(text.size()) / 1048576.0);
    auto t = std::chrono::steady_clock::now();
    RValue value;
    Json_Parse(&value, text.c_str());
    const double parse = Seconds(t);
    t = std::chrono::steady_clock::now();
    json_object* tree = Json_FromValue(nullptr, &value);
    const size_t length = std::strlen(json_object_to_json_string_ext(tree, JSON_C_TO_STRING_PLAIN));
    json_object_put(tree);
    const double stringify = Seconds(t);
    RValue_Free(&value);
    t = std::chrono::steady_clock::now();
    json_object_put(json_tokener_parse(text.c_str()));
    const double jsonc = Seconds(t);
    const double pyParse = TimeCommand("python3 -c 'import json, time\ns = open(\"" + jsonFile.string() +
                                       "\").read()\nt = time.perf_counter()\nv = json.loads(s)\n"
                                       "print(time.perf_counter() - t)'");
    const double pyDump =
        TimeCommand("python3 -c 'import json, time\nv = json.load(open(\"" + jsonFile.string() +
                    "\"))\nt = time.perf_counter()\ns = json.dumps(v)\nprint(time.perf_counter() - t)'");
    Row("json_parse", parse, pyParse, "python json.loads");
    Row("json_parse", parse, jsonc, "json-c tree only");
    Row("json_stringify", stringify, pyDump, "python json.dumps");
    std::printf("(stringified %.1f MB)\n", double(length) / 1048576.0);

    // ---- zip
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
        t = std::chrono::steady_clock::now();
        Zip_Unzip(archive.c_str(), (dir / "save" / (std::string("e_") + name)).string().c_str());
        const double engine = Seconds(t);
        const double ref = TimeCommand("unzip -qo '" + archive + "' -d '" +
                                       (dir / (std::string("u_") + name)).string() + "' >/dev/null");
        Row(name[0] == 's' ? "zip_unzip 10^4 entries" : "zip_unzip one large entry", engine, ref, "Info-ZIP unzip");
    }

    // ---- CSV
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
    t = std::chrono::steady_clock::now();
    Csv_Load("big.csv");
    const double csvEngine = Seconds(t);
    Ds_DestroyAll();
    const double csvPy = TimeCommand(
        "python3 -c 'import csv, time\nt = time.perf_counter()\n"
        "rows = list(csv.reader(open(\"" +
        csvFile.string() + "\", newline=\"\")))\nprint(time.perf_counter() - t)'");
    Row("load_csv", csvEngine, csvPy, "python csv.reader");
    fs::remove_all(dir);
    return 0;
}
