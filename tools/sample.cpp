/*
 * Fills a database with made-up contacts that come out the same for the same contact count,
 * because one seeded generator drives every choice and a stepping clock is installed while the
 * record keys are made. plannedCounts sizes the lookup tables from the contact count. fill first
 * writes the city, state, postal-code and category rows and keeps their keys. It then writes each
 * contact pointing at random ones of those rows, or at none, and gives some contacts notes in RTF.
 * Every row goes into one transaction that is rolled back, and the error rethrown, if anything
 * throws, and the key generator is reset both before and after.
 */
#include "sample.h"

#include "store/engine.h"
#include "store/recordid.h"
#include "util/clock.h"

#include <QDateTime>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace sample {
namespace {

// A small seeded generator (splitmix64): the same sequence on every platform.
class Random {
public:
    // The seed is the whole state; each next() advances it, so two generators with equal seeds
    // yield the same sequence.
    explicit Random(std::uint64_t seed) : s_(seed) {}
    std::uint64_t next()
    {
        std::uint64_t z = (s_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // n must be positive, since the result is the draw's remainder by n: below(800) gives 0 to
    // 799.
    int below(int n) { return int(next() % std::uint64_t(n)); }
    // chance(15) is true for draws 0 to 14, which is 15 of the 100 values.
    bool chance(int percent) { return below(100) < percent; }
    // N is deduced from the array's type, so each table below is drawn over its full length
    // without its size being written anywhere.
    template <class T, std::size_t N> const T &pick(const T (&a)[N]) { return a[below(int(N))]; }

private:
    std::uint64_t s_;
};

// These tables are read only through pick, apart from kCityStart, kCityEnd, kStates and
// kCategories, whose sizes also set the counts in plannedCounts.
const char *const kFirst[] = {
    "James",     "Mary",     "Robert",      "Patricia", "John",    "Jennifer", "Michael",   "Linda",    "David",
    "Elizabeth", "William",  "Barbara",     "Richard",  "Susan",   "Joseph",   "Jessica",   "Thomas",   "Sarah",
    "Charles",   "Karen",    "Christopher", "Lisa",     "Daniel",  "Nancy",    "Matthew",   "Betty",    "Anthony",
    "Margaret",  "Mark",     "Sandra",      "Donald",   "Ashley",  "Steven",   "Kimberly",  "Paul",     "Emily",
    "Andrew",    "Donna",    "Joshua",      "Michelle", "Kenneth", "Carol",    "Kevin",     "Amanda",   "Brian",
    "Dorothy",   "George",   "Melissa",     "Timothy",  "Deborah", "Ronald",   "Stephanie", "Edward",   "Rebecca",
    "Jason",     "Sharon",   "Jeffrey",     "Laura",    "Ryan",    "Cynthia",  "Jacob",     "Kathleen", "Gary",
    "Amy",       "Nicholas", "Angela",      "Eric",     "Shirley", "Jonathan", "Anna",      "Stephen",  "Brenda",
    "Larry",     "Pamela",   "Justin",      "Emma",     "Scott",   "Nicole",   "Brandon",   "Helen"};

const char *const kLast[] = {
    "Smith",    "Johnson",   "Williams", "Brown",      "Jones",    "Garcia",    "Miller",   "Davis",      "Rodriguez",
    "Martinez", "Hernandez", "Lopez",    "Gonzalez",   "Wilson",   "Anderson",  "Thomas",   "Taylor",     "Moore",
    "Jackson",  "Martin",    "Lee",      "Perez",      "Thompson", "White",     "Harris",   "Sanchez",    "Clark",
    "Ramirez",  "Lewis",     "Robinson", "Walker",     "Young",    "Allen",     "King",     "Wright",     "Scott",
    "Torres",   "Nguyen",    "Hill",     "Flores",     "Green",    "Adams",     "Nelson",   "Baker",      "Hall",
    "Rivera",   "Campbell",  "Mitchell", "Carter",     "Roberts",  "Gomez",     "Phillips", "Evans",      "Turner",
    "Diaz",     "Parker",    "Cruz",     "Edwards",    "Collins",  "Reyes",     "Stewart",  "Morris",     "Morales",
    "Murphy",   "Cook",      "Rogers",   "Gutierrez",  "Ortiz",    "Morgan",    "Cooper",   "Peterson",   "Bailey",
    "Reed",     "Kelly",     "Howard",   "Ramos",      "Kim",      "Cox",       "Ward",     "Richardson", "Watson",
    "Brooks",   "Chavez",    "Wood",     "James",      "Bennett",  "Gray",      "Mendoza",  "Ruiz",       "Hughes",
    "Price",    "Alvarez",   "Castillo", "Sanders",    "Patel",    "Myers",     "Long",     "Ross",       "Foster",
    "Jimenez",  "O'Brien",   "O'Neil",   "McAllister", "Van Dyke", "de la Cruz"};

const char *const kTrades[] = {"Plumbing",         "Electric",          "Roofing",     "Landscaping",
                               "Bakery",           "Auto Repair",       "Dental Care", "Insurance",
                               "Realty",           "Printing",          "Catering",    "Consulting",
                               "Hardware",         "Florist",           "Pharmacy",    "Law Office",
                               "Accounting",       "Veterinary Clinic", "Bookkeeping", "Travel",
                               "Moving & Storage", "Cleaning Services", "Photography", "Signs & Graphics",
                               "Furniture",        "Appliance Service", "Music Store", "Computer Services",
                               "Tailoring",        "Pet Supplies"};
const char *const kFirmEnds[] = {"Inc.", "LLC", "Co.", "Ltd.", "Group", "& Sons", "Associates", "Partners"};
const char *const kFirmWords[] = {"Acme",     "Summit",      "Pioneer",   "Liberty",   "Keystone",    "Evergreen",
                                  "Blue Sky", "Golden Gate", "Northstar", "Riverside", "Cornerstone", "Silver Oak",
                                  "Redwood",  "Harbor",      "Prairie",   "Lakeside",  "Benchmark",   "Crescent"};
const char *const kStreets[] = {"Main",       "Oak",     "Pine",   "Maple",    "Cedar",    "Elm",
                                "Washington", "Lake",    "Hill",   "Park",     "Walnut",   "Sunset",
                                "Jefferson",  "Lincoln", "Church", "Highland", "Meadow",   "Forest",
                                "River",      "Spring",  "Willow", "Chestnut", "Franklin", "Madison",
                                "Ridge",      "Valley",  "Mill",   "Broad",    "Center",   "Union"};
const char *const kStreetTypes[] = {"Street",    "Avenue", "Road", "Drive", "Lane",
                                    "Boulevard", "Court",  "Way",  "Place", "Terrace"};
const char *const kUnits[] = {"Suite", "Apt", "Unit", "Floor", "Building"};
// City names are every start joined to every end, 30 × 20 = 600 in all; the ends with a leading
// space give two-word names such as "Oak Falls".
const char *const kCityStart[] = {"Ash",   "Bel",   "Brook",  "Cedar",  "Clear",  "Elm",    "Fair",  "Glen",
                                  "Green", "Hazel", "High",   "Lake",   "Maple",  "Mill",   "New",   "North",
                                  "Oak",   "Pine",  "Red",    "River",  "Rock",   "Spring", "Stone", "Sun",
                                  "West",  "Wood",  "Willow", "Silver", "Bridge", "Haven"};
const char *const kCityEnd[] = {"ford",  "ton",  "ville", "field",    "wood",   "port",    "dale",
                                "burg",  "view", "land",  "brook",    "ridge",  "haven",   "mont",
                                "stead", "wick", "bury",  " Springs", " Falls", " Heights"};
const char *const kStates[] = {"Alabama",       "Alaska",      "Arizona",        "Arkansas",      "California",
                               "Colorado",      "Connecticut", "Delaware",       "Florida",       "Georgia",
                               "Hawaii",        "Idaho",       "Illinois",       "Indiana",       "Iowa",
                               "Kansas",        "Kentucky",    "Louisiana",      "Maine",         "Maryland",
                               "Massachusetts", "Michigan",    "Minnesota",      "Mississippi",   "Missouri",
                               "Montana",       "Nebraska",    "Nevada",         "New Hampshire", "New Jersey",
                               "New Mexico",    "New York",    "North Carolina", "North Dakota",  "Ohio",
                               "Oklahoma",      "Oregon",      "Pennsylvania",   "Rhode Island",  "South Carolina",
                               "South Dakota",  "Tennessee",   "Texas",          "Utah",          "Vermont",
                               "Virginia",      "Washington",  "West Virginia",  "Wisconsin",     "Wyoming"};
const char *const kCategories[] = {"Customer",   "Supplier", "Family",      "Friend", "Colleague", "Doctor",
                                   "Contractor", "Prospect", "Club Member", "School", "Neighbour", "Service Provider"};
const char *const kMailHosts[] = {"example.com", "mail.example.net", "example.org", "inbox.example.com",
                                  "post.example.net"};
const char *const kNoteTitles[] = {"Phone call",          "Meeting notes",      "Sent quote",      "Birthday",
                                   "Follow up next week", "Order placed",       "Changed address", "Invoice paid",
                                   "Left a message",      "Christmas card list"};
const char *const kNoteLines[] = {"Called about the open order; they will confirm by Friday.",
                                  "Prefers to be reached in the morning.",
                                  "Asked for the new price list, see http://www.example.com/prices",
                                  "Met at the trade fair, interested in next season's range.",
                                  "Paid the last invoice in full.",
                                  "Moving to a new office in the spring.",
                                  "Remember to send the catalogue.",
                                  "Recommended us to a neighbour."};

QString phone(Random &r)
{
    // Each of the first two groups is 200 to 999, and the last is zero-padded to four digits, so a
    // draw of 42 gives "0042".
    return QStringLiteral("%1-%2-%3")
        .arg(200 + r.below(800))
        .arg(200 + r.below(800))
        .arg(r.below(10000), 4, 10, QLatin1Char('0'));
}

// Keeps only letters and digits, lowercased, so "Acme Plumbing LLC" becomes "acmeplumbingllc" and
// "O'Brien" becomes "obrien"; it feeds the mail and web hosts.
QString slug(const QString &s)
{
    QString out;
    for (QChar c : s) {
        if (c.isLetterOrNumber())
            out += c.toLower();
    }
    return out;
}

QString richText(Random &r)
{
    // Builds a small RTF document of one to three note lines, each ended by \par; the closing
    // brace appended at the end matches the one that opens this text.
    QString body = QStringLiteral("{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\fnil Tahoma;}}\r\n"
                                  "\\viewkind4\\uc1\\pard\\f0\\fs16 ");
    const int lines = 1 + r.below(3);
    for (int i = 0; i < lines; ++i) {
        if (i == 0 && r.chance(30))
            body += QStringLiteral("\\b Important:\\b0  ");
        body += QLatin1String(r.pick(kNoteLines));
        body += QStringLiteral("\\par\r\n");
    }
    body += u'}';
    return body;
}

// Inserts one row: the new-record event gives it its key, then `fill` sets
// the other fields.
template <class Fill> QString addRow(store::TableDataset &t, Fill fill)
{
    // insert() fires the dataset's onNewRecord, which sets the key; fill must not overwrite it.
    t.insert();
    fill(t);
    t.post();
    // The first field's text is returned as the new row's key, and the callers store it in the
    // contacts' and notes' reference fields.
    return t.fieldText(t.fieldNames().first());
}

} // namespace

Counts plannedCounts(int contacts)
{
    Counts c;
    c.contacts = contacts;
    // With 1000 contacts: 250 cities, and 333 postal codes from the line below. With 10 contacts
    // the lower bounds give 20 and 25. The city cap is half the 600 names, 300, so fill never
    // indexes past the shuffled name list.
    c.cities = std::clamp(contacts / 4, 20, int(std::size(kCityStart) * std::size(kCityEnd)) / 2);
    c.states = int(std::size(kStates));
    c.postalCodes = std::clamp(contacts / 3, 25, 600);
    c.categories = int(std::size(kCategories));
    return c;
}

Counts fill(store::Database &db, int contacts)
{
    using store::TableDataset;
    Counts counts = plannedCounts(contacts);
    // The seed depends only on the contact count, so `--sample 100` always yields the same data,
    // while a different count gives a different sequence.
    Random r(0x5EED0000ull + std::uint64_t(contacts));

    // Keys from a clock that starts at a fixed moment and moves on a little
    // more than a second per key, so every key is a real, distinct RecordId
    // and keys ascend in the order the rows are made.
    struct SteppingClock : Clock {
        QDateTime moment{QDate(2024, 1, 8), QTime(8, 30, 0, 0)};
        QDateTime now() override
        {
            // The moment is advanced before it is returned, so the first key's time is already
            // 1010 ms past the start.
            moment = moment.addMSecs(1010);
            return moment;
        }
    } clock;
    store::RecordIdGenerator &gen = store::recordIdGenerator();
    // Resetting before any key is made keeps earlier keys from affecting these; ResetKeys resets
    // again on every exit, including when an exception propagates.
    gen.reset();
    const ScopedClock installed(clock);
    // Destroyed before `installed`, in reverse order of declaration, so the reset happens while
    // the stepping clock is still in place.
    struct ResetKeys {
        store::RecordIdGenerator &gen;
        ~ResetKeys() { gen.reset(); }
    } resetKeys{gen};

    // The captured pointer is to a string literal, so it stays valid for as long as each dataset's
    // handler lives.
    auto keyed = [](const char *key) {
        return [key](TableDataset &t) { t.setFieldText(QLatin1String(key), store::NewRecordId()); };
    };
    TableDataset city(db), state(db), postal(db), category(db), contact(db), note(db);
    city.setTableName(QStringLiteral("city"));
    state.setTableName(QStringLiteral("state"));
    postal.setTableName(QStringLiteral("postal"));
    category.setTableName(QStringLiteral("category"));
    contact.setTableName(QStringLiteral("contact"));
    note.setTableName(QStringLiteral("note"));
    city.onNewRecord = keyed("CityID");
    state.onNewRecord = keyed("StateID");
    postal.onNewRecord = keyed("PostalID");
    category.onNewRecord = keyed("CategoryID");
    contact.onNewRecord = keyed("ContactID");
    note.onNewRecord = keyed("NoteID");
    // Every table is opened before the transaction starts, so only the inserts below fall inside
    // it.
    for (TableDataset *t : {&city, &state, &postal, &category, &contact, &note})
        t->open();

    db.startTransaction();
    try {
        std::vector<QString> cityNames;
        for (const char *a : kCityStart)
            for (const char *b : kCityEnd)
                cityNames.push_back(QLatin1String(a) + QLatin1String(b));
        // A Fisher–Yates shuffle driven by r; the cities actually written are the first
        // counts.cities names of the shuffled list.
        for (std::size_t i = cityNames.size(); i > 1; --i)
            std::swap(cityNames[i - 1], cityNames[std::size_t(r.below(int(i)))]);

        std::vector<QString> cityIds, stateIds, postalIds, categoryIds;
        for (int i = 0; i < counts.cities; ++i)
            cityIds.push_back(addRow(city, [&](TableDataset &t) {
                t.setFieldText(QStringLiteral("City"), cityNames[std::size_t(i)]);
            }));
        for (const char *s : kStates)
            stateIds.push_back(
                addRow(state, [&](TableDataset &t) { t.setFieldText(QStringLiteral("State"), QLatin1String(s)); }));
        // The five-digit base is 10000 plus (i × 7919) mod 89999, so it always lies between 10000
        // and 99998: i = 1 gives 17919, and i = 12 gives 95028 mod 89999 = 5029, which becomes
        // 15029.
        for (int i = 0; i < counts.postalCodes; ++i) {
            // Mostly five digits, some ZIP+4.
            QString code = QStringLiteral("%1").arg(10000 + (i * 7919) % 89999, 5, 10, QLatin1Char('0'));
            if (r.chance(15))
                code += QStringLiteral("-%1").arg(r.below(10000), 4, 10, QLatin1Char('0'));
            postalIds.push_back(
                addRow(postal, [&](TableDataset &t) { t.setFieldText(QStringLiteral("PostalCode"), code); }));
        }
        for (const char *c : kCategories)
            categoryIds.push_back(addRow(category, [&](TableDataset &t) {
                t.setFieldText(QStringLiteral("Category"), QLatin1String(c));
            }));

        // Some contacts point at nothing, as after a lookup entry is deleted
        // or never chosen.
        auto ref = [&r](const std::vector<QString> &ids, int emptyPercent) {
            // One draw decides whether the reference is left empty, and a second draw, only when
            // it is not, picks the row; the lists are never empty, since every count is at least
            // 12.
            return r.chance(emptyPercent) ? QString() : ids[std::size_t(r.below(int(ids.size())))];
        };
        const QDate firstNoteDay(2019, 1, 1);
        for (int i = 0; i < contacts; ++i) {
            const QString first = QLatin1String(r.pick(kFirst));
            const QString last = QLatin1String(r.pick(kLast));
            // Each random pick in its own statement, so the sequence does not
            // depend on the compiler's order of evaluating arguments.
            const int kind = r.below(8);
            const QString firm = QLatin1String(r.pick(kFirmWords));
            const QString trade = QLatin1String(r.pick(kTrades));
            const QString end = QLatin1String(r.pick(kFirmEnds));
            QString business;
            switch (kind) {
            case 0:
            case 1:
                business = last + u' ' + trade;
                break;
            case 2:
                business = firm + u' ' + trade + u' ' + end;
                break;
            case 3:
                business = last + u' ' + end;
                break;
            case 4:
                business = firm + u' ' + trade;
                break;
            default:
                break; // a private person
            }
            // House numbers run from 1 to 9899.
            const int number = 1 + r.below(9899);
            const QString street = QLatin1String(r.pick(kStreets));
            const QString streetType = QLatin1String(r.pick(kStreetTypes));
            // The contact's key is kept so that its notes can point back to it.
            const QString contactId = addRow(contact, [&](TableDataset &t) {
                t.setFieldText(QStringLiteral("BusinessName"), business);
                t.setFieldText(QStringLiteral("FirstName"), first);
                t.setFieldText(QStringLiteral("LastName"), last);
                t.setFieldText(QStringLiteral("Address1"),
                               QStringLiteral("%1 %2 %3").arg(number).arg(street, streetType));
                if (r.chance(15)) {
                    const QString unit = QLatin1String(r.pick(kUnits));
                    t.setFieldText(QStringLiteral("Address2"), QStringLiteral("%1 %2").arg(unit).arg(1 + r.below(400)));
                }
                // The percentages give the share of contacts that are left without the reference:
                // 3% have no city, and 8% have no category.
                t.setFieldText(QStringLiteral("CityID"), ref(cityIds, 3));
                t.setFieldText(QStringLiteral("StateID"), ref(stateIds, 3));
                t.setFieldText(QStringLiteral("PostalID"), ref(postalIds, 4));
                t.setFieldText(QStringLiteral("CategoryID"), ref(categoryIds, 8));
                if (r.chance(70))
                    t.setFieldText(QStringLiteral("Home"), phone(r));
                // Work, Fax and Web are set only for contacts that have a business name.
                if (!business.isEmpty() && r.chance(80))
                    t.setFieldText(QStringLiteral("Work"), phone(r));
                if (r.chance(75))
                    t.setFieldText(QStringLiteral("Cell"), phone(r));
                if (r.chance(4))
                    t.setFieldText(QStringLiteral("Pager"), phone(r));
                if (!business.isEmpty() && r.chance(30))
                    t.setFieldText(QStringLiteral("Fax"), phone(r));
                // A business gets its own host from its name, cut to 16 characters before
                // ".example.com"; a private person gets one of the shared mail hosts.
                const QString host = business.isEmpty() ? QLatin1String(r.pick(kMailHosts))
                                                        : slug(business).left(16) + QStringLiteral(".example.com");
                if (r.chance(85))
                    t.setFieldText(QStringLiteral("Email"), (slug(first) + u'.' + slug(last)).left(19) + u'@' + host);
                if (!business.isEmpty() && r.chance(60))
                    t.setFieldText(QStringLiteral("Web"), QStringLiteral("www.") + host);
            });
            // One contact in five gets notes, from one to three of them; each note is counted
            // here, since the planned counts do not include notes.
            if (r.chance(20)) {
                const int notes = 1 + r.below(3);
                for (int k = 0; k < notes; ++k) {
                    addRow(note, [&](TableDataset &t) {
                        t.setFieldText(QStringLiteral("ContactID"), contactId);
                        // Days 0 to 2189 after firstNoteDay, which is about six years.
                        t.setFieldDate(QStringLiteral("NoteDate"), firstNoteDay.addDays(r.below(6 * 365)));
                        t.setFieldText(QStringLiteral("Description"), QLatin1String(r.pick(kNoteTitles)));
                        t.setFieldText(QStringLiteral("Note"), richText(r));
                    });
                    ++counts.notes;
                }
            }
        }
        // Nothing is committed until every row has been written, so a failure part-way leaves the
        // tables as they were before fill.
        db.commit();
    } catch (...) {
        // The check guards against calling rollback when no transaction is open any more.
        if (db.inTransaction())
            db.rollback();
        throw;
    }
    return counts;
}

} // namespace sample
