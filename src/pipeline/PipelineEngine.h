#pragma once

#include "pipeline/BinaryPipeline.h"
#include "pipeline/GroupFilter.h"

#include "engine/ScanEngine.h"
#include "engine/ScanView.h"

#include <map>

// The scanning engine with the binary post pipeline in its article steps:
// GotHeader decides from the subject whether an article is fetched, GotArticle
// decodes a single-part file or stores a part, and the daily expiry of stale
// parts runs between two articles. The main window owns one, implementing
// both ScanView and PipelineView.
class PipelineEngine final : public ScanEngine {
    Q_OBJECT
public:
    PipelineEngine(AppContext& app, SiteData& siteData, ScanView& scanView, PipelineView& pipelineView,
                   QObject* parent = nullptr);

    BinaryPipeline& pipeline() { return m_pipeline; }
    PipelineFields& fields() { return m_fields; }
    MailDecoder& Mail1() { return m_mail; }

    // The ExpirePartsTimer tick (60000 ms) and the pass ShutDown runs.
    void ExpirePartsTimer_Timer() { m_pipeline.ExpirePartsTimer_Timer(); }
    void ExpireParts() { m_pipeline.ExpireParts(); }

protected:
    void GotHeader() override;
    void GotArticle() override;
    void ExpireStaleParts() override;

private:
    // Whether GotHeader will probably fetch an article, from its overview
    // line alone and without counting or showing anything: the client then
    // reads it ahead whole.
    bool probablyFetched(const QByteArray& overviewLine);
    bool overviewPassesGroupFilters(const QByteArray& overviewLine, const QString& subject);
    // The files and parts probablyFetched said yes to, with the article
    // number of each; forgotten when this many are kept.
    static constexpr size_t kReadAheadFilesKept = 4096;
    std::map<QString, QByteArray> m_readAheadFiles;

    // The live client's current article, whichever instance is live.
    class ClientArticle final : public ArticleSource {
    public:
        explicit ClientArticle(ScanEngine& engine)
            : m_engine(engine) {}
        int HeaderCount() const override;
        QString HeaderLine(int index) const override;
        const QByteArray& HeaderText() const override;
        QString SubjectHeader() const override;
        QString FromHeader() const override;
        QString NewsgroupsHeader() const override;
        const QByteArray& ArticleText() const override;

    private:
        ScanEngine& m_engine;
    };

    class Host final : public PipelineHost {
    public:
        explicit Host(PipelineEngine& engine)
            : m_engine(engine)
            , m_article(engine) {}
        const ArticleSource& article() const override { return m_article; }
        void GracefullDisconnect() override { m_engine.GracefullDisconnect(); }

    private:
        PipelineEngine& m_engine;
        ClientArticle m_article;
    };

    // Status lines and the parts-left label belong to the engine's view;
    // everything else goes to the pipeline's.
    class RoutedView final : public PipelineView {
    public:
        RoutedView(ScanView& scan, PipelineView& pipeline)
            : m_scan(scan)
            , m_pipeline(pipeline) {}
        void setLabel(PipelineLabel label, const QString& text) override;
        void setLastFileToolTip(const QString& text) override { m_pipeline.setLastFileToolTip(text); }
        void showErrBox(const QString& message) override { m_scan.showErrBox(message); }
        void setImageFrameCaption(const QString& text) override { m_pipeline.setImageFrameCaption(text); }
        void setPicsOnMenu(const QString& caption, bool checked) override {
            m_pipeline.setPicsOnMenu(caption, checked);
        }
        QSizeF rightFrameSize() const override { return m_pipeline.rightFrameSize(); }
        void setPicture(const QImage& image) override { m_pipeline.setPicture(image); }
        void setPictureGeometry(const QRectF& geometry, bool stretch) override {
            m_pipeline.setPictureGeometry(geometry, stretch);
        }
        void setPictureVisible(bool visible) override { m_pipeline.setPictureVisible(visible); }
        PostInfoView* postInfo() override { return m_pipeline.postInfo(); }

    private:
        ScanView& m_scan;
        PipelineView& m_pipeline;
    };

    void SaveFile();
    void stopRun(const QString& message);
    // The current group's own filters on the current article (its overview
    // subject, poster and byte count); a bad pattern is said once in ErrBox.
    bool passesGroupFilters(const QString& subject);

    PipelineFields m_fields;
    MailDecoder m_mail;
    Host m_host;
    RoutedView m_view;
    BinaryPipeline m_pipeline;
    GroupFilters m_groupFilters;
};
