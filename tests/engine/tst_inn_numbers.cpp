// Article numbers and limits against a real INN: groups whose numbers start
// where the active file's marks say, a stored position past the group's
// end, and an article with a line past the limit. Rows INN cannot hold
// (numbers past 2^31) say so; the scripted server covers them
// (tst_faults, tst_scanengine).

#include "EngineRig.h"

#include "engine/NewsErrors.h"
#include "support/InnServer.h"

#include <QTest>

#include <map>

namespace {

constexpr int kWait = 30000;

// One group to create and fill. The expected numbers in numbersAndLimits_data() follow from these
// values, so the two must be changed together.
struct Group {
    const char* name;
    // The first post gets the number after the mark: 2147483644 with three posts gives 2147483645
    // to 2147483647, the last being the largest signed 32-bit value. With 0 no mark is set and
    // numbering starts at 1.
    qint64 mark; // the active file's high mark before innd starts
    int posts;
    int longLineAt; // 1-based post with a line of 1.5 MiB (0: none)
};

const Group kGroups[] = {
    {"alt.grabwell.top", 2147483644, 3, 0}, {"alt.grabwell.near", 2147483597, 3, 0},
    {"alt.grabwell.big", 3999999999, 5, 0}, {"alt.grabwell.renumbered", 0, 3, 0},
    {"alt.grabwell.longline", 0, 3, 2},
};

} // namespace

class TestInnNumbers final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase() { m_inn.reset(); }
    void numbersAndLimits_data();
    void numbersAndLimits();

private:
    std::unique_ptr<InnServer> m_inn;
    // Filled in initTestCase() and looked up by each row, so a refusal skips that group's row and
    // leaves the others running.
    std::map<QByteArray, QString> m_refused; // the group's posting refusal, if any
};

void TestInnNumbers::initTestCase() {
    const QString why = InnServer::unavailableReason();
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    m_inn = std::make_unique<InnServer>();
    QStringList names;
    for (const Group& group : kGroups) {
        names << QString::fromLatin1(group.name);
        if (group.mark > 0)
            m_inn->setLastArticle(QString::fromLatin1(group.name), group.mark);
    }
    const QString failed = m_inn->start(names);
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
    for (const Group& group : kGroups) {
        // Stops at the group's first refusal, since the row needs all of its posts.
        for (int n = 1; n <= group.posts && !m_refused.count(group.name); ++n) {
            // 3 << 19 is 1572864 bytes, or 1.5 MiB, in a single line, which is over the 1 MiB
            // named in the expected message. Posts count from 1, so a longLineAt of 0 matches
            // none.
            const QByteArray body = n == group.longLineAt ? QByteArray(3 << 19, 'w') + "\n"
                                                          : "Line of post " + QByteArray::number(n) + "\n";
            const QString refused =
                m_inn->post(group.name, QByteArray(group.name) + " post " + QByteArray::number(n), body);
            // Kept rather than failed on: a failure here would stop every row, including those
            // whose groups were filled.
            if (!refused.isEmpty())
                m_refused[group.name] = refused;
        }
    }
}

