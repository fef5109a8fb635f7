#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// The sample posts of the demo: pictures drawn here, posted the ways today's
// and yesterday's posters do it (single-part uuencode and MIME Base64,
// multi-part yEnc and uuencode), with text articles and a cross-post.
namespace DemoCorpus {

inline const QString kLandscapes = QStringLiteral("demo.pictures.landscapes");
inline const QString kSkies = QStringLiteral("demo.pictures.skies");

struct Article {
    QByteArray newsgroups; // the Newsgroups header: one group, or several for a cross-post
    QByteArray subject;
    QByteArray body;
    QList<QByteArray> headers = {}; // further header lines (MIME)
};

// A file a scan must save, once, into one of the groups' folders.
struct SampleFile {
    QString name;
    QByteArray bytes;
};

QList<SampleFile> files();
QList<Article> articles();

} // namespace DemoCorpus
