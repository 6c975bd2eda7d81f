// calmora-catalogue: builds an asana catalogue from a manifest, converts a catalogue to another file
// format, prints a catalogue's manifest, and checks a resource folder for what would make a lesson
// misbehave.
#include "CatalogueBuilder.h"

#include <calmora/Error.h>

#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>

namespace {

// Printed to standard error after every usage error, and to standard output in front of Help for
// --help.
constexpr const char* Usage =
    "usage: calmora-catalogue build MANIFEST.json OUT [--format sqlite|jet3|jet4] [--password P]\n"
    "       calmora-catalogue convert CATALOGUE OUT --format sqlite|jet3|jet4 [--password P]\n"
    "       calmora-catalogue dump CATALOGUE [--password P]\n"
    "       calmora-catalogue check RESOURCEDIR [--password P]\n"
    "       calmora-catalogue --help | --version\n";

constexpr const char* Help =
    "\n"
    "  build   writes the catalogue OUT (REZozi.mdb) from a JSON manifest (\"-\" reads standard input):\n"
    "            {\"asanas\": [{\"name\", \"AsanaID\", \"Disp_Type\", \"VideoName\",\n"
    "                         \"cues\": [{\"Filename\", \"Action\", \"StartPos\", \"EndPos\", \"Filelen\"}],\n"
    "                         \"photos\": [{\"Mp2name\", \"ImageName\"}]}],\n"
    "             \"tables\": {\"<name>\": [{\"<field>\": value}]}}\n"
    "          cues make the table Audio_Asana<AsanaID>, photos Photo_Asana<AsanaID>; values are stored as\n"
    "          given, null as Null. OUT is replaced.\n"
    "  convert writes the catalogue OUT with the tables, rows and password of CATALOGUE, in the format\n"
    "          --format names. OUT is replaced.\n"
    "  dump    prints the manifest of a catalogue; build makes the same catalogue from it.\n"
    "  check   reads RESOURCEDIR\\video\\REZozi.mdb and reports missing video, photo and sound files, Null\n"
    "          and unconvertible fields, StartPos out of range or not rising, missing or empty cue and\n"
    "          photo tables, and Disp_Type values that play and preview differently.\n"
    "  --format F     the file OUT is written as:\n"
    "                   sqlite  this player's own catalogue file, the one it reads fastest and checks\n"
    "                           most strictly (the default for build)\n"
    "                   jet3    a Jet 3 (Access 97) database, as the original product ships REZozi.mdb\n"
    "                           and its database engine (DAO 3.5) opens\n"
    "                   jet4    a Jet 4 (Access 2000) database\n"
    "                 In a Jet file each field takes one type from its values (Yes/No, Long, Double,\n"
    "                 Text, or Memo for text over 255 characters); a field mixing text with numbers\n"
    "                 cannot be written.\n"
    "  --password P   the catalogue password (default: the one the player uses)\n"
    "\n"
    "exit status: 0 done (check: nothing found); 1 check found something, or the command failed;\n"
    "             2 wrong usage\n";

// Returns 2, the wrong-usage status the help text documents, so that main can return the call
// directly.
int UsageError(const std::string& message) {
    std::cerr << "calmora-catalogue: " << message << "\n" << Usage;
    return 2;
}

// Only the exact lowercase names match, so "SQLite" gives nullopt and main reports it as an
// unknown format.
std::optional<calmora::catalogue::CatalogueFormat> ParseFormat(const std::string& name) {
    using calmora::catalogue::CatalogueFormat;
    if (name == "sqlite") return CatalogueFormat::Sqlite;
    if (name == "jet3") return CatalogueFormat::Jet3;
    if (name == "jet4") return CatalogueFormat::Jet4;
    return std::nullopt;
}

// "-" reads standard input to its end. A file is read in binary mode so its bytes reach the
// manifest parser unchanged. An open failure throws std::runtime_error, which main's
// std::exception handler turns into status 1.
std::string ReadAll(const std::string& path) {
    if (path == "-") return std::string(std::istreambuf_iterator<char>(std::cin), {});
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

int main(int argc, char** argv) {
    // The program name is dropped, so args[0] is the command.
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) return UsageError("no command given");
    // Help and version are recognised only as the first argument. Anywhere else, "--help" or "-h"
    // is rejected as an unknown option.
    if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
        std::cout << Usage << Help;
        return 0;
    }
    if (args[0] == "--version") {
        std::cout << "calmora-catalogue " << CALMORA_SYNC_VERSION << "\n";
        return 0;
    }
    // Options may stand before or after the operands and may repeat; the last --password or
    // --format given wins.
    std::string password = calmora::catalogue::DefaultPassword;
    std::optional<std::string> format;
    std::vector<std::string> operands;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--password" || args[i] == "--format") {
            // A trailing "--password" or "--format" is a usage error rather than an empty value.
            if (i + 1 == args.size()) return UsageError(args[i] + " needs a value");
            if (args[i] == "--password")
                password = args[i + 1];
            else
                format = args[i + 1];
            ++i;
        } else if (args[i].rfind("--password=", 0) == 0) {
            // 11 is the length of "--password=", so "--password=abc" gives "abc" and "--password="
            // gives an empty password.
            password = args[i].substr(11);
        } else if (args[i].rfind("--format=", 0) == 0) {
            // 9 is the length of "--format=".
            format = args[i].substr(9);
        } else if (args[i].size() > 1 && args[i][0] == '-' && args[i] != "-") {
            return UsageError("unknown option " + args[i]);
        } else {
            operands.push_back(args[i]);
        }
    }
    const std::string& command = args[0];
    // The operand count each command needs: 2 for build and convert, 1 for dump and check, and 0
    // for an unknown command.
    const std::size_t want = (command == "build" || command == "convert") ? 2
                             : (command == "dump" || command == "check")  ? 1
                                                                          : 0;
    if (want == 0) return UsageError("unknown command " + command);
    if (operands.size() != want)
        return UsageError(command + " takes " + std::to_string(want) + (want == 1 ? " argument" : " arguments"));
    const bool writes = command == "build" || command == "convert";
    // These checks come before parsing, so "dump X --format jet3" is refused for the option, not
    // for its value.
    if (format && !writes) return UsageError("--format is for build and convert");
    if (command == "convert" && !format) return UsageError("convert needs --format");
    // Without --format the output format is sqlite; dump and check also get this value but do not
    // use it. For "--format jet5", nullopt comes back and format is set, so the message can name
    // "jet5".
    const auto outFormat = ParseFormat(format.value_or("sqlite"));
    if (!outFormat) return UsageError("unknown format " + *format + " (sqlite, jet3 or jet4)");

    // Every failure of the work itself gives status 1. calmora::RuntimeError is caught first so
    // that its number and description are printed; any other std::exception prints what().
    try {
        if (command == "build") {
            calmora::catalogue::BuildCatalogue(ReadAll(operands[0]), operands[1], password, *outFormat);
        } else if (command == "convert") {
            // Through the manifest: whatever the reader opens, the same tables and rows come out.
            const auto tables =
                calmora::catalogue::ReadManifest(calmora::catalogue::DumpCatalogue(operands[0], password));
            calmora::catalogue::WriteCatalogue(tables, operands[1], password, *outFormat);
        } else if (command == "dump") {
            std::cout << calmora::catalogue::DumpCatalogue(operands[0], password);
        } else {
            // Each problem line goes to standard output and the count to standard error, so the
            // report can be piped apart from the summary.
            const auto found = calmora::catalogue::CheckResources(operands[0], password);
            for (const auto& line : found) std::cout << line << "\n";
            if (!found.empty()) {
                std::cerr << "calmora-catalogue: " << found.size() << (found.size() == 1 ? " problem" : " problems")
                          << " found\n";
                return 1;
            }
        }
    } catch (const calmora::RuntimeError& e) {
        std::cerr << "calmora-catalogue: " << e.description() << " (error " << e.number() << ")\n";
        return 1;
    } catch (const std::exception& e) {
        std::cerr << "calmora-catalogue: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
