#pragma once
// The address book's tables: six tables, one file each, and the named indexes.
#include <QString>
#include <QStringList>
#include <vector>

namespace store {

struct ColumnDef {
    const char *name;
    const char *type; // "VARCHAR", "DATE" or "TEXT" (the memo column)
    int size;         // characters for VARCHAR, 0 otherwise
};

struct IndexDef {
    const char *name;
    const char *column;
    bool nocase;
};

struct TableDef {
    const char *file;               // lower-case name, file <file>.dat
    const char *name;               // name in SQL
    std::vector<ColumnDef> columns; // the first column is the key
    std::vector<IndexDef> indexes;
};

const std::vector<TableDef> &schemaTables();

// Creates an empty database in dir (made if missing). Refuses, touching
// nothing, when dir already holds any of the table files.
void createDatabase(const QString &dir);

// A table file beside the six, holding state of a part of the program (the
// sync state): made with `statements` when `dir` has no <table>.dat yet. It
// is made under another name and renamed into place, so that a crash never
// leaves a table file without its tables. Its first table must be named as
// the file (repair and backup treat it as the other table files).
void ensureTableFile(const QString &dir, const QString &table, const QStringList &statements);

} // namespace store
