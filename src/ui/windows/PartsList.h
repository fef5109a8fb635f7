/*
 * Declares a small window that lists stored part files; call LoadList after construction, since
 * the constructor leaves it without a title or entries.
 */
#pragma once

#include <QWidget>

struct AppContext;
class QLabel;
class QListWidget;

// The part files stored for one multi-part file.
class PartsList final : public QWidget {
    Q_OBJECT
public:
    explicit PartsList(AppContext& context, QWidget* parent = nullptr);

    void LoadList(const QString& fileName);
    QStringList entries() const;
    QString partsForText() const;

private:
    AppContext& m_ctx;
    QLabel* m_lbPartsFor;
    QListWidget* m_partsList;
};
