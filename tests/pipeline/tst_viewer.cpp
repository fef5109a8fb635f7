#include "PipelineFixture.h"
#include "SampleEncoders.h"

#include "core/AppSettings.h"

#include <QTest>

namespace {
QByteArray jpegOfSize(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(30, 90, 160));
    return SampleEncoders::jpeg(image, 85);
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// What the viewer was given, in order: a sign's name or a picture's number
// (its width less 60).
QString shownSequence(const QList<QImage>& pictures) {
    QStringList shown;
    for (const QImage& image : pictures) {
        if (image == ViewerSign::broken())
            shown << QStringLiteral("broken");
        else if (image == ViewerSign::movie())
            shown << QStringLiteral("movie");
        else if (image == ViewerSign::part())
            shown << QStringLiteral("part");
        else
            shown << QString::number(image.width() - 60);
    }
    return shown.join(QLatin1Char(','));
}

// Shows one more picture, number 99, and waits until the viewer has it:
// results come in the order of the requests, so whatever the viewer had
// still to give for the files before it has come by then.
void showMarker(PipelineFixture& f) {
    const QString path = f.saveDir + QStringLiteral("marker.jpg");
    writeFile(path, jpegOfSize(60 + 99, 40));
    f.decoder.AttachmentPath = path;
    f.pipeline->ShowLastFile(QStringLiteral("File"));
    QTRY_VERIFY(!f.view.picturesSet.isEmpty() && f.view.picturesSet.last().width() == 60 + 99);
}
} // namespace

class TestViewer : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void sizePicture_data();
    void sizePicture();
    void savedPictureIsShownFitted();
    void todaysPicturesAreShown_data();
    void todaysPicturesAreShown();
    void movieIsNeverLoadedAsAPicture_data();
    void movieIsNeverLoadedAsAPicture();
    void fileThatIsNoPictureIsDeletedAndMarked();
    void burstShowsTheNewestAndPassesOverTheOthers_data();
    void burstShowsTheNewestAndPassesOverTheOthers();
    void largePictureIsReadNoWiderThanTheFrame();
    void fileReplacedAfterItsReadingIsKnown();
    void viewerOffKeepsPicHidden();
    void unknownKindLeavesThePicture();
    void aSignOnShowIsNotSetAgain();
    void menuTogglesAndStores();
    void lowerCaseNoCountsAsOn();
    void postInfo();
    void postInfoWithEmptySubject();
    void signsAreSmallAndDistinct();
    void megabytes_data();
    void megabytes();
};

void TestViewer::sizePicture_data() {
    QTest::addColumn<QSizeF>("natural");
    QTest::addColumn<QRectF>("geometry");
    QTest::addColumn<bool>("stretch");
    QTest::newRow("too high: cut to 244 x 183, centred across")
        << QSizeF(800, 600) << QRectF(10.5, 0, 244, 183) << true;
    QTest::newRow("small: natural size, centred both ways")
        << QSizeF(100, 50) << QRectF(82.5, 66.5, 100, 50) << false;
    QTest::newRow("wide: cut to 265 x 26.5, centred down")
        << QSizeF(1000, 100) << QRectF(0, 78.25, 265, 26.5) << true;
    QTest::newRow("exactly the frame") << QSizeF(265, 183) << QRectF(0, 0, 265, 183) << false;
    QTest::newRow("no picture") << QSizeF(0, 0) << QRectF(132.5, 91.5, 0, 0) << false;
}

void TestViewer::sizePicture() {
    QFETCH(QSizeF, natural);
    QFETCH(QRectF, geometry);
    QFETCH(bool, stretch);
    const PictureFit fit = fitPicture(natural, QSizeF(265, 183));
    QCOMPARE(fit.geometry, geometry);
    QCOMPARE(fit.stretch, stretch);
    // In twips, as the window system measures, the same fit scaled by 15.
    const PictureFit twips = fitPicture(natural * 15, QSizeF(265, 183) * 15);
    QCOMPARE(twips.geometry, QRectF(geometry.topLeft() * 15, geometry.size() * 15));
}

