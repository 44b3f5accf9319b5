#pragma once
// The fixed content of every library file, kept as data: the tables with
// their column texts and indexes in creation order, the preset rows and the
// planner statistics.

#include <vector>

namespace librarySchema {

/// One table: its name, its column texts and its index texts ("name ON table(columns)").
struct SchemaTable {
    const wchar_t* name;
    std::vector<const wchar_t*> columns;
    std::vector<const wchar_t*> indexes;
};

/// An extension with its MIME type.
struct ExtensionPreset {
    const wchar_t* extension;
    const wchar_t* mimeType;
};

/// A row of sqlite_stat1: table, index, statistics text.
struct PlannerStat {
    const wchar_t* table;
    const wchar_t* index;
    const wchar_t* stat;
};

/// The 23 tables, in creation order.
extern const std::vector<SchemaTable> kSchemaTables;
/// The property names, in the order that gives them the keys 1 to 51.
extern const std::vector<const wchar_t*> kPropNames;
/// The node names, keys 1 to 13 (the first is the empty text).
extern const std::vector<const wchar_t*> kNodeNames;
/// The built-in extensions by group.
extern const std::vector<ExtensionPreset> kAudioExtensions;
extern const std::vector<ExtensionPreset> kVideoExtensions;
extern const std::vector<ExtensionPreset> kPhotoExtensions;
extern const std::vector<ExtensionPreset> kDocumentExtensions;
/// The 94 planner rows, in insertion order.
extern const std::vector<PlannerStat> kPlannerStats;

} // namespace librarySchema