void TestInnNumbers::numbersAndLimits_data() {
    QTest::addColumn<QByteArray>("group");
    QTest::addColumn<qint64>("stored"); // -1: a new group
    // The articles that must arrive whole, in this order; one that is given up on is left out.
    QTest::addColumn<QList<qint64>>("fetched");
    // The number stored when the group is finished. It can pass an article that was not fetched:
    // in the long-line row article 2 is missing, yet the position reaches 3.
    QTest::addColumn<qint64>("position");
    // Text that the single reported message must contain; empty means that no message may appear.
    QTest::addColumn<QString>("errBox");
    QTest::newRow("group ending at 2147483647")
        << QByteArray("alt.grabwell.top") << qint64(-1) << QList<qint64>{2147483645, 2147483646, 2147483647}
        << qint64(2147483647) << QString();
    QTest::newRow("group ending at 2147483600")
        << QByteArray("alt.grabwell.near") << qint64(-1) << QList<qint64>{2147483598, 2147483599, 2147483600}
        << qint64(2147483600) << QString();
    // Named after the server's GROUP reply: count, first and last number. These numbers do not fit
    // a signed 32-bit integer, which is why the columns are qint64.
    QTest::newRow("211 5 4000000000 4000000004")
        << QByteArray("alt.grabwell.big") << qint64(-1)
        << QList<qint64>{4000000000, 4000000001, 4000000002, 4000000003, 4000000004} << qint64(4000000004)
        << QString();
    // The position has to go down here, from 500 to 3, after all three articles are fetched from 1
    // on.
    QTest::newRow("stored 500, server 1 to 3")
        << QByteArray("alt.grabwell.renumbered") << qint64(500) << QList<qint64>{1, 2, 3} << qint64(3)
        << QStringLiteral("The stored position of alt.grabwell.renumbered, article 500, is beyond the "
                          "server's last article, 3. The group was renumbered or the server has changed; it "
                          "is scanned again from its first article, 1.");
    QTest::newRow("a line of 1.5 MiB in article 2")
        << QByteArray("alt.grabwell.longline") << qint64(-1) << QList<qint64>{1, 3} << qint64(3)
        << QString::number(NewsError::ReplyTooLong) +
               QStringLiteral(" - Article 2 is longer than 64 MiB or has a line longer than 1 MiB; the "
                              "connection was closed");
}

// Each row scans its one group with every article fetched whole, until the
// group's end is stored and the group has been selected again.
void TestInnNumbers::numbersAndLimits() {
    QFETCH(QByteArray, group);
    QFETCH(qint64, stored);
    QFETCH(QList<qint64>, fetched);
    QFETCH(qint64, position);
    QFETCH(QString, errBox);
    if (m_refused.count(group))
        QSKIP(qPrintable(QStringLiteral("INN refused the posts (") + m_refused[group] +
                         QStringLiteral("); the scripted server's rows cover this case")));
    EngineRig rig;
    rig.view.server = m_inn->address();
    rig.app.AppSettings.NewsServer = rig.view.server;
    // A negative stored value becomes a null QVariant, which is a group without a position, as
    // distinct from one stored at 0.
    const int id = rig.addGroup(QString::fromLatin1(group), true, stored < 0 ? QVariant() : QVariant(stored));
    FetchingHandler& posts = rig.makeEngineWith<FetchingHandler>();
    ScanEngine& engine = *rig.engine;
    engine.Scan_Click();
    // Once its end is stored the group is left (and selected again).
    QVERIFY(waitUntil(
        [&] {
            // Runs on every poll, before the two conditions are looked at.
            rig.passWait();
            // The stored number alone is not enough, as it can be reached before the group is
            // left. The status text is searched for in the history because a later text may
            // already have replaced it.
            return rig.lastMessageID(id).toLongLong() == position &&
                   rig.view.history[ScanLabel::lbStatus2].contains(QStringLiteral("Not downloading."));
        },
        kWait));
    engine.cbStopNow_Click();
    QVERIFY(waitUntil([&] { return rig.context().State == SessionState::Idle; }));
    // An exact comparison, so articles fetched a second time after the group was selected again
    // would show up as extras.
    QCOMPARE(posts.articlesReceived, fetched);
    // Checked again after the stop, which must not move the position.
    QCOMPARE(rig.lastMessageID(id).toLongLong(), position);
    QVERIFY(rig.env.messages().informations.isEmpty());
    if (errBox.isEmpty())
        QCOMPARE(rig.view.errBox, QStringList());
    else
        QVERIFY2(rig.view.errBox.size() == 1 && rig.view.errBox.first().contains(errBox),
                 qPrintable(rig.view.errBox.join(QStringLiteral(" / "))));
    // Reached only when the checks above have passed, so the expected list printed here is also
    // what was received. The texts are built inside the call because qPrintable() pointers last
    // only until the end of the statement.
    qInfo("INN | %s | articles fetched: %s | position %lld | %s", QTest::currentDataTag(), qPrintable([&] {
              QStringList texts;
              for (const qint64 n : fetched)
                  texts << QString::number(n);
              return texts.join(QStringLiteral(", "));
          }()),
          position, errBox.isEmpty() ? "no message" : qPrintable(QString(errBox).replace(u'\n', u' ')));
}

QTEST_GUILESS_MAIN(TestInnNumbers)
#include "tst_inn_numbers.moc"
