#pragma once
// The envelope report: one envelope a page, the five address lines of the
// contact turned a quarter turn along the long side of a narrow, tall page.
#include "envelopes/report.h"

#include <memory>

namespace store {
class Database;
class QueryDataset;
} // namespace store

namespace envelopes {

class TrptEnvelope : public Report {
    Q_OBJECT
public:
    explicit TrptEnvelope(store::Database &db, QObject *parent = nullptr);
    ~TrptEnvelope() override;

    // The report's query: the wizard's list query by design; the command
    // gives it the envelope query before opening it. A1..A5 are calculated
    // as each record is read.
    store::QueryDataset &qry() { return *qry_; }

private:
    std::unique_ptr<store::QueryDataset> qry_;
};

} // namespace envelopes