void TestViewer::savedPictureIsShownFitted() {
    PipelineFixture f;
    f.decoder.AttachmentPath = QStringLiteral(GRABWELL_TEST_DATA "/sunset.jpg");
    f.pipeline->ShowLastFile(QStringLiteral("File"));
    QTRY_COMPARE(f.view.picture.size(), QSize(200, 150)); // read off the window's thread
    QCOMPARE(f.view.pictureGeometry, QRectF(32.5, 16.5, 200, 150));
    QVERIFY(f.view.pictureVisible);
    QVERIFY(QFile::exists(f.decoder.AttachmentPath));
}

void TestViewer::todaysPicturesAreShown_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("format");
    QTest::newRow("png") << QStringLiteral("screen.png") << QByteArray("PNG");
    QTest::newRow("webp") << QStringLiteral("cat.webp") << QByteArray("WEBP");
    QTest::newRow("webp in capitals") << QStringLiteral("CAT.WEBP") << QByteArray("WEBP");
}

// PNG is Qt's own; WebP needs the image-format plugins (tools/packages.txt).
void TestViewer::todaysPicturesAreShown() {
    QFETCH(QString, name);
    QFETCH(QByteArray, format);
    PipelineFixture f;
    QImage image(120, 90, QImage::Format_RGB32);
    image.fill(qRgb(20, 120, 220));
    const QString path = f.saveDir + name;
    QVERIFY2(image.save(path, format.constData()), "no writer for the format: is the plugin installed?");
    f.decoder.AttachmentPath = path;
    f.pipeline->ShowLastFile(QStringLiteral("File"));
    QTRY_COMPARE(f.view.picture.size(), QSize(120, 90)); // read off the window's thread
    QCOMPARE(f.view.pictureGeometry, QRectF(72.5, 46.5, 120, 90));
    QVERIFY(f.view.pictureVisible);
    QVERIFY(QFile::exists(path));
}

void TestViewer::movieIsNeverLoadedAsAPicture_data() {
    QTest::addColumn<QString>("name");
    for (const char* name : {"trip.mp4", "show.mkv", "clip.M4V", "loop.webm", "old.avi", "old.mpeg"})
        QTest::newRow(name) << QString::fromLatin1(name);
}

// Even when handed over as a file to show, a movie gets the movie sign and
// stays on disk; loaded as a picture it would be found none and removed.
void TestViewer::movieIsNeverLoadedAsAPicture() {
    QFETCH(QString, name);
    PipelineFixture f;
    const QString path = f.saveDir + name;
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QByteArray("\x00\x00\x00\x18"
                          "ftypmp42",
                          12) +
               QByteArray(500, 'x'));
    file.close();
    f.decoder.AttachmentPath = path;
    f.pipeline->ShowLastFile(QStringLiteral("File"));
    QCOMPARE(f.view.picture, ViewerSign::movie());
    showMarker(f); // and nothing is read after it
    QCOMPARE(shownSequence(f.view.picturesSet), QStringLiteral("movie,99"));
    QVERIFY(QFile::exists(path));
}

void TestViewer::fileThatIsNoPictureIsDeletedAndMarked() {
    PipelineFixture f;
    f.context.AppSettings.ShowPics = false;
    const QString path = f.saveDir + QStringLiteral("fake.jpg");
    writeFile(path, "this is no JPEG");
    f.decoder.AttachmentPath = path;
    f.pipeline->ShowLastFile(QStringLiteral("File"));
    QTRY_COMPARE(f.view.picture, ViewerSign::broken());
    QVERIFY(f.view.pictureVisible);
    QCOMPARE(f.view.pictureGeometry, QRectF(116.5, 75.5, 32, 32));
    QVERIFY(!QFile::exists(path));
}

// Files saved faster than the viewer reads them: g a picture, b a file
// that is no picture, then maybe a sign. The first file is read at once,
// the newest next; the ones between are only checked.
void TestViewer::burstShowsTheNewestAndPassesOverTheOthers_data() {
    QTest::addColumn<QString>("files");
    QTest::addColumn<QString>("then");
    QTest::addColumn<QString>("shown");
    QTest::newRow("pictures") << QStringLiteral("gggggggg") << QString() << QStringLiteral("0,7");
    QTest::newRow("no pictures between") << QStringLiteral("gbgbbg") << QString() << QStringLiteral("0,5");
    QTest::newRow("the newest no picture")
        << QStringLiteral("gggb") << QString() << QStringLiteral("0,broken");
    QTest::newRow("the first no picture") << QStringLiteral("bgg") << QString() << QStringLiteral("broken,2");
    QTest::newRow("a movie after them")
        << QStringLiteral("gbg") << QStringLiteral("Movie") << QStringLiteral("movie");
    QTest::newRow("a part after them")
        << QStringLiteral("ggb") << QStringLiteral("Part") << QStringLiteral("part");
}

