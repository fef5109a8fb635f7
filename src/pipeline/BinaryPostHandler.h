#pragma once

#include "pipeline/BinaryPipeline.h"
#include "pipeline/FlushGroup.h"
#include "pipeline/GroupFilter.h"

#include "engine/PostHandler.h"

#include <map>

// The binary post pipeline as the scanning engine's post handler: GotHeader
// decides from the subject whether an article is fetched, GotArticle decodes
// a single-part file or stores a part, and the daily expiry of stale parts
// runs between two articles. Made after the engine it handles posts for, it
// attaches itself to it and detaches when it goes; a ScanRun (the window's
// or the headless scanner's) owns one, and its owner implements PipelineView.
class BinaryPostHandler final : public PostHandler {
public:
    BinaryPostHandler(AppContext& app, PostScan& scan, PipelineView& pipelineView);
    ~BinaryPostHandler() override;
    BinaryPostHandler(const BinaryPostHandler&) = delete;
    BinaryPostHandler& operator=(const BinaryPostHandler&) = delete;

    BinaryPipeline& pipeline() { return m_pipeline; }
    PipelineState& fields() { return m_fields; }

    // The ExpirePartsTimer tick (60000 ms) and the pass ShutDown runs.
    void ExpirePartsTimer_Timer() { m_pipeline.ExpirePartsTimer_Timer(); }
    void ExpireParts() { m_pipeline.ExpireParts(); }

    // PostHandler
    void GotHeader() override;
    void GotArticle() override;
    void ExpireStaleParts() override;
    bool probablyFetched(const QByteArray& overviewLine) override;
    void flushWrites() override;
    void flushWaiting() override;

    // Where the files written wait for the disk, and the database's writes
    // about them with them.
    FlushGroup& flushes() { return m_flushes; }

private:
    // The group's own filters on an overview line, for probablyFetched.
    bool overviewPassesGroupFilters(const QByteArray& overviewLine, const QString& subject);
    // The files and parts probablyFetched said yes to, with the article
    // number of each; forgotten when this many are kept.
    static constexpr size_t kReadAheadFilesKept = 4096;
    std::map<QString, QByteArray> m_readAheadFiles;

    // The live client's current article, whichever instance is live.
    class ClientArticle final : public ArticleSource {
    public:
        explicit ClientArticle(const PostScan& scan)
            : m_scan(scan) {}
        int HeaderCount() const override;
        QString HeaderLine(int index) const override;
        const QByteArray& HeaderText() const override;
        QString SubjectHeader() const override;
        QString FromHeader() const override;
        QString NewsgroupsHeader() const override;
        const QByteArray& ArticleText() const override;

    private:
        const PostScan& m_scan;
    };

    class Host final : public PipelineHost {
    public:
        explicit Host(PostScan& scan)
            : m_scan(scan)
            , m_article(scan) {}
        const ArticleSource& article() const override { return m_article; }
        void disconnectGracefully() override { m_scan.failRun(); }
        void keepPositions() override { m_scan.keepPositions(); }
        const QString& groupSaveDir() const override { return m_scan.groupSaveDir(); }
        std::int64_t currentArticleNo() const override { return m_scan.currentArticleNo(); }
        void countGroupFile() override { m_scan.countGroupFiles(1); }
        void requestExpiry() override { m_scan.requestExpiry(); }
        PostScan::HeldArticle holdCurrentArticle() override { return m_scan.holdCurrentArticle(); }
        void releaseArticle(const PostScan::HeldArticle& held) override { m_scan.releaseArticle(held); }
        void partsLeft(int left) override { m_scan.partsLeft(left); }
        void fileSaved(const QString& name, const QString& path) override { m_scan.fileSaved(name, path); }
        void partStored(const QString& file, int partNo, int partTotal, qint64 bytes) override {
            m_scan.partStored(file, partNo, partTotal, bytes);
        }

    private:
        PostScan& m_scan;
        ClientArticle m_article;
    };

    // The message window belongs to the engine; everything else goes to
    // the pipeline's view.
    class RoutedView final : public PipelineView {
    public:
        RoutedView(PostScan& scan, PipelineView& pipeline)
            : m_scan(scan)
            , m_pipeline(pipeline) {}
        void setLabel(PipelineLabel label, const QString& text) override { m_pipeline.setLabel(label, text); }
        void setLastFileToolTip(const QString& text) override { m_pipeline.setLastFileToolTip(text); }
        void showErrBox(const QString& message) override { m_scan.showErrBox(message); }
        PostInfoView* postInfo() override { return m_pipeline.postInfo(); }

    private:
        PostScan& m_scan;
        PipelineView& m_pipeline;
    };

    void SaveFile();
    // The current group's own filters on the current article (its overview
    // subject, poster and byte count); a bad pattern, or one the regular
    // expression engine gave up on, is said once in ErrBox.
    bool passesGroupFilters(const QString& subject);

    AppContext& m_app;
    PostScan& m_scan;
    PipelineState m_fields;
    MailDecoder m_mail;
    Host m_host;
    RoutedView m_view;
    BinaryPipeline m_pipeline;
    GroupFilters m_groupFilters;
    FlushGroup m_flushes;
};
