#pragma once

#include "core/Messages.h"

#include <QStringList>

#include <deque>

// Records every message shown with an OK button, and answers questions from
// a queue (No when empty).
class MessageRecorder final : public Messages {
public:
    bool question(const QString& text) override {
        questions.append(text);
        if (answers.empty())
            return false;
        const bool answer = answers.front();
        answers.pop_front();
        return answer;
    }
    void beep() override { ++beeps; }

    void clear() {
        informations.clear();
        questions.clear();
        answers.clear();
        beeps = 0;
    }

    QStringList informations;
    QStringList questions;
    std::deque<bool> answers;
    int beeps = 0;

protected:
    void showInformation(const QString& text) override { informations.append(text); }
};
