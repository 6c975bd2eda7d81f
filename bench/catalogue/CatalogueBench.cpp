// The catalogue's share of a fileOpen on a full catalogue: open (exclusive, read-only, password), the
// asana query with MoveFirst and its three fields, the cue-table query with its first row, and the
// release of the previous objects. Target: under 2 ms. Prints figures; asserts nothing.
#include "CatalogueBuilder.h"
#include "FullCatalogue.h"
#include "catalogue/Dao.h"
#include "common/Conversions.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <stdlib.h>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int Asanas = FullCatalogueAsanas;

double Micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// fileOpen's catalogue steps for one asana; returns the cue or photo rows' recordset.
void CatalogueSteps(const std::string& path, const std::string& name, std::shared_ptr<calmora::dao::Database>& db,
                    std::shared_ptr<calmora::dao::Recordset>& rs) {
    using namespace calmora;
    db = dao::DBEngine::Get().Workspaces(0).OpenDatabase(path, true, true, catalogue::Connect);
    rs = db->OpenRecordset(catalogue::schema::AsanaQuery(name));
    rs->MoveFirst();
    const Variant id = rs->Fields("AsanaID");
    const bool video = catalogue::schema::PlaysAsVideo(rs->Fields("Disp_Type"));
    if (video) CStr(rs->Fields("VideoName"));
    rs = db->OpenRecordset(video ? catalogue::schema::CueQuery(id) : catalogue::schema::PhotoQuery(id));
    rs->MoveFirst();
    if (video) {
        CStr(rs->Fields("Filename"));
        CStr(rs->Fields("Action"));
        CInt(rs->Fields("StartPos"));
        CInt(rs->Fields("EndPos"));
        CDbl(rs->Fields("Filelen"));
    } else {
        CStr(rs->Fields("Mp2name"));
        CStr(rs->Fields("ImageName"));
    }
}

void Report(const char* what, std::vector<double> us) {
    std::sort(us.begin(), us.end());
    std::printf("%-44s n=%-4zu min %7.1f  median %7.1f  p95 %7.1f  max %7.1f us\n", what, us.size(), us.front(),
                us[us.size() / 2], us[us.size() * 95 / 100], us.back());
}

// The catalogue part of fileOpen on one kind of catalogue file.
void Run(const std::string& dir, const char* label, calmora::catalogue::CatalogueFormat format) {
    const std::string path = dir + "/" + label + "/REZozi.mdb";
    std::filesystem::create_directories(dir + "/" + label);
    std::printf("\n== %s\n", label);
    auto t0 = Clock::now();
    calmora::catalogue::BuildCatalogue(FullCatalogueManifest(), path, calmora::catalogue::DefaultPassword, format);
    const double buildMs = Micros(Clock::now() - t0) / 1000;
    std::printf("catalogue: %d asanas, %d catalogue tables, %.1f MB, built in %.0f ms\n", Asanas, 2 * Asanas + 1,
                static_cast<double>(std::filesystem::file_size(path)) / 1e6, buildMs);

    std::shared_ptr<calmora::dao::Database> db;
    std::shared_ptr<calmora::dao::Recordset> rs;
    t0 = Clock::now();
    CatalogueSteps(path, "Asana number 1", db, rs);
    std::printf("%-44s %7.1f us (SQLite: password derived; Jet: catalogue parsed)\n", "first fileOpen in the process",
                Micros(Clock::now() - t0));

    constexpr int Rounds = 500;
    std::vector<double> first, middle, last;
    for (int i = 0; i < Rounds; ++i) {
        for (auto [name, out] : {std::pair{"Asana number 1", &first}, std::pair{"Asana number 501", &middle},
                                 std::pair{"Asana number 1000", &last}}) {
            t0 = Clock::now();
            CatalogueSteps(path, name, db, rs);  // replaces the previous objects, as fileOpen does
            out->push_back(Micros(Clock::now() - t0));
        }
    }
    Report("fileOpen catalogue part, first asana", first);
    Report("fileOpen catalogue part, asana 501 (video)", middle);
    Report("fileOpen catalogue part, asana 1000 (photo)", last);
    std::vector<double> all = first;
    all.insert(all.end(), middle.begin(), middle.end());
    all.insert(all.end(), last.begin(), last.end());
    std::sort(all.begin(), all.end());
    const double median = all[all.size() / 2], p95 = all[all.size() * 95 / 100];
    // Judged on the median: on a busy machine single rounds lose a whole scheduler slice (about 4 ms).
    std::printf("target: under 2000 us -> median %.1f us (p95 %.1f us): %s\n", median, p95,
                median < 2000 ? "met" : "NOT MET");
}

}  // namespace

int main() {
    std::string dir = (std::filesystem::temp_directory_path() / "calmora-bench-XXXXXX").string();
    if (!::mkdtemp(dir.data())) return 1;
    using calmora::catalogue::CatalogueFormat;
    Run(dir, "sqlite", CatalogueFormat::Sqlite);
    Run(dir, "jet3", CatalogueFormat::Jet3);
    Run(dir, "jet4", CatalogueFormat::Jet4);
    std::filesystem::remove_all(dir);
    return 0;
}
