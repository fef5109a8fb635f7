#pragma once

#include <QByteArray>
#include <QString>

// The controls that the pipeline writes, by their names in the main window;
// the window and the headless scanner implement it.
enum class PipelineLabel {
    lbLastFile,
    lbImagesSaved,
    lbMoviesSaved,
    lbBytesSaved,
    lbPartsSaved,
    lbDupes,
    lbCross,
    lbFiltered,
    lbRefused, // posts skipped for their file name
};

// The article info window PostInfo, while it is loaded.
class PostInfoView {
public:
    virtual ~PostInfoView() = default;
    virtual void setSubject(const QString& text) = 0; // tbSubject
    virtual void setFrom(const QString& text) = 0;    // tbFrom
    virtual void setOther(const QString& text) = 0;   // tbOther
};

class PipelineView {
public:
    virtual ~PipelineView() = default;
    virtual void setLabel(PipelineLabel label, const QString& text) = 0;
    virtual void setLastFileToolTip(const QString& text) = 0;
    // The message window ErrBox (InitAndOpen).
    virtual void showErrBox(const QString& message) = 0;

    // Null while PostInfo is not loaded; a view without that window has none.
    virtual PostInfoView* postInfo() { return nullptr; }
};

// Where the last file saved is shown: the main window's picture viewer. The
// headless scanner has none; its pictures are checked all the same.
class LastFileView {
public:
    enum class Shown {
        Part,    // a part stored: the part sign
        Movie,   // a movie saved: the movie sign
        Picture, // a picture saved, at path: read, checked and shown
    };
    virtual ~LastFileView() = default;
    virtual void ShowLastFile(Shown shown, const QString& path) = 0;
};

// What the pipeline reads of the current article: the NNTP client's
// properties. Header values are text (UTF-8 when valid, else Latin-1); the
// header block and the body are the bytes as delivered.
class ArticleSource {
public:
    virtual ~ArticleSource() = default;
    virtual int HeaderCount() const = 0;
    virtual QString HeaderLine(int index) const = 0;
    virtual const QByteArray& HeaderText() const = 0;
    virtual QString SubjectHeader() const = 0;
    virtual QString FromHeader() const = 0;
    virtual QString NewsgroupsHeader() const = 0;
    virtual const QByteArray& ArticleText() const = 0;
};
