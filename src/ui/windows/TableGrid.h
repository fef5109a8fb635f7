#pragma once

#include <QSqlDatabase>
#include <QSqlQueryModel>
#include <QTableView>

#include <vector>

// A read-and-delete grid over one table's rows, as the statement it is given
// orders them: the grid of the Duplicates and Parts windows.
class TableGrid final : public QTableView {
    Q_OBJECT
public:
    enum class Display { Text, Number, ShortDate, YesNo };
    struct Column {
        QString field;
        QString header;
        Display display;
    };

    TableGrid(QSqlDatabase db, QString table, std::vector<Column> columns, QWidget* parent = nullptr);

    // The statement takes effect at the next refresh.
    void setStatement(const QString& sql) { m_statement = sql; }
    const QString& statement() const { return m_statement; }
    void refresh();
    // Widens every column to hold its heading and the rows in view (the first
    // column at least firstColumnWidth), and returns the width the grid
    // needs to show every column without scrolling sideways.
    int fitColumnsToTexts(int firstColumnWidth);

    bool hasCurrentRow() const;
    QVariant currentValue(const QString& field) const;
    // Deletes the current row from the table.
    void deleteCurrentRow();

Q_SIGNALS:
    void headClicked(int column);
    // The right mouse button was released over the grid.
    void rightButtonReleased(const QPoint& globalPos);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    class Model;
    QSqlDatabase m_db;
    QString m_table;
    QString m_statement;
    Model* m_model;
};
