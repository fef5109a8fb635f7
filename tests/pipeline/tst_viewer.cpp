/*
 * Drives the pipeline through a PipelineFixture and checks what reaches the viewer side. The
 * pipeline tests each build a fixture of their own, so no state passes between them: they set what
 * the pipeline reads (the decoder's AttachmentPath, the host's header lines, the view's
 * postInfoLoaded), make the call, then compare what was recorded, shown or left in the save
 * directory. The picture check and the megabyte text are also tested by direct calls.
 */
#include "PipelineFixture.h"
#include "SampleEncoders.h"

#include <QTest>

namespace {
// Replaces whatever the path held. A failed check returns from this helper only: the test is
// marked failed, but its caller runs on.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

// What the pipeline asks its LastFileView to show: "part", "movie", or
// "picture" and the file's name.
class RecordedShown final : public LastFileView {
public:
    // Only a picture's path is recorded, cut to its file name, so the expected texts need not know
    // the save directory.
    void ShowLastFile(Shown shown, const QString& path) override {
        switch (shown) {
        case Shown::Part:
            told << QStringLiteral("part");
            break;
        case Shown::Movie:
            told << QStringLiteral("movie");
            break;
        case Shown::Picture:
            told << QStringLiteral("picture ") + QFileInfo(path).fileName();
            break;
        }
    }
    QStringList told;
};
} // namespace

// The pipeline's side of the viewer: what it asks to be shown, the pictures
// it checks when nothing shows them, and the article info.
class TestViewer : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void lastFileOfEachKind_data();
    void lastFileOfEachKind();
    void withoutAViewMalformedPicturesAreRemoved();
    void fileReplacedAfterItsReadingIsKnown();
    void postInfo();
    void postInfoWithEmptySubject();
    void megabytes_data();
    void megabytes();
};

void TestViewer::lastFileOfEachKind_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("told");
    QTest::newRow("a part") << QStringLiteral("Part") << QStringLiteral("x.jpg") << QStringLiteral("part");
    QTest::newRow("a movie") << QStringLiteral("Movie") << QStringLiteral("trip.mp4")
                             << QStringLiteral("movie");
    QTest::newRow("a picture") << QStringLiteral("File") << QStringLiteral("sunset.jpg")
                               << QStringLiteral("picture sunset.jpg");
    // The name is that of a picture, so the kind alone must keep it from being shown. The empty
    // text stands for no request at all.
    QTest::newRow("a kind of its own")
        << QStringLiteral("Other") << QStringLiteral("sunset.jpg") << QString();
    // Even when handed over as a file to show, a movie gets the movie sign;
    // loaded as a picture it would be found none and removed.
    for (const char* name : {"trip.mp4", "show.mkv", "clip.M4V", "loop.webm", "old.avi", "old.mpeg"})
        QTest::addRow("a file named %s", name)
            << QStringLiteral("File") << QString::fromLatin1(name) << QStringLiteral("movie");
}

void TestViewer::lastFileOfEachKind() {
    QFETCH(QString, kind);
    QFETCH(QString, name);
    QFETCH(QString, told);
    PipelineFixture f;
    RecordedShown shown;
    f.pipeline->setLastFileView(&shown);
    // No file is made at this path: the view records the request without opening anything.
    f.decoder.AttachmentPath = f.saveDir + name;
    f.pipeline->ShowLastFile(kind);
    // The whole list is compared, so a second request for the same file fails too.
    QCOMPARE(shown.told, told.isEmpty() ? QStringList() : QStringList{told});
}

// The headless scanner shows nothing, and a saved file that is no picture
// goes all the same; a movie is never read as a picture.
void TestViewer::withoutAViewMalformedPicturesAreRemoved() {
    PipelineFixture f;
    const QString movie = f.saveDir + QStringLiteral("trip.mp4");
    const QString picture = f.saveDir + QStringLiteral("sunset.jpg");
    const QString fake = f.saveDir + QStringLiteral("fake.jpg");
    // The length is given because the literal starts with a zero byte, which would otherwise end
    // it at once: 4 bytes and the 8 of "ftypmp42" make 12. The literal is split because the f
    // would be read as a further hex digit of \x18.
    writeFile(movie, QByteArray("\x00\x00\x00\x18"
                                "ftypmp42",
                                12) +
                         QByteArray(500, 'x'));
    writeFile(picture, sampleBytes(QStringLiteral("sunset.jpg")));
    writeFile(fake, "this is no JPEG");
    // The fake must come last: its disappearance is what tells the test that the two files before
    // it have had their turn. Put first, it could vanish while they were still waiting, and the
    // checks below would prove nothing.
    for (const QString& path : {movie, picture, fake}) {
        f.decoder.AttachmentPath = path;
        f.pipeline->ShowLastFile(QStringLiteral("File"));
    }
    QTRY_VERIFY(!QFile::exists(fake)); // checked after the others
    QVERIFY(QFile::exists(movie));
    QCOMPARE(fileBytes(picture), sampleBytes(QStringLiteral("sunset.jpg")));
}