void TestViewer::burstShowsTheNewestAndPassesOverTheOthers() {
    QFETCH(QString, files);
    QFETCH(QString, then);
    QFETCH(QString, shown);
    PipelineFixture f;
    QStringList pictures, others;
    for (int i = 0; i < files.size(); ++i) {
        const QString path = f.saveDir + QStringLiteral("burst%1.jpg").arg(i);
        const bool picture = files[i] == QLatin1Char('g');
        writeFile(path, picture ? jpegOfSize(60 + i, 40 + i) : QByteArray("no picture at all"));
        (picture ? pictures : others).append(path);
        f.decoder.AttachmentPath = path;
        f.pipeline->ShowLastFile(QStringLiteral("File"));
    }
    if (!then.isEmpty())
        f.pipeline->ShowLastFile(then);
    QTRY_COMPARE(shownSequence(f.view.picturesSet), shown);
    // Every file that is no picture goes, shown or passed over; the pictures stay.
    for (const QString& path : others)
        QTRY_VERIFY2(!QFile::exists(path), qPrintable(path));
    showMarker(f); // nothing more comes
    QCOMPARE(shownSequence(f.view.picturesSet), shown + QStringLiteral(",99"));
    for (const QString& path : pictures)
        QVERIFY2(QFile::exists(path), qPrintable(path));
    QVERIFY(f.view.pictureVisible);
}

// Fitted by its own size, read at the size it is shown.
void TestViewer::largePictureIsReadNoWiderThanTheFrame() {
    PipelineFixture f;
    f.decoder.AttachmentPath = f.saveDir + QStringLiteral("large.jpg");
    writeFile(f.decoder.AttachmentPath, jpegOfSize(2400, 1800));
    f.pipeline->ShowLastFile(QStringLiteral("File"));
    QTRY_VERIFY(!f.view.picture.isNull());
    QCOMPARE(f.view.picture.size(), QSize(265, 198));
    QCOMPARE(f.view.pictureGeometry, QRectF(10.5, 0, 244, 183));
    QVERIFY(f.view.pictureStretch);
    // A taller frame fits the same picture larger, still within what was read.
    f.view.frame = QSizeF(265, 600);
    f.pipeline->Size_Picture();
    QCOMPARE(f.view.pictureGeometry, QRectF(0, 200.625, 265, 198.75));
}

void TestViewer::fileReplacedAfterItsReadingIsKnown() {
    PipelineFixture f;
    const QString path = f.saveDir + QStringLiteral("same.jpg");
    writeFile(path, "no picture");
    const PictureLoader::Read read = PictureLoader::readFile(path, 0, nullptr, nullptr);
    QVERIFY(!read.picture);
    QVERIFY(read.unchanged());
    writeFile(path, jpegOfSize(10, 10)); // a new file under the same name
    QVERIFY(!read.unchanged());
    QImage image;
    QSize natural;
    const PictureLoader::Read again = PictureLoader::readFile(path, 0, &image, &natural);
    QVERIFY(again.picture);
    QCOMPARE(natural, QSize(10, 10));
    QCOMPARE(image.size(), QSize(10, 10));
}

void TestViewer::viewerOffKeepsPicHidden() {
    PipelineFixture f;
    f.context.AppSettings.ShowPics = false;
    f.view.pictureVisible = true;
    f.pipeline->ShowLastFile(QStringLiteral("Part"));
    QCOMPARE(f.view.picture, ViewerSign::part());
    QVERIFY(!f.view.pictureVisible);
}

void TestViewer::unknownKindLeavesThePicture() {
    PipelineFixture f;
    f.pipeline->ShowLastFile(QStringLiteral("Movie"));
    f.pipeline->ShowLastFile(QStringLiteral("Other"));
    QCOMPARE(f.view.picture, ViewerSign::movie());
    QVERIFY(f.view.pictureVisible);
}

