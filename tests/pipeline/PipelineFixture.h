#pragma once

#include "PipelineFakes.h"

#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSqlQuery>

#include <memory>

#include <sys/mount.h>

inline QByteArray sampleBytes(const QString& name) {
    QFile file(QStringLiteral(GRABWELL_TEST_DATA "/") + name);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing sample %s", qPrintable(name));
    return file.readAll();
}

inline QByteArray fileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

inline QStringList filesIn(const QString& dir) {
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                               QDir::Name);
}

// A pipeline over a real database and real directories: the parts directory
// and one save-to directory inside the test's program directory.
struct PipelineFixture {
    PipelineFixture()
        : context(env.context()) {
        context.AppSettings.PartsDir = env.programDir() + QStringLiteral("/Parts/");
        saveDir = env.programDir() + QStringLiteral("/alt.binaries.pictures/");
        QDir().mkpath(context.AppSettings.PartsDir);
        QDir().mkpath(saveDir);
        host.saveDir = saveDir;
        pipeline = std::make_unique<BinaryPipeline>(context, fields, view, host, decoder);
    }

    QString partsDir() const { return context.AppSettings.PartsDir; }

    // The article of one part has arrived: what GotArticle hands to StorePart,
    // with the join it may start finished. False when the part, or its
    // join, ended the scan run.
    bool partArrives(const QString& name, int partNo, int partTotal, const QByteArray& text,
                     const QString& kind) {
        host.current.text = text;
        fields.CurrentFile = name;
        fields.FileKind = kind;
        const int disconnects = host.disconnects;
        const bool goesOn = pipeline->StorePart(name, partNo, partTotal);
        pipeline->flushWrites();
        return goesOn && host.disconnects == disconnects;
    }

    // Columns of the Parts rows of a base name: TotalParts, PartsFound, Done, Extension.
    QStringList partsRows(const QString& baseName) {
        QSqlQuery q(context.AppDatabase);
        q.prepare(
            QStringLiteral("SELECT TotalParts, PartsFound, Done, Extension FROM Parts WHERE FileName = ?"));
        q.addBindValue(baseName);
        q.exec();
        QStringList rows;
        while (q.next())
            rows.append(QStringLiteral("%1 %2 %3 %4")
                            .arg(q.value(0).toString(), q.value(1).toString(), q.value(2).toString(),
                                 q.value(3).toString()));
        return rows;
    }

    TestEnvironment env;
    AppContext& context;
    QString saveDir;
    PipelineState fields;
    FakePipelineView view;
    FakeHost host;
    MailDecoder decoder;
    std::unique_ptr<BinaryPipeline> pipeline;
};

// A tmpfs of the given size mounted for the life of this object (root only),
// with further mount options such as "nr_inodes=8". Mounted by the system
// call rather than a mount process: no process is started, which the
// ThreadSanitizer build cannot follow.
class SmallDisk {
public:
    SmallDisk(const QString& path, const QString& size, const QString& options = QString())
        : m_path(path) {
        QDir().mkpath(path);
        const QString all =
            QStringLiteral("size=") + size + (options.isEmpty() ? QString() : QLatin1Char(',') + options);
        m_mounted = ::mount("tmpfs", QFile::encodeName(path).constData(), "tmpfs", 0,
                            all.toLatin1().constData()) == 0;
    }
    ~SmallDisk() {
        if (m_mounted)
            ::umount2(QFile::encodeName(m_path).constData(), 0);
    }
    bool mounted() const { return m_mounted; }

private:
    QString m_path;
    bool m_mounted = false;
};
