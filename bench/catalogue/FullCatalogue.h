// The catalogue the catalogue benches read and write: 1000 asanas (or as many as asked), half video
// (8 cues each), half photo (8 photos each), as a manifest. Each asana has one table of its own, so
// the catalogue holds asanas + 1 tables.
#pragma once

#include <string>

inline constexpr int FullCatalogueAsanas = 1000;

inline std::string FullCatalogueManifest(int asanas = FullCatalogueAsanas) {
    std::string m = R"({"asanas": [)";
    for (int i = 1; i <= asanas; ++i) {
        const std::string id = std::to_string(i);
        const bool video = i % 2 == 1;
        m += std::string(i > 1 ? "," : "") + R"({"name": "Asana number )" + id + R"(", "AsanaID": )" + id +
             R"(, "Disp_Type": ")" + (video ? "Video" : "Photo") + R"(", "VideoName": "v)" + id + R"(.mpg", )";
        m += video ? R"("cues": [)" : R"("photos": [)";
        for (int k = 0; k < 8; ++k) {
            m += k ? "," : "";
            m += video ? R"({"Filename": "s)" + id + "_" + std::to_string(k) + R"(", "Action": "step", "StartPos": )" +
                             std::to_string(k * 100) + R"(, "EndPos": )" + std::to_string(k * 100 + 90) +
                             R"(, "Filelen": 12345.5})"
                       : R"({"Mp2name": "s)" + id + "_" + std::to_string(k) + R"(", "ImageName": "p.jpg"})";
        }
        m += "]}";
    }
    return m + "]}";
}