// The sign on show stays as it is for the next part, so that a part does
// not repaint the frame; once anything else was shown the sign is set again.
void TestViewer::aSignOnShowIsNotSetAgain() {
    PipelineFixture f;
    f.pipeline->ShowLastFile(QStringLiteral("Part"));
    f.pipeline->ShowLastFile(QStringLiteral("Part"));
    QCOMPARE(f.view.picturesSet.size(), 1);
    f.pipeline->ShowLastFile(QStringLiteral("Movie"));
    f.pipeline->ShowLastFile(QStringLiteral("Part"));
    QCOMPARE(f.view.picturesSet.size(), 3);
    f.pipeline->UpdateImageMenu(); // clears Pic
    f.pipeline->ShowLastFile(QStringLiteral("Part"));
    QCOMPARE(f.view.picturesSet.size(), 5);
    QCOMPARE(f.view.picture, ViewerSign::part());
    QVERIFY(f.view.pictureVisible);
}

void TestViewer::menuTogglesAndStores() {
    PipelineFixture f;
    f.pipeline->UpdateImageMenu();
    QCOMPARE(f.view.frameCaption, QStringLiteral("Last File Downloaded"));
    QCOMPARE(f.view.menuCaption, QStringLiteral("Image Viewer - On"));
    QVERIFY(f.view.menuChecked);
    QVERIFY(f.view.pictureVisible);

    f.pipeline->ShowLastFile(QStringLiteral("Movie"));
    f.pipeline->mnuPicsOn_Click();
    QCOMPARE(f.view.frameCaption, QStringLiteral("Last File Downloaded - (the picture viewer is off.)"));
    QCOMPARE(f.view.menuCaption, QStringLiteral("Image Viewer - Off"));
    QVERIFY(!f.view.menuChecked);
    QVERIFY(!f.view.pictureVisible);
    QVERIFY(f.view.picture.isNull());
    QCOMPARE(f.env.store().read(SettingsKey::ShowPics, QString()), QStringLiteral("No"));

    f.pipeline->mnuPicsOn_Click();
    QCOMPARE(f.view.menuCaption, QStringLiteral("Image Viewer - On"));
    QCOMPARE(f.env.store().read(SettingsKey::ShowPics, QString()), QStringLiteral("Yes"));
}

void TestViewer::lowerCaseNoCountsAsOn() {
    PipelineFixture f;
    f.env.store().write(SettingsKey::ShowPics, QStringLiteral("no"));
    f.context.AppSettings.ShowPics = SettingsRead::onUnlessNo(f.env.store(), SettingsKey::ShowPics);
    f.pipeline->UpdateImageMenu();
    QCOMPARE(f.view.menuCaption, QStringLiteral("Image Viewer - On"));
}

void TestViewer::postInfo() {
    PipelineFixture f;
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
    f.host.current.headerLines = {"From: y", "Newsgroups: z"};
    f.pipeline->LoadPostInfo();
    QCOMPARE(f.view.info.subject, QString());
    QCOMPARE(f.view.info.from, QStringLiteral("y"));
    QCOMPARE(f.view.info.other, QString());
}

void TestViewer::signsAreSmallAndDistinct() {
    const QList<QImage> signs{ViewerSign::part(), ViewerSign::movie(), ViewerSign::broken()};
    for (const QImage& sign : signs) {
        QCOMPARE(sign.size(), QSize(32, 32));
        QCOMPARE(sign.colorCount(), 16);
    }
    QVERIFY(signs[0] != signs[1] && signs[1] != signs[2] && signs[0] != signs[2]);
    // The prohibition sign is red on its ring and on its bar.
    QCOMPARE(signs[2].pixelColor(16, 16), QColor(255, 0, 0));
    QCOMPARE(signs[2].pixelColor(16, 4), QColor(255, 0, 0));
    QCOMPARE(signs[2].pixelColor(16, 10), QColor(255, 255, 255));
}

void TestViewer::megabytes_data() {
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("tiny") << qint64(100) << QStringLiteral(".00");
    QTest::newRow("half") << qint64(524288) << QStringLiteral(".50");
    QTest::newRow("one") << qint64(1048576) << QStringLiteral("1.00");
    QTest::newRow("past 2 GiB") << qint64(3) * 1024 * 1024 * 1024 << QStringLiteral("3072.00");
}

void TestViewer::megabytes() {
    QFETCH(qint64, bytes);
    QFETCH(QString, text);
    QCOMPARE(megabytesText(bytes), text);
}

QTEST_MAIN(TestViewer)
#include "tst_viewer.moc"
