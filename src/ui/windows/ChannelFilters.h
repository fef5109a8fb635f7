#pragma once

#include <QSqlDatabase>
#include <QWidget>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

// "Filters for <group>": the newsgroup's own filters (its Channel row's
// filter columns), opened from the newsgroup grid's row. Save stores them
// when they are sound; a pattern that is no regular expression, a size that
// is no number or a smallest size above the largest is refused in the window
// with the reason, and nothing is stored. A pattern that may be too costly
// to match is warned of while it is typed, and can be stored.
class ChannelFilters final : public QWidget {
    Q_OBJECT
public:
    ChannelFilters(const QSqlDatabase& db, int channelId, const QString& groupName,
                   QWidget* parent = nullptr);

    QLineEdit* minBytesBox() const { return m_tbMinBytes; }
    QLineEdit* maxBytesBox() const { return m_tbMaxBytes; }
    QPlainTextEdit* takeSubjectsBox() const { return m_tbTakeSubjects; }
    QPlainTextEdit* skipSubjectsBox() const { return m_tbSkipSubjects; }
    QPlainTextEdit* skipPostersBox() const { return m_tbSkipPosters; }
    QLabel* problemLabel() const { return m_lbProblem; }
    QLabel* warningLabel() const { return m_lbWarning; }
    QPushButton* saveButton() const { return m_cbSave; }

    // Stores and closes; false (the window stays, the reason shown) when refused.
    bool cbSave_Click();

private:
    void showWarning();
    // Grown to show the texts of the problem and warning labels whole.
    void fitHeight();

    QSqlDatabase m_db;
    int m_channelId;
    QLineEdit* m_tbMinBytes;
    QLineEdit* m_tbMaxBytes;
    QPlainTextEdit* m_tbTakeSubjects;
    QPlainTextEdit* m_tbSkipSubjects;
    QPlainTextEdit* m_tbSkipPosters;
    QLabel* m_lbProblem;
    QLabel* m_lbWarning;
    QPushButton* m_cbSave;
};
