// The progress tick (every 250 ms: byte totals, speed, time left, the once-a-second sidecar)
// and the stall watchdog (every 300000 ms: tasks wedged in a transient state are failed).
//
// Both passes emit signals whose receivers may release, remove or adopt tasks before the pass
// ends, so each walks the ids that were live when it began and looks every one up again.

#include "downloadengine.h"

#include "engineowner.h"
#include "httpjob.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>

#include <chrono>
#include <climits>
#include <vector>

namespace {

// Ticks per second of the progress timer.
constexpr int kTicksPerSecond = 4;
// Two ticks closer than this (a tick called again at once) measure no rate: the bytes wait for
// the next tick.
constexpr qint64 kShortestMeasureMs = 50;
// The tick counter restarts here; a multiple of every phase length (120, 8, 4).
constexpr int kTickWrap = INT_MAX - INT_MAX % 120;
// The largest time left that fits the field; a speed decayed towards 0 would overflow it.
constexpr double kMaxEtaSeconds = 9.0e18;
// The pass steps the torrents libtorrent reported as changed for at most this long; the rest
// keep their statuses for the next tick (thousands joining at start must not hold the GUI).
constexpr qint64 kReportedStepBudgetMs = 10;

// Which periodic steps are due in a tick.
struct TickPhases {
    bool halfMinute = false; // n % 120 == 0: torrent resume data while seeding
    bool twoSeconds = false; // n % 8 == 0: torrent resume data while checking or downloading
    bool second = false;     // n % 4 == 0: the HTTP sidecar
};

qint64 segmentSum(const DownloadTask *task)
{
    qint64 sum = 0;
    for (const Segment *segment : task->segments)
        sum += segment->downloaded;
    return sum;
}

bool transferring(int status)
{
    return status == DownloadTask::Downloading || status == DownloadTask::Reconnecting
        || status == DownloadTask::Resuming || status == DownloadTask::Merging;
}

bool transient(int status)
{
    return status == DownloadTask::Preparing || status == DownloadTask::Reconnecting
        || status == DownloadTask::Resuming;
}

} // namespace

DownloadEngine::TickRates DownloadEngine::tickRates(qint64 previousTotal, qint64 newTotal, double shownSpeedBps,
                                                    qint64 totalBytes, double seconds, double shownSeconds)
{
    TickRates rates;
    if (seconds <= 0)
        seconds = 1.0 / kTicksPerSecond;
    if (shownSeconds <= 0)
        shownSeconds = 1.0 / kTicksPerSecond;
    const double gained = double(newTotal - previousTotal);
    double speed = gained / seconds;
    rates.seconds = seconds;
    if (shownSpeedBps > 0) {
        rates.seconds = 0.75 * shownSeconds + 0.25 * seconds;
        speed = (0.75 * shownSpeedBps * shownSeconds + 0.25 * gained) / rates.seconds;
    }
    // Bytes going backwards (a range restarted from zero) never show as a negative speed.
    rates.speedBps = speed > 0 ? speed : 0;
    if (totalBytes > 0 && rates.speedBps > 0) {
        const double eta = double(totalBytes - newTotal) / rates.speedBps;
        if (eta > -kMaxEtaSeconds && eta < kMaxEtaSeconds)
            rates.etaSeconds = qint64(eta);
    }
    return rates;
}

void DownloadEngine::setProgressTickInterval(int ms)
{
    if (ms <= 0) {
        progressTimer->stop();
        return;
    }
    progressTimer->start(ms);
}

void DownloadEngine::setWatchdogInterval(int ms)
{
    if (ms <= 0) {
        gcTimer->stop();
        return;
    }
    gcTimer->start(ms);
}

void DownloadEngine::setWatchdogClock(std::function<qint64()> clock)
{
    watchdogClock = std::move(clock);
}

