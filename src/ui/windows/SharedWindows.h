#pragma once

#include "ui/windows/ErrBox.h"
#include "ui/windows/PickDir.h"

#include <QPointer>
#include <QString>

#include <functional>
#include <map>

class Messages;

// The windows of which the program has one at a time: the directory picker,
// which hands its choice to the receiver registered under its call-back tag,
// and the "Whoops" message window.
class SharedWindows final {
public:
    using Receiver = std::function<void(const QString& path)>;

    explicit SharedWindows(Messages& messages);
    ~SharedWindows();

    // Callers register their receiving operation once, under their tag
    // ("DavuDezavivud", "DownloadPath", "PartsDir"), and an empty one when
    // they close.
    void registerReceiver(const QString& tag, Receiver receiver);
    // Loads the picker when it is not open, sets the tag and shows it without
    // blocking, opened at the caller's current value (see PickDir::openAt).
    PickDir* showPickDir(const QString& tag, const QString& currentValue = QString());
    PickDir* pickDir() const { return m_pickDir; }
    void unloadPickDir();

    // ErrBox.InitAndOpen: a new message replaces the one shown.
    void showError(const QString& message);
    // A new scan run: the message window of an earlier one is closed, its
    // messages stay in the message log.
    void clearErrors();
    ErrBox* errBox() const { return m_errBox; }

private:
    void deliver(const QString& tag, const QString& path);

    Messages& m_messages;
    std::map<QString, Receiver> m_receivers;
    QPointer<PickDir> m_pickDir;
    QPointer<ErrBox> m_errBox;
};
