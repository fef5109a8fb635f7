#pragma once

#include "core/Clock.h"

#include <algorithm>
#include <vector>

// A clock that stands still until the test moves it. Waits on it end when
// the test moves the clock past them, in the order they fall due.
class FakeClock final : public Clock {
public:
    explicit FakeClock(QDateTime start = QDateTime(QDate(2026, 12, 20), QTime(15, 7, 9)))
        : m_now(std::move(start)) {}
    QDateTime now() const override { return m_now; }
    void set(const QDateTime& time) {
        m_now = time;
        fireDue();
    }
    void advanceSeconds(qint64 seconds) { set(m_now.addSecs(seconds)); }

    Wait callAfter(qint64 seconds, std::function<void()> fn) override {
        auto call = std::make_shared<std::function<void()>>(std::move(fn));
        m_waits.push_back({m_now.addSecs(std::max<qint64>(0, seconds)), m_order++, call});
        return call;
    }
    // Waits not yet ended nor cancelled.
    int pendingWaits() const {
        return int(std::count_if(m_waits.begin(), m_waits.end(),
                                 [](const Pending& wait) { return !wait.call.expired(); }));
    }
    // When the earliest pending wait ends (invalid when none is pending).
    QDateTime nextWaitEnd() const {
        QDateTime next;
        for (const Pending& wait : m_waits) {
            if (!wait.call.expired() && (!next.isValid() || wait.due < next))
                next = wait.due;
        }
        return next;
    }

private:
    struct Pending {
        QDateTime due;
        quint64 order;
        std::weak_ptr<std::function<void()>> call;
    };

    void fireDue() {
        for (;;) {
            std::erase_if(m_waits, [](const Pending& wait) { return wait.call.expired(); });
            auto due =
                std::min_element(m_waits.begin(), m_waits.end(), [](const Pending& a, const Pending& b) {
                    return a.due != b.due ? a.due < b.due : a.order < b.order;
                });
            if (due == m_waits.end() || due->due > m_now)
                return;
            const auto call = due->call.lock();
            m_waits.erase(due);
            if (call)
                (*call)();
        }
    }

    QDateTime m_now;
    quint64 m_order = 0;
    std::vector<Pending> m_waits;
};
