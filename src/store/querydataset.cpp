/*
 * Runs a query into memory as a dataset. doOpen prepares the translated SQL and binds each named
 * parameter, first from values given with setParam, else from the master dataset's field of that
 * name. It then copies every row into a RowStore and appends calculated fields that onCalcFields
 * fills for each row. setMaster follows the master's signals and reopens the query when a master
 * value used as a parameter changes. The setters for the SQL text and the calculated fields close
 * the dataset first, so an open result always matches its SQL.
 */
#include "store/engine.h"
#include "store/enginesupport.h"
#include "store/rowstore.h"

#include <sqlite3.h>

#include <algorithm>

namespace store {

using namespace internal;

QueryDataset::QueryDataset(Database &db, QObject *parent) : Dataset(db, parent) {}

QueryDataset::~QueryDataset()
{
    // The master's connections are cut first, so no master signal reaches this object while it is
    // being destroyed.
    if (master_)
        QObject::disconnect(master_, nullptr, this, nullptr);
    close();
}

void QueryDataset::setSql(const QStringList &lines)
{
    close();
    sql_ = lines;
}

// Only the last line is replaced; with no lines, the new line becomes the only one.
void QueryDataset::setLastLine(const QString &line)
{
    close();
    if (sql_.isEmpty())
        sql_.append(line);
    else
        sql_.last() = line;
}

void QueryDataset::setMaster(Dataset *master)
{
    // Every connection from the old master to this object is removed, so only one master can
    // trigger a reopen.
    if (master_)
        QObject::disconnect(master_, nullptr, this, nullptr);
    master_ = master;
    if (master) {
        // All three signals lead to the same check, which reopens only when a bound master value
        // has actually changed.
        auto follow = [this] { masterChanged(); };
        QObject::connect(master, &Dataset::currentChanged, this, follow);
        QObject::connect(master, &Dataset::rowsChanged, this, follow);
        QObject::connect(master, &Dataset::stateChanged, this, follow);
    }
}

void QueryDataset::setParam(const QString &name, const QString &value)
{
    // A leading colon is dropped, so ":Id" and "Id" are one key. A known key keeps its first
    // spelling and gets the new value, which is used at the next open.
    QString key = name;
    if (key.startsWith(u':'))
        key.remove(0, 1);
    for (auto &p : params_) {
        if (p.first.compare(key, Qt::CaseInsensitive) == 0) {
            p.second = value;
            return;
        }
    }
    params_.append({key, value});
}

void QueryDataset::addCalcField(const QString &name)
{
    close();
    calcFields_.append(name);
}

QStringList QueryDataset::currentMasterValues() const
{
    QStringList values;
    for (const QString &p : masterParams_)
        values.append(valueOfMaster(master_, p));
    return values;
}

void QueryDataset::masterChanged()
{
    // Changes are ignored while the dataset is closed or when no parameter came from the master.
    if (!isOpen() || !master_ || masterParams_.isEmpty())
        return;
    const QStringList now = currentMasterValues();
    bool same = true;
    for (qsizetype i = 0; i < now.size() && same; ++i)
        same = now[i] == masterValues_[i] && now[i].isNull() == masterValues_[i].isNull();
    if (same)
        return;
    // Closing and opening reruns the query with the master's new values.
    close();
    open();
}

void QueryDataset::doOpen()
{
    Database &db = *db_;
    if (!db.isConnected())
        throw EngineError(QStringLiteral("Database '%1' is not connected").arg(db.name()));
    // The untranslated text is kept to be shown when the query fails.
    const QString source = sql_.join(u'\n');
    const QString text = translateSql(source);
    sqlite3 *h = db.handle();
    // Unpinned files attached for this query are detached on every exit; the rows are already in
    // memory by then.
    ReleaseGuard guard{db};
    db.attachFor(text);
    try {
        Statement st(h, text);
        sqlite3_stmt *s = st.get();

        // Parameters: an explicit value first, else the master's field.
        masterParams_.clear();
        masterValues_.clear();
        const int paramCount = sqlite3_bind_parameter_count(s);
        for (int i = 1; i <= paramCount; ++i) {
            const char *raw = sqlite3_bind_parameter_name(s, i);
            // An anonymous "?" has no name, and a value can only be matched by name.
            if (!raw)
                throw EngineError(QStringLiteral("Parameters must be named (:Name)"));
            // Skipping one byte drops the prefix, so ":Id" gives "Id". SQLite gives each distinct
            // name one index, so each master name is recorded once.
            const QString name = QString::fromUtf8(raw + 1);
            bool bound = false;
            for (const auto &p : std::as_const(params_)) {
                if (p.first.compare(name, Qt::CaseInsensitive) == 0) {
                    st.bind(i, p.second);
                    bound = true;
                    break;
                }
            }
            // A value from setParam wins; the master is used only when it has a field of that
            // name.
            if (!bound && master_ && master_->fieldIndex(name) >= 0) {
                const QString v = valueOfMaster(master_, name);
                masterParams_.append(name);
                masterValues_.append(v);
                // A null master value binds SQL NULL, so a condition such as "= :Id" matches no
                // row.
                if (v.isNull())
                    sqlite3_bind_null(s, i);
                else
                    st.bind(i, v);
                bound = true;
            }
            if (!bound)
                throw EngineError(QStringLiteral("No value for parameter '%1'").arg(name));
        }

        // Result names: a repeated name takes _1, _2, ...
        const int n = sqlite3_column_count(s);
        QStringList raws;
        for (int c = 0; c < n; ++c)
            raws.append(QString::fromUtf8(sqlite3_column_name(s, c)));
        QStringList names;
        for (int c = 0; c < n; ++c) {
            QString name = raws[c];
            if (indexOfName(names, name) >= 0) {
                for (int k = 1;; ++k) {
                    const QString candidate = raws[c] + u'_' + QString::number(k);
                    if (indexOfName(names, candidate) < 0 && indexOfName(raws, candidate) < 0) {
                        name = candidate;
                        break;
                    }
                }
            }
            names.append(name);
        }
        // Calculated fields follow the n query columns, so any position from n on in names_ is a
        // calculated field.
        names += calcFields_;
        names_ = names;

        const int calc = int(calcFields_.size());
        rows_ = std::make_unique<RowStore>(n + calc);
        RowStore &rows = *rows_;

        std::vector<QString> calcValues(static_cast<std::size_t>(calc));
        std::vector<bool> calcSet(static_cast<std::size_t>(calc));
        CalcRow calcRow;
        // The closures capture locals by reference, so calcRow is valid only while this open runs.
        if (calc > 0 || onCalcFields) {
            calcRow.field = [&](const QString &name) -> QString {
                const int c = indexOfName(names_, name);
                if (c < 0)
                    throw EngineError(fieldNotFound(name));
                // Reading a calculated field gives the value set so far in this row, or an empty
                // text.
                if (c >= n)
                    return calcValues[std::size_t(c - n)];
                // pendingCell reads the record being built; during the handler that record holds
                // only the query's cells.
                const std::string_view v = rows.pendingCell(c);
                return QString::fromUtf8(v.data(), qsizetype(v.size()));
            };
            calcRow.set = [&](const QString &name, const QString &value) {
                const int c = indexOfName(names_, name);
                // Writing a query column is refused, and so is an unknown name (c == -1).
                if (c < n)
                    throw EngineError(c < 0 ? fieldNotFound(name)
                                            : QStringLiteral("Field '%1' is not a calculated field").arg(name));
                calcValues[std::size_t(c - n)] = value;
                calcSet[std::size_t(c - n)] = true;
            };
        }
        // The handler runs only when there are calculated fields and a handler is set.
        const bool runCalc = calc > 0 && onCalcFields;

        int rc;
        while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
            rows.beginRecord();
            for (int c = 0; c < n; ++c) {
                const auto *p = reinterpret_cast<const char *>(sqlite3_column_text(s, c));
                if (p)
                    rows.addCell(p, std::size_t(sqlite3_column_bytes(s, c)));
                else
                    rows.addNull();
            }
            if (runCalc) {
                // The values are reset for each row so nothing carries over from the previous one;
                // a field left unset is stored as NULL.
                std::fill(calcSet.begin(), calcSet.end(), false);
                for (QString &v : calcValues)
                    v.clear();
                onCalcFields(calcRow);
                for (int k = 0; k < calc; ++k) {
                    if (calcSet[std::size_t(k)]) {
                        const QByteArray v = calcValues[std::size_t(k)].toUtf8();
                        rows.addCell(v.constData(), std::size_t(v.size()));
                    } else {
                        rows.addNull();
                    }
                }
            }
            rows.endRecord();
        }
        // Any end other than DONE is an error, even after some rows were read.
        if (rc != SQLITE_DONE)
            throw EngineError(engineMessage(h));
        rows.shrinkToFit();
    } catch (const EngineError &e) {
        // On an engine error the rows and names are dropped. The message is the table-file problem
        // if there is one, else the engine's text followed by the untranslated SQL.
        const QString problem = db.tableFileProblem(text);
        rows_.reset();
        names_.clear();
        throw EngineError(problem.isEmpty() ? e.message() + QStringLiteral("\n") + source : problem);
    }
}

} // namespace store
