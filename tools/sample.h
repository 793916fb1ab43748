#pragma once
// Realistic sample contents for a new database: contacts with names,
// addresses, phones, e-mail and web addresses, lookup lists shared by many
// contacts, and notes with simple rich text. The same count always gives the
// same rows, keys included.
namespace store {
class Database;
}

namespace sample {

struct Counts {
    int contacts = 0;
    int cities = 0;
    int states = 0;
    int postalCodes = 0;
    int categories = 0;
    int notes = 0;
};

// Sizes of the lookup lists for a given number of contacts.
Counts plannedCounts(int contacts);

// Inserts the sample rows into the empty tables of a connected database, in
// one transaction, through table datasets. Keys come from the record key
// generator driven by a fake clock; its clock is put back afterwards.
Counts fill(store::Database &db, int contacts);

} // namespace sample
