#pragma once

#include <QObject>
#include <QStringList>

#include <functional>

// Tries the saved passwords on an archive by itself, one at a time and in
// order, when "settings_auto_try_archive_passwords" is on: the loop the
// browser's overlay, the password sheet and the extract window share. The
// host supplies how one candidate is checked and shows the loop's state.
//
// Contract, all on the main thread:
//   - start() copies the saved passwords once they have arrived from the
//     keyring (later changes do not reach a running loop), calls `started`,
//     then checks the first candidate. With the setting off it does nothing.
//   - For each candidate: `showCandidate` (write it into the secure password
//     field only, never a plain-text one), then `check`. The host answers once
//     through the given callback, on the main thread; only that answer starts
//     the next candidate.
//   - An accepted candidate ends the loop with `accepted`; an exhausted (or
//     empty) list and stop() end it with `stopped`, after which the host
//     empties its fields and goes back to waiting for a typed password.
//   - An answer that arrives after stop() or after a newer start() is dropped.
//     A candidate already handed to `check` is not withdrawn.
class SavedPasswordTrial : public QObject
{
    Q_OBJECT

public:
    using Answer = std::function<void(bool accepted)>;
    using Check = std::function<void(const QString &candidate, Answer answer)>;

    explicit SavedPasswordTrial(QObject *parent = nullptr);

    Check check;
    std::function<void()> started;
    std::function<void(const QString &candidate)> showCandidate;
    std::function<void(const QString &candidate)> accepted;
    std::function<void()> stopped;

    void start();
    // Ends a running loop (`stopped` follows); nothing when none runs.
    void stop();
    bool isRunning() const { return m_index >= 0; }
    // The candidate being checked, -1 when no loop runs.
    int index() const { return m_index; }

private:
    void tryPassword(int index);
    void answered(quint64 generation, int index, bool accepted);

    QStringList m_candidates;
    int m_index = -1;
    // Counts the loops started, so that an answer meant for an older loop is
    // told apart from one for the running loop.
    quint64 m_generation = 0;
};
