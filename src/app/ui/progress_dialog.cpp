// The dialogs' progress dialog (dialogs.h).

#include <QApplication>
#include <QEventLoop>
#include <QKeyEvent>
#include <QProgressDialog>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <exception>
#include <memory>

#include "app/ui/dialogs.h"
#include "app/ui/window_focus.h"

namespace app {

namespace {

// What the work on its thread shares with the GUI thread: only these two atomics.
struct SharedProgress {
    std::atomic<int> percent{0};
    std::atomic<bool> cancel_requested{false};
};

// Closing the dialog or pressing Escape would hide it while the work goes on and leave the
// window open to clicks: both only ask for cancelling instead.
class KeepOpen : public QObject {
public:
    KeepOpen(QProgressDialog* dialog, bool can_cancel) : QObject(dialog), can_cancel_(can_cancel) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const bool escape = event->type() == QEvent::KeyPress &&
                            static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape;
        if (event->type() != QEvent::Close && !escape) return false;
        if (can_cancel_) emit static_cast<QProgressDialog*>(watched)->canceled();
        event->ignore();
        return true;
    }

private:
    bool can_cancel_;
};

// The modal dialog for the work, made only once it is to be seen.
std::unique_ptr<QProgressDialog> make_dialog(QWidget* parent, const QString& text, bool can_cancel,
                                             SharedProgress& progress) {
    auto dialog = std::make_unique<QProgressDialog>(text, can_cancel ? "Abbrechen" : QString(), 0,
                                                    100, parent);
    QProgressDialog* d = dialog.get();
    d->setWindowModality(Qt::ApplicationModal);
    d->setAutoClose(false);
    d->setAutoReset(false);
    d->setMinimumDuration(0);
    d->installEventFilter(new KeepOpen(d, can_cancel));
    if (!can_cancel) d->setCancelButton(nullptr);
    // Qt connects these by name, which only a disconnect by name undoes: "cancel" would hide
    // the dialog while the work still runs.
    QObject::disconnect(d, SIGNAL(canceled()), d, SLOT(cancel()));
    QObject::connect(d, &QProgressDialog::canceled, d, [d, &progress] {
        progress.cancel_requested = true;
        d->setLabelText("Wird abgebrochen...");
    });
    // The GUI thread only reads the percentage; it never waits on the worker but at the end.
    auto* poll = new QTimer(d);
    QObject::connect(poll, &QTimer::timeout, d,
                     [d, &progress] { d->setValue(progress.percent.load()); });
    poll->start(100);
    d->setValue(progress.percent.load());
    d->show();
    return dialog;
}

}  // namespace

void Dialogs::run_with_progress(const QString& text, bool can_cancel,
                                const std::function<void(const record::Progress&)>& work,
                                std::chrono::milliseconds show_after) {
    SharedProgress progress;
    const record::Progress report = [&progress](double fraction) {
        progress.percent = static_cast<int>(fraction * 100);
        return !progress.cancel_requested;
    };
    QEventLoop loop;
    std::exception_ptr failure;
    // Set last by the worker, read after QThread::wait(): the hand-over of `work` and `failure`
    // through an atomic, which ThreadSanitizer follows, unlike Qt's own wait.
    std::atomic<bool> done{false};
    std::unique_ptr<QThread> worker(QThread::create([&] {
        try {
            work(report);
        } catch (...) {
            failure = std::current_exception();
        }
        done.store(true, std::memory_order_release);
    }));
    // Queued to this thread: `ended` is only ever touched here.
    bool ended = false;
    QObject::connect(worker.get(), &QThread::finished, &loop, [&] {
        ended = true;
        loop.quit();
    });

    worker->start();
    if (show_after.count() > 0) {
        // Clicks and keys wait until the dialog blocks the window, or the work has ended.
        QTimer::singleShot(show_after, &loop, &QEventLoop::quit);
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    if (!ended) {
        bool looked_at = false;
        {
            const std::unique_ptr<QProgressDialog> dialog =
                make_dialog(parent_, text, can_cancel, progress);
            loop.exec();  // until the worker's "finished" arrives
            looked_at = has_focus();
        }
        // The closed dialog leaves Qt without an active window until the window system hands
        // the focus on: a user who looked at Talvik still does, one who looked elsewhere still
        // does too, though Qt may not have seen it yet.
        QWidget* below = parent_ ? parent_->window() : nullptr;
        QApplication::setActiveWindow(looked_at && below && below->isVisible() ? below : nullptr);
    }
    worker->wait();
    done.load(std::memory_order_acquire);
    if (failure) std::rethrow_exception(failure);
}

}  // namespace app
