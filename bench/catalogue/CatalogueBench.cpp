// The catalogue's share of a fileOpen at 1,000, 10,000 and 100,000 asanas, for each kind of catalogue
// file: open (exclusive, read-only, password), the asana query with MoveFirst and its three fields, the
// cue- or photo-table query with its first row, and the release of the previous objects.
//
// Measured as the control calls: one fileOpen at a time after a pause (a lesson opens one asana per
// step, seconds apart), never back to back. Two figures per file:
//  - the first fileOpen of the file in the process, which is what follows a catalogue's replacement:
//    SQLite derives the password; Jet parses the table list, then decodes and indexes Asanas;
//  - later fileOpens, each after a pause, of asanas spread through the catalogue: what a process keeps
//    per unchanged file (SQLite's checked password; Jet's table list and decoded, indexed Asanas) is
//    kept, and the file lies in the system's page cache.
// Target: later fileOpens under 2 ms (median). Prints figures; asserts nothing.
// Arguments, if any: the catalogue sizes to run (e.g. "1000" for a quick look).
#include "CatalogueBuilder.h"
#include "FullCatalogue.h"
#include "catalogue/Dao.h"
#include "common/Conversions.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <stdlib.h>

namespace {

using Clock = std::chrono::steady_clock;
using calmora::catalogue::CatalogueFormat;

constexpr int Rounds = 40;
constexpr auto Pause = std::chrono::milliseconds(50);
constexpr double TargetUs = 2000;

double Micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// fileOpen's catalogue steps for one asana; the new objects replace the previous ones, as in fileOpen.
void CatalogueSteps(const std::string& path, const std::string& name, std::shared_ptr<calmora::dao::Database>& db,
                    std::shared_ptr<calmora::dao::Recordset>& rs) {
    using namespace calmora;
    db = dao::DBEngine::Get().Workspaces(0).OpenDatabase(path, true, true, catalogue::Connect);
    rs = db->OpenRecordset(catalogue::schema::AsanaQuery(name));
    rs->MoveFirst();
    const Variant id = rs->Fields(catalogue::schema::field::AsanaId);
    const bool video = catalogue::schema::PlaysAsVideo(rs->Fields(catalogue::schema::field::DispType));
    if (video) CStr(rs->Fields(catalogue::schema::field::VideoName));
    rs = db->OpenRecordset(video ? catalogue::schema::CueQuery(id) : catalogue::schema::PhotoQuery(id));
    rs->MoveFirst();
    if (video) {
        CStr(rs->Fields(catalogue::schema::field::Filename));
        CStr(rs->Fields(catalogue::schema::field::Action));
        CInt(rs->Fields(catalogue::schema::field::StartPos));
        CInt(rs->Fields(catalogue::schema::field::EndPos));
        CDbl(rs->Fields(catalogue::schema::field::Filelen));
    } else {
        CStr(rs->Fields(catalogue::schema::field::Mp2name));
        CStr(rs->Fields(catalogue::schema::field::ImageName));
    }
}

std::string AsanaName(int number) { return "Asana number " + std::to_string(number); }

struct Figures {
    double firstUs = 0;
    double medianUs = 0;
};

Figures Run(const std::string& dir, const std::string& manifest, int asanas, const char* label,
            CatalogueFormat format) {
    const std::string path = dir + "/" + label + "/REZozi.mdb";
    std::filesystem::create_directories(dir + "/" + label);
    auto t0 = Clock::now();
    calmora::catalogue::BuildCatalogue(manifest, path, calmora::catalogue::DefaultPassword, format);
    const double buildMs = Micros(Clock::now() - t0) / 1000;

    std::shared_ptr<calmora::dao::Database> db;
    std::shared_ptr<calmora::dao::Recordset> rs;
    std::this_thread::sleep_for(Pause);
    t0 = Clock::now();
    CatalogueSteps(path, AsanaName(asanas / 2 + 1), db, rs);
    Figures f;
    f.firstUs = Micros(Clock::now() - t0);
    const std::size_t tables = db->TableNames().size();

    std::vector<double> us;
    for (int i = 0; i < Rounds; ++i) {
        // First, last, then a stride through the catalogue: video and photo asanas alike.
        const int number = i == 0 ? 1 : i == 1 ? asanas : 1 + static_cast<int>((i * 7919LL) % asanas);
        std::this_thread::sleep_for(Pause);
        t0 = Clock::now();
        CatalogueSteps(path, AsanaName(number), db, rs);
        us.push_back(Micros(Clock::now() - t0));
    }
    rs.reset();
    db.reset();
    const double mb = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
    std::filesystem::remove_all(dir + "/" + label);

    std::sort(us.begin(), us.end());
    f.medianUs = us[us.size() / 2];
    std::printf("%-6s %zu catalogue tables, %.1f MB, built in %.0f ms\n", label, tables, mb, buildMs);
    std::printf("       first fileOpen of the file in the process %9.1f us\n", f.firstUs);
    std::printf(
        "       fileOpen after a %lld ms pause, n=%d: min %.1f  median %.1f  p95 %.1f  max %.1f us  "
        "(target < %.0f us: %s)\n",
        static_cast<long long>(Pause.count()), Rounds, us.front(), f.medianUs, us[us.size() * 95 / 100], us.back(),
        TargetUs, f.medianUs < TargetUs ? "met" : "NOT MET");
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // a 100,000-asana run takes a minute: show progress
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty()) sizes = {1'000, 10'000, 100'000};

    std::string dir = (std::filesystem::temp_directory_path() / "calmora-bench-XXXXXX").string();
    if (!::mkdtemp(dir.data())) return 1;
    const struct {
        const char* label;
        CatalogueFormat format;
    } formats[] = {
        {"sqlite", CatalogueFormat::Sqlite}, {"jet3", CatalogueFormat::Jet3}, {"jet4", CatalogueFormat::Jet4}};

    std::vector<std::vector<Figures>> all;
    for (const int asanas : sizes) {
        std::printf("\n== %d asanas, each with 8 cues or 8 photos\n", asanas);
        const std::string manifest = FullCatalogueManifest(asanas);
        all.emplace_back();
        for (const auto& k : formats) all.back().push_back(Run(dir, manifest, asanas, k.label, k.format));
    }
    std::filesystem::remove_all(dir);

    std::printf("\ncatalogue part of a fileOpen, median after a pause (first fileOpen of the file), ms\n");
    std::printf("%-8s %-18s %-18s %-18s\n", "asanas", "sqlite", "jet3", "jet4");
    for (std::size_t s = 0; s < sizes.size(); ++s) {
        std::printf("%-8d", sizes[s]);
        for (const Figures& f : all[s]) {
            char cell[40];
            std::snprintf(cell, sizeof cell, "%.3f (%.1f)", f.medianUs / 1000, f.firstUs / 1000);
            std::printf(" %-18s", cell);
        }
        std::printf("\n");
    }
    return 0;
}
