#include "core/Clock.h"

#include <QTest>
#include <QTimeZone>

class TestClock final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void fixedTimeZoneReadsTheSameLocalTime();
};

// Fixing the zone changes nothing that the program or Qt read from it: the
// system zone's name and the local offset at instants in winter and summer.
void TestClock::fixedTimeZoneReadsTheSameLocalTime() {
    qunsetenv("TZ");
    const QList<QDateTime> instants{QDateTime(QDate(2026, 1, 15), QTime(12, 0), Qt::UTC),
                                    QDateTime(QDate(2026, 7, 15), QTime(12, 0), Qt::UTC)};
    const QByteArray zone = QTimeZone::systemTimeZoneId();
    QList<int> offsets;
    for (const QDateTime& instant : instants)
        offsets.append(instant.toLocalTime().offsetFromUtc());

    SystemClock::fixTimeZone();
    QCOMPARE(qgetenv("TZ"), QByteArray(":/etc/localtime"));
    QCOMPARE(QTimeZone::systemTimeZoneId(), zone);
    for (qsizetype i = 0; i < instants.size(); ++i)
        QCOMPARE(instants[i].toLocalTime().offsetFromUtc(), offsets[i]);

    // A zone the user chose is theirs.
    qputenv("TZ", "Pacific/Auckland");
    SystemClock::fixTimeZone();
    QCOMPARE(qgetenv("TZ"), QByteArray("Pacific/Auckland"));
}

QTEST_GUILESS_MAIN(TestClock)
#include "tst_clock.moc"
