// A catalogue's contents for a host's lesson list, read with the control's own catalogue layer (a host
// must not link a second copy of it: the per-process hold on the file lives in this library).
#include <calmora/sync.h>

#include "catalogue/Catalogue.h"
#include "catalogue/Dao.h"
#include "common/Conversions.h"

namespace calmora {
namespace {

// A field's text; "" when the row lacks the field or it is Null.
std::string Text(const dao::Recordset& rs, std::string_view field) {
    try {
        Variant v = rs.Fields(field);
        return v.isNull() ? std::string() : CStr(v);
    } catch (const RuntimeError&) {
        return {};
    }
}

namespace schema = catalogue::schema;

void ReadList(dao::Database& db, const Variant& id, AsanaSummary& asana) {
    if (!schema::IdTextIfAny(id)) return;
    auto rows = db.OpenRecordset(asana.video ? schema::CueQuery(id) : schema::PhotoQuery(id));
    for (; !rows->Eof(); rows->MoveNext()) {
        if (asana.video) {
            std::string label = Text(*rows, schema::field::Action);
            asana.cues.push_back(label.empty() ? Text(*rows, schema::field::Filename) : label);
        } else {
            ++asana.photos;
        }
    }
    rows->Close();
    asana.listReadable = true;
}

}  // namespace

std::vector<AsanaSummary> CatalogueSummary(std::string_view resourceDir) {
    auto db = dao::DBEngine::Get().Workspaces(0).OpenDatabase(catalogue::layout::CataloguePath(resourceDir), false,
                                                              true, catalogue::Connect);
    std::vector<AsanaSummary> out;
    auto rows = db->OpenRecordset(schema::AllRowsQuery(schema::AsanaTable));
    for (; !rows->Eof(); rows->MoveNext()) {
        AsanaSummary a;
        a.name = Text(*rows, schema::field::Name);
        a.dispType = Text(*rows, schema::field::DispType);
        a.video = schema::PlaysAsVideo(a.dispType);
        try {
            ReadList(*db, rows->Fields(schema::field::AsanaId), a);
        } catch (const RuntimeError&) {
            // An asana whose list cannot be read keeps its place in the list.
        }
        out.push_back(std::move(a));
    }
    rows->Close();
    db->Close();
    return out;
}

}  // namespace calmora
