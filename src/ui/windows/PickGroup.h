#pragma once

#include <QWidget>

#include <functional>

struct AppContext;
class QLabel;
class QListWidget;
class QPushButton;

// Reset or Clear one newsgroup's scan position: back to the first article, or
// forward to the newest article the server holds now.
class PickGroup final : public QWidget {
    Q_OBJECT
public:
    // Asks the server for a group's last article number, synchronously;
    // throws AppError (10060 for a connection time-out).
    using LastArticleQuery = std::function<qint64(const QString& host, const QString& userName,
                                                  const QString& password, const QString& group)>;

    PickGroup(AppContext& context, LastArticleQuery lastArticle, QWidget* parent = nullptr);

    void Init(const QString& mode);
    const QString& mode() const { return m_mode; }
    QListWidget* list() const { return m_list1; }
    QPushButton* button() const { return m_cbButton; }
    QLabel* progressLabel() const { return m_label1; }
    void cbButton_Click();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void reset(int id, const QString& name);
    void clear(int id, const QString& name);

    AppContext& m_ctx;
    LastArticleQuery m_lastArticle;
    QString m_mode;
    bool m_busy = false; // talking to the server
    QListWidget* m_list1;
    QPushButton* m_cbButton;
    QLabel* m_label1;
};
