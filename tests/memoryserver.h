#pragma once
// An address book server held in memory, for tests of the sync run. It keeps
// cards by href with ETags and a change log for sync tokens, can be changed
// "as a phone would" (another client writing the same address book), and can
// be told to fail a request or to have a card changed just before a request.
#include "sync/server.h"

#include <QMap>
#include <QRegularExpression>
#include <functional>

class MemoryServer : public cardsync::AddressBookServer {
public:
    struct Stored {
        QByteArray data;
        QString etag;
        int version = 0; // of the last change
    };

    QMap<QString, Stored> cards;   // by href
    QMap<QString, int> tombstones; // href -> version of its deletion
    int version = 0;
    bool tokens = true; // offers sync-collection; else a complete listing every time
    QStringList log;    // "changes", "fetch <href>...", "create <href>", "update <href>", "remove <href>"

    // Called with each request's log entry before it is carried out; may
    // throw (a failed request) or change cards as a phone would.
    std::function<void(const QString &request)> before;
    // Called after a request was carried out, before its answer is given; a
    // throw here is an answer lost on the way (the server did it).
    std::function<void(const QString &request)> after;

    // Another client's changes.
    QString phonePut(const QString &href, const QByteArray &data)
    {
        Stored &s = cards[href];
        s.data = data;
        s.etag = QStringLiteral("\"e%1\"").arg(++version);
        s.version = version;
        tombstones.remove(href);
        return s.etag;
    }
    void phoneDelete(const QString &href)
    {
        if (cards.remove(href))
            tombstones.insert(href, ++version);
    }
    // Replaces the line that starts with `start` (or adds `line` before END).
    void phoneEdit(const QString &href, const QByteArray &start, const QByteArray &line)
    {
        QByteArray data = cards.value(href).data;
        QList<QByteArray> lines = data.split('\n');
        bool replaced = false;
        for (QByteArray &l : lines) {
            if (!start.isEmpty() && l.startsWith(start)) {
                l = line + '\r';
                replaced = true;
                break;
            }
        }
        if (!replaced) {
            for (qsizetype i = 0; i < lines.size(); ++i)
                if (lines[i].startsWith("END:VCARD")) {
                    lines.insert(i, line + '\r');
                    break;
                }
        }
        phonePut(href, lines.join('\n'));
    }
    // The one card whose text holds `text`, or an empty href.
    QString hrefOf(const QByteArray &text) const
    {
        for (auto it = cards.cbegin(); it != cards.cend(); ++it)
            if (it->data.contains(text))
                return it.key();
        return {};
    }

    cardsync::Changes changesSince(const QString &token) override
    {
        request(QStringLiteral("changes"));
        cardsync::Changes c;
        bool ok = false;
        const int since = token.toInt(&ok);
        c.complete = !tokens || !ok || since > version;
        for (auto it = cards.cbegin(); it != cards.cend(); ++it)
            if (c.complete || it->version > since)
                c.changed.append({it.key(), it->etag});
        if (!c.complete)
            for (auto it = tombstones.cbegin(); it != tombstones.cend(); ++it)
                if (it.value() > since)
                    c.deleted.append(it.key());
        c.token = tokens ? QString::number(version) : QString();
        answered(QStringLiteral("changes"));
        return c;
    }

    cardsync::Fetched fetch(const QStringList &hrefs) override
    {
        const QString r = QStringLiteral("fetch ") + hrefs.join(u' ');
        request(r);
        cardsync::Fetched f;
        for (const QString &h : hrefs) {
            if (cards.contains(h))
                f.cards.append({h, cards[h].etag, cards[h].data});
            else
                f.failed.append({h, QStringLiteral("not found")});
        }
        answered(r);
        return f;
    }

    QString hrefForNewCard(const QString &uid) const override
    {
        QString safe = uid;
        safe.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9._-]")), QStringLiteral("_"));
        return QStringLiteral("/ab/") + safe + QStringLiteral(".vcf");
    }

    QString create(const QString &href, const QByteArray &card) override
    {
        const QString r = QStringLiteral("create ") + href;
        request(r);
        if (cards.contains(href))
            throw cardsync::SyncError(cardsync::SyncError::Precondition, QStringLiteral("412"));
        const QString etag = phonePut(href, card);
        answered(r);
        return etag;
    }

    QString update(const QString &href, const QByteArray &card, const QString &etag) override
    {
        const QString r = QStringLiteral("update ") + href;
        request(r);
        if (!cards.contains(href) || cards[href].etag != etag)
            throw cardsync::SyncError(cardsync::SyncError::Precondition, QStringLiteral("412"));
        const QString e = phonePut(href, card);
        answered(r);
        return e;
    }

    void remove(const QString &href, const QString &etag) override
    {
        const QString r = QStringLiteral("remove ") + href;
        request(r);
        if (cards.contains(href) && cards[href].etag != etag)
            throw cardsync::SyncError(cardsync::SyncError::Precondition, QStringLiteral("412"));
        phoneDelete(href);
        answered(r);
    }

    void cancel() override { cancelled = true; }
    bool cancelled = false;

private:
    void request(const QString &r)
    {
        log.append(r);
        if (before)
            before(r);
    }
    void answered(const QString &r)
    {
        if (after)
            after(r);
    }
};
