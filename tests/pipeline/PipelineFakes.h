/*
 * Stands in for what the binary pipeline talks to: the current article, the post info window, the
 * main window and the host of the scan. A test fills in the public fields that an article or host
 * answers with, runs the pipeline, then reads what the calls left behind. Labels and post info
 * texts keep just their last value, while the error box and the host's lists keep each entry in
 * order. Nothing resets itself, so a test of several steps compares values before and after a
 * step.
 */
#pragma once

#include "pipeline/BinaryPipeline.h"

#include "engine/NewsClient.h"

#include <QHash>
#include <QList>

#include <set>

// The current article as the NNTP client would hold it.
class FakeArticleSource final : public ArticleSource {
public:
    int HeaderCount() const override { return static_cast<int>(headerLines.size()); }
    QString HeaderLine(int index) const override { return serverText(headerLines.at(index)); }
    const QByteArray& HeaderText() const override {
        // Built anew at each call from headerLines, so a reference from an earlier call shows the
        // new text. With no header lines the result is a lone CR LF.
        m_headerText = headerLines.join("\r\n") + "\r\n";
        return m_headerText;
    }
    QString SubjectHeader() const override { return header("Subject: "); }
    QString FromHeader() const override { return header("From: "); }
    QString NewsgroupsHeader() const override { return header("Newsgroups: "); }
    const QByteArray& ArticleText() const override { return text; }

    QList<QByteArray> headerLines;
    QByteArray text;

private:
    // Gives the first line with this prefix, case and the space after the colon included; without
    // one the result is a null string.
    QString header(const QByteArray& prefix) const {
        for (const QByteArray& line : headerLines) {
            if (line.startsWith(prefix))
                return serverText(line.mid(prefix.size()));
        }
        return {};
    }
    mutable QByteArray m_headerText;
};

class FakePostInfo final : public PostInfoView {
public:
    void setSubject(const QString& text) override { subject = text; }
    void setFrom(const QString& text) override { from = text; }
    void setOther(const QString& text) override { other = text; }
    QString subject = QStringLiteral("none"), from = QStringLiteral("none"), other = QStringLiteral("none");
};

// The main window as the pipeline sees it: every text it would show.
class FakePipelineView final : public PipelineView {
public:
    void setLabel(PipelineLabel label, const QString& text) override { labels[label] = text; }
    void setLastFileToolTip(const QString& text) override { lastFileToolTip = text; }
    void showErrBox(const QString& message) override { errBox.append(message); }
    // An opened window wins over the plain record, and with neither the pipeline gets null, as
    // when no post info window is loaded.
    PostInfoView* postInfo() override { return window ? window : postInfoLoaded ? &info : nullptr; }

    QString label(PipelineLabel l) const { return labels.value(l); }

    QHash<PipelineLabel, QString> labels;
    QString lastFileToolTip;
    QStringList errBox;
    bool postInfoLoaded = false;
    FakePostInfo info;
    PostInfoView* window = nullptr; // a real PostInfo window, when a test opens one
};

class FakeHost final : public PipelineHost {
public:
    const ArticleSource& article() const override { return current; }
    void disconnectGracefully() override { ++disconnects; }
    void keepPositions() override { positionsKept = true; }
    const QString& groupSaveDir() const override { return saveDir; }
    std::int64_t currentArticleNo() const override { return articleNo; }
    void countGroupFile() override { ++groupFiles; }
    void requestExpiry() override { expiryDue = true; }
    // A multiset, since one article can be held more than once: article 7 held twice needs two
    // releases before it is gone.
    PostScan::HeldArticle holdCurrentArticle() override {
        held.insert(articleNo);
        return {1, articleNo};
    }
    void releaseArticle(const PostScan::HeldArticle& article) override {
        // Erasing by iterator takes away one hold; erasing by value would drop all holds of that
        // article and hide a release too few.
        if (const auto found = held.find(article.article); found != held.end())
            held.erase(found);
        else
            ++strayReleases;
    }
    void partsLeft(int left) override { partsLeftShown << left; }
    void fileSaved(const QString& name, const QString& /*path*/) override { filesSaved << name; }
    void partStored(const QString& file, int partNo, int partTotal, qint64 /*bytes*/) override {
        partsStored << QStringLiteral("%1 %2/%3").arg(file).arg(partNo).arg(partTotal);
    }
    FakeArticleSource current;
    QList<int> partsLeftShown; // parts still to get, as each check told them
    QStringList filesSaved;
    QStringList partsStored;          // "file partNo/partTotal"
    std::multiset<std::int64_t> held; // articles whose files are under way, or failed
    int strayReleases = 0;            // releases of articles not held
    int disconnects = 0;
    bool positionsKept = false;
    QString saveDir;
    std::int64_t articleNo = 0;
    int groupFiles = 0;
    bool expiryDue = false;
};
