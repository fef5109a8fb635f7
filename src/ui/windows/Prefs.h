#pragma once

#include <QList>
#include <QWidget>

#include <functional>

struct AppContext;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QTabWidget;
class SharedWindows;

// "Settings": four tabs of controls, each writing its setting the moment it
// changes; there is no OK or Cancel.
class Prefs final : public QWidget {
    Q_OBJECT
public:
    // openPickGroup shows the reset and clear window in the given mode.
    Prefs(AppContext& context, SharedWindows& shared, std::function<void(const QString& mode)> openPickGroup,
          QWidget* parent = nullptr);
    ~Prefs() override;

    QTabWidget* tabs() const { return m_tabs; }
    QComboBox* crossPostCombo() const { return m_crossPostCombo; }
    QComboBox* reconnectCombo() const { return m_reconnectCombo; }
    // Seconds of rest after a round over the groups that found nothing new.
    QComboBox* roundWaitCombo() const { return m_roundWaitCombo; }
    QLineEdit* downloadPathBox() const { return m_tbDownloadPath; }
    QLineEdit* cycleNoBox() const { return m_tbCycleNo; }
    QCheckBox* cycleOnBox() const { return m_boxCycleOn; }
    QCheckBox* downloadImagesBox() const { return m_boxDownloadImages; }
    QCheckBox* downloadMoviesBox() const { return m_boxDownloadMovies; }
    QCheckBox* passwordBox() const { return m_boxPassword; }
    QLineEdit* userNameBox() const { return m_tbUserName; }
    QLineEdit* passwordTextBox() const { return m_tbPassword; }
    // How many connections to the news server (1 to kMostConnections).
    QLineEdit* connectionsBox() const { return m_tbConnections; }
    // The fill server: address, user name, password, connections (tab 6).
    QLineEdit* fillServerBox() const { return m_tbFillServer; }
    QLineEdit* fillUserNameBox() const { return m_tbFillUserName; }
    QLineEdit* fillPasswordBox() const { return m_tbFillPassword; }
    QLineEdit* fillConnectionsBox() const { return m_tbFillConnections; }
    QCheckBox* saveHeadersBox() const { return m_boxSaveHeaders; }
    QCheckBox* compressBox() const { return m_boxCompress; }
    QLineEdit* cloakedNameBox() const { return m_tbCloakedName; }
    QCheckBox* silentStartBox() const { return m_boxSilentStart; }
    // One tick per extension of the recogniser's table, in its order.
    const QList<QCheckBox*>& extensionBoxes() const { return m_extensionBoxes; }

    void UpdateDownloadPath(const QString& path);

private:
    void buildTab1(QWidget* page);
    void buildTab2(QWidget* page);
    void buildTab3(QWidget* page);
    void buildTab4(QWidget* page);
    void buildTab5(QWidget* page);
    void buildTab6(QWidget* page);
    void extensionClicked();
    QGroupBox* frame(QWidget* page, const QString& title, int left, int top, int width, int height);
    void Form_Load();
    void UpdatePasswordBoxes();
    void tbCycleNo_Change();
    void tbConnections_Change();
    // A count of connections typed in box: stored when it is 1 to
    // kMostConnections, else refused and the setting shown again.
    void connectionsChanged(QLineEdit* box, std::int16_t& setting, const QString& key);
    void tbFillServer_Change();
    void storeFillPassword(const QString& text);
    void tellSecretProblem(const QString& problem);
    void downloadKindClicked(bool images);
    void storePassword(const QString& text);
    void write(const QString& key, const QString& text);

    AppContext& m_ctx;
    SharedWindows& m_shared;
    std::function<void(const QString&)> m_openPickGroup;
    bool m_secretProblemShown = false;
    QTabWidget* m_tabs;
    QComboBox* m_crossPostCombo = nullptr;
    QComboBox* m_reconnectCombo = nullptr;
    QComboBox* m_roundWaitCombo = nullptr;
    QLineEdit* m_tbDownloadPath = nullptr;
    QLineEdit* m_tbCycleNo = nullptr;
    QCheckBox* m_boxCycleOn = nullptr;
    QCheckBox* m_boxDownloadImages = nullptr;
    QCheckBox* m_boxDownloadMovies = nullptr;
    QCheckBox* m_boxPassword = nullptr;
    QLineEdit* m_tbUserName = nullptr;
    QLineEdit* m_tbPassword = nullptr;
    QLineEdit* m_tbConnections = nullptr;
    QLineEdit* m_tbFillServer = nullptr;
    QLineEdit* m_tbFillUserName = nullptr;
    QLineEdit* m_tbFillPassword = nullptr;
    QLineEdit* m_tbFillConnections = nullptr;
    QCheckBox* m_boxSaveHeaders = nullptr;
    QCheckBox* m_boxCompress = nullptr;
    QLineEdit* m_tbCloakedName = nullptr;
    QCheckBox* m_boxSilentStart = nullptr;
    QList<QCheckBox*> m_extensionBoxes;
};