qint64 DownloadEngine::watchdogNowMs() const
{
    if (watchdogClock)
        return watchdogClock();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void DownloadEngine::onTickProgress()
{
    // The torrent alert pass (only while the session exists); it also collects the torrent
    // statuses the per-torrent steps below use.
    torrentAlertPass(true);
    const std::vector<qint64> torrentIds = torrentsToStep();
    readMissingTorrentStatuses(torrentIds);

    if (tickCount >= kTickWrap)
        tickCount = 0;
    ++tickCount;
    TickPhases phases;
    phases.halfMinute = tickCount % 120 == 0;
    phases.twoSeconds = tickCount % 8 == 0;
    phases.second = tickCount % 4 == 0;

    // The seeding switch is read once for the whole pass, not once per torrent.
    tickSeedingDisabled.reset();
    QElapsedTimer reportedSteps;
    const qint64 nowMs = watchdogNowMs();
    // The tasks to visit: every one that is not a torrent, and the torrents that need a look
    // (an idle torrent is not even looked at).
    std::vector<qint64> ids;
    ids.reserve(transferTaskIds.size() + torrentIds.size());
    for (auto it = transferTaskIds.begin(); it != transferTaskIds.end();) {
        const HttpJob *job = liveJob(*it);
        if (!job || job->task->isTorrent) {
            it = transferTaskIds.erase(it);
            continue;
        }
        ids.push_back(*it);
        ++it;
    }
    // The reported torrents go on after the last one the previous pass stepped: when the pass's
    // time ends before every one had its turn, the next pass begins with those left over, so
    // that busy low ids cannot keep the higher ones from ever being stepped.
    const auto resumeAt = std::upper_bound(torrentIds.begin(), torrentIds.end(), lastReportedStep);
    ids.insert(ids.end(), resumeAt, torrentIds.end());
    ids.insert(ids.end(), torrentIds.begin(), resumeAt);
    qint64 lastStepped = 0;
    int reportedStepped = 0;
    bool reportedLeft = false;
    for (qint64 id : ids) {
        HttpJob *job = liveJob(id);
        if (!job || tasks.value(id, nullptr) != job->task)
            continue;
        if (job->task->isTorrent) {
            const TorrentStep step = torrentStepFor(id, *job);
            if (step == TorrentStep::None)
                continue;
            if (step == TorrentStep::Reported) {
                if (!reportedSteps.isValid()) {
                    reportedSteps.start();
                } else if (reportedSteps.elapsed() >= kReportedStepBudgetMs
                           || (reportedStepLimit > 0 && reportedStepped >= reportedStepLimit)) {
                    reportedLeft = true;
                    continue;
                }
                ++reportedStepped;
                lastStepped = id;
            }
            tickTorrentTask(*job, tickCount);
            continue;
        }
        tickHttpTask(*job, phases.second, nowMs);
    }
    tickSeedingDisabled.reset();
    lastReportedStep = reportedLeft ? lastStepped : 0;

    // The upload cap is re-evaluated.
    finishTorrentTick();
}

void DownloadEngine::tickHttpTask(HttpJob &job, bool sidecarDue, qint64 nowMs)
{
    DownloadTask *task = job.task;
    const qint64 id = task->id;
    const qint64 sum = segmentSum(task);

    if (transferring(task->status)) {
        task->downloadedBytes = sum;
        // The first tick of a run measures nothing (what it holds was kept from before). Later
        // ones divide the bytes gained by the time that really passed since the previous
        // measure: a tick the busy thread delayed holds more than a quarter second's bytes.
        const bool first = !job.lastTickBytes;
        if (first || nowMs - job.lastTickMs >= kShortestMeasureMs) {
            const TickRates rates = first ? tickRates(sum, sum, task->speedBps, task->totalBytes, 0, job.speedSeconds)
                                          : tickRates(*job.lastTickBytes, sum, task->speedBps, task->totalBytes,
                                                      double(nowMs - job.lastTickMs) / 1000.0, job.speedSeconds);
            job.lastTickBytes = sum;
            job.lastTickMs = nowMs;
            job.speedSeconds = rates.seconds;
            task->speedBps = rates.speedBps;
            task->etaSeconds = rates.etaSeconds;
        }
        emit taskUpdated(id);
        // Only a run that is transferring records its progress: a stopping one (a restart
        // from zero has just deleted the files) must not bring a sidecar back, nor may a
        // resume whose stored counts a sync is still confirming. A receiver may have removed
        // the task (and its files) meanwhile. The note follows every tick of a launched run;
        // the durable step (a sync, then the sidecar) once a second.
        HttpJob *still = liveJob(id);
        if (still && still->task == task && !still->stopping && still->confirmToken == 0) {
            if (still->runActive)
                noteWrittenCounts(*still);
            if (sidecarDue)
                requestDurableStep(*still, false);
        }
        return;
    }

    const bool changed = task->speedBps != 0 || task->etaSeconds != -1;
    task->speedBps = 0;
    task->etaSeconds = -1;

    if ((task->status == DownloadTask::Queued || task->status == DownloadTask::Preparing)
        && !task->segments.isEmpty() && sum > 0 && sum != task->downloadedBytes) {
        // Ranges restored from the sidecar show their bytes before the transfer starts.
        task->downloadedBytes = sum;
        job.lastTickBytes.reset();
        emit taskUpdated(id);
        return;
    }
    // A later resume measures only new bytes, from its own first tick.
    job.lastTickBytes.reset();
    if (changed)
        emit taskUpdated(id);
}

void DownloadEngine::onGcTick()
{
    const EngineOwner *o = owner();

    const QList<qint64> ids = tasks.keys();
    for (qint64 id : ids) {
        HttpJob *job = liveJob(id);
        if (!job || tasks.value(id, nullptr) != job->task)
            continue;
        DownloadTask *task = job->task;
        if (task->isTorrent || !transient(task->status)) {
            job->stallBytes.reset();
            continue;
        }
        const bool inFlight = job->outstanding() >= 1 || job->unreported() >= 1 || job->probe || job->reextracting
            || job->confirmToken != 0 || (o && o->isResolvingStream(id));
        if (inFlight) {
            job->stallBytes.reset();
            continue;
        }
        if (job->stallBytes && *job->stallBytes >= 0 && *job->stallBytes == task->downloadedBytes) {
            qWarning().noquote() << "[DownloadEngine] Watchdog: task" << id
                                 << "wedged in transient state with no progress — failing it.";
            job->stallBytes.reset();
            // Files and sidecar stay: a resume continues from them.
            failTask(task, QStringLiteral("Download stalled and was stopped automatically. Resume to retry."));
            continue;
        }
        job->stallBytes = task->downloadedBytes;
    }
}
