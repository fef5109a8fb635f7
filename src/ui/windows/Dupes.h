#pragma once

#include <QWidget>

#include <functional>

struct AppContext;
class QCheckBox;
class QLabel;
class QMenu;
class TableGrid;

// "Duplicates Database": the history of saved files, sorted by any column,
// pruned one row or all at once, with each file's saved headers.
class Dupes final : public QWidget {
    Q_OBJECT
public:
    // dupeSettingChanged is the main window's DupeSettingChanged.
    Dupes(AppContext& context, std::function<void(bool)> dupeSettingChanged, QWidget* parent = nullptr);

    static QString sortStatement(int column);

    TableGrid& grid() { return *m_grid; }
    QLabel* totalLabel() const { return m_lbTotal; }
    QCheckBox* checkDupeOn() const { return m_checkDupeOn; }
    QMenu* popupMenu() const { return m_mnuDelete; }

    void DBGrid1_HeadClick(int colIndex);
    void checkDupeOn_Click();
    void mnuDeleteOne_Click();
    void mnuDeleteAll_Click();
    // Returns the new headers window.
    QWidget* mnuShowHeaders_Click();
    void mnuHow_Click();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void CountFiles();

    AppContext& m_ctx;
    std::function<void(bool)> m_dupeSettingChanged;
    TableGrid* m_grid;
    QWidget* m_picture1;
    QCheckBox* m_checkDupeOn;
    QLabel* m_lbTotal;
    QMenu* m_mnuDelete;
};
