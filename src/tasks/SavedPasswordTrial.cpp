/*
 * Drives the trial loop. start waits for the secret store, copies the candidates, then tryPassword
 * checks them one at a time. Each answer passes through answered, which drops it unless its
 * generation and index match the running loop. A non-negative m_index marks a running loop.
 */
#include "SavedPasswordTrial.h"

#include "Dispatch.h"
#include "KLVConf.h"
#include "SecretStore.h"

#include <QPointer>

SavedPasswordTrial::SavedPasswordTrial(QObject *parent)
    : QObject(parent)
{
}

void SavedPasswordTrial::start()
{
    // Bumped before the setting check, so a pending callback from an earlier start is dropped even
    // when the setting is now off. A running loop is dropped here without calling `stopped`.
    const quint64 generation = ++m_generation;
    m_candidates.clear();
    m_index = -1;
    if (!KLVConf::settings_auto_try_archive_passwords.value())
        return;
    SecretStore::instance().whenSettled(this, [this, generation] {
        if (generation != m_generation)
            return;
        m_candidates = KLVConf::cache_entered_archive_passwords.value();
        if (started)
            started();
        tryPassword(0);
    });
}

void SavedPasswordTrial::stop()
{
    ++m_generation;
    const bool wasRunning = isRunning();
    m_index = -1;
    m_candidates.clear();
    if (wasRunning && stopped)
        stopped();
}

void SavedPasswordTrial::tryPassword(int index)
{
    // Reached past the last candidate, on an empty list, or with no check set. Example: with three
    // rejected candidates, tryPassword(3) ends here.
    if (index < 0 || index >= m_candidates.size() || !check) {
        // Marked as running, so that stop() reports the end.
        m_index = 0;
        stop();
        return;
    }
    m_index = index;
    const QString candidate = m_candidates.at(index);
    if (showCandidate)
        showCandidate(candidate);
    const QPointer<const QObject> context(this);
    // A stop() or start() in between changes m_generation, and answered then drops this answer.
    const quint64 generation = m_generation;
    check(candidate, [this, context, generation, index](bool accepted) {
        // The answer is due on the main thread; one that comes from elsewhere
        // is carried there.
        if (!Dispatch::isMainThread()) {
            Dispatch::toMain(context, [this, generation, index, accepted] { answered(generation, index, accepted); });
            return;
        }
        if (context)
            answered(generation, index, accepted);
    });
}

void SavedPasswordTrial::answered(quint64 generation, int index, bool isAccepted)
{
    // A second answer for a candidate already passed no longer matches m_index and is dropped.
    if (generation != m_generation || index != m_index)
        return;
    if (!isAccepted) {
        tryPassword(index + 1);
        return;
    }
    // The candidate is read before the list is cleared. The bump makes later answers miss, and
    // `stopped` is not called.
    const QString candidate = m_candidates.at(index);
    ++m_generation;
    m_index = -1;
    m_candidates.clear();
    if (accepted)
        accepted(candidate);
}