void TestViewer::fileReplacedAfterItsReadingIsKnown() {
    PipelineFixture f;
    const QString path = f.saveDir + QStringLiteral("same.jpg");
    writeFile(path, "no picture");
    // The result belongs to the file as it was when read, so unchanged() holds here and stops
    // holding once the path is written again.
    const PictureCheck::Read read = PictureCheck::read(path, QSize(), nullptr, nullptr);
    QVERIFY(!read.picture);
    QVERIFY(read.unchanged());
    QImage small(10, 10, QImage::Format_RGB32);
    small.fill(Qt::blue);
    writeFile(path, SampleEncoders::jpeg(small, 85)); // a new file under the same name
    QVERIFY(!read.unchanged());
    // The old verdict, no picture, must not delete the good file that has since taken the name.
    QVERIFY(!PictureCheck::removeIfMalformed(read));
    QImage image;
    QSize natural;
    // With an empty QSize the picture comes back at its natural 10 by 10.
    const PictureCheck::Read again = PictureCheck::read(path, QSize(), &image, &natural);
    QVERIFY(again.picture);
    QCOMPARE(natural, QSize(10, 10));
    QCOMPARE(image.size(), QSize(10, 10));
    QVERIFY(QFile::exists(path));
}

void TestViewer::postInfo() {
    PipelineFixture f;
    // The second, lower-case subject line must neither replace x nor vanish: it ends up in other,
    // after Newsgroups, each line closed by \r\n.
    f.host.current.headerLines = {"Subject: x", "From: y", "Newsgroups: z", "subject: w"};
    f.pipeline->LoadPostInfo();
    QCOMPARE(f.view.info.subject, QStringLiteral("none")); // not loaded: untouched
    f.view.postInfoLoaded = true;
    f.pipeline->LoadPostInfo();
    QCOMPARE(f.view.info.subject, QStringLiteral("x"));
    QCOMPARE(f.view.info.from, QStringLiteral("y"));
    QCOMPARE(f.view.info.other, QStringLiteral("Newsgroups: z\r\nsubject: w\r\n"));
}

void TestViewer::postInfoWithEmptySubject() {
    PipelineFixture f;
    f.view.postInfoLoaded = true;
    // There is no Subject line at all. From is still read, but Newsgroups, which postInfo finds in
    // other, is expected to be left out.
    f.host.current.headerLines = {"From: y", "Newsgroups: z"};
    f.pipeline->LoadPostInfo();
    QCOMPARE(f.view.info.subject, QString());
    QCOMPARE(f.view.info.from, QStringLiteral("y"));
    QCOMPARE(f.view.info.other, QString());
}

void TestViewer::megabytes_data() {
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("text");
    // Below one megabyte no zero stands before the point: 524288 / 1048576 gives .50, and 100
    // bytes round down to .00.
    QTest::newRow("tiny") << qint64(100) << QStringLiteral(".00");
    QTest::newRow("half") << qint64(524288) << QStringLiteral(".50");
    QTest::newRow("one") << qint64(1048576) << QStringLiteral("1.00");
    // The qint64 comes first so that the product, 3221225472, is not worked out in int, which it
    // would overflow.
    QTest::newRow("past 2 GiB") << qint64(3) * 1024 * 1024 * 1024 << QStringLiteral("3072.00");
}

void TestViewer::megabytes() {
    QFETCH(qint64, bytes);
    QFETCH(QString, text);
    QCOMPARE(megabytesText(bytes), text);
}

QTEST_MAIN(TestViewer)
#include "tst_viewer.moc"
